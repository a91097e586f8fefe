/*
 * Checks which names an entry may have and which names can live side by side on Windows.
 * name_problem and component_problem judge a single name, while NameSet remembers the names added
 * to it and judges each new one against them. All three answer with an optional reason, so an
 * empty result means the name is accepted. The room left for the temporary directory is tested
 * apart, as arithmetic on lengths.
 */
#include "packer/name_rules.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

// The kind labels failures and also becomes the test's name, so it must stay unique after the
// suite's name function has replaced its punctuation.
struct RefusedName {
  const char* kind;
  std::u16string name;
  const char* reason;  // a piece of the reason the rule gives
};

class RefusedNameTest : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedNameTest, IsRefusedForItsReason) {
  const auto& c = GetParam();
  const auto problem = name_problem(c.name);
  // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(problem.has_value()) << c.kind;
  EXPECT_NE(problem->find(c.reason), std::string::npos) << c.kind << ": " << *problem;
}

// Some names break two rules, and the reason listed fixes which one is reported: "\a" also has an
// empty first level, and "c:a" also holds a colon. In "a\file:stream" the colon is not in second
// place, so it counts as a plain forbidden character.
const RefusedName refused_names[] = {
    {"empty", u"", "empty"},
    {"dot-dot level", u"a\\..\\b", "'..'"},
    {"dot-dot alone", u"..", "'..'"},
    {"dot level", u".\\a", "'.'"},
    {"empty level", u"a\\\\b", "empty level"},
    {"trailing backslash", u"a\\", "empty level"},
    {"leading backslash", u"\\a", "starts with a backslash"},
    {"drive", u"C:\\a", "drive"},
    {"drive-relative", u"c:a", "drive"},
    {"colon (stream)", u"a\\file:stream", "':'"},
    {"less-than", u"a<b", "'<'"},
    {"greater-than", u"a>b", "'>'"},
    {"quote", u"a\"b", "'\"'"},
    {"pipe", u"a|b", "'|'"},
    {"question mark", u"a?b", "'?'"},
    {"star", u"*.txt", "'*'"},
    {"control character", u"a\u0001b", "control character"},
    {"tab", u"a\tb", "control character"},
    {"trailing dot", u"dir.\\a", "ends in a dot"},
    {"trailing space", u"a\\b ", "ends in a space"},
    {"device CON", u"CON", "reserved device"},
    {"device nul any case", u"sub\\nUl", "reserved device"},
    {"device with extension", u"aux.txt", "reserved device"},
    {"device space before extension", u"PRN .log", "reserved device"},
    {"device COM9", u"com9", "reserved device"},
    {"device LPT0", u"LPT0.dat", "reserved device"},
    {"device COM superscript", u"COM\u00B9", "reserved device"},
    {"device CONIN$", u"conin$", "reserved device"},
    {"device as a folder", u"nul\\a.txt", "reserved device"},
    {"too long", std::u16string(max_name_units + 1, u'a'), "at most 1023"},
};

INSTANTIATE_TEST_SUITE_P(EachKind, RefusedNameTest, ::testing::ValuesIn(refused_names),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name: "colon (stream)" becomes "colon__stream_".
                           std::string name;
                           for (char c : std::string(info.param.kind)) name += isalnum(c) ? c : '_';
                           return name;
                         });

// Each name stops just short of a rule: "a..b" has dots but no level that is exactly "..", "COM10"
// has one digit too many, "x.con" has the device name as its extension, and the last has exactly
// the 1,023 units allowed.
TEST(NameRules, AcceptsNamesThatLookCloseToRefusedOnes) {
  const std::u16string accepted[] = {
      u"a",
      u"app.dll",
      u"lib\\site-packages\\pkg\\__init__.py",
      u".hidden",
      u"a..b",
      u"CONSOLE.txt",  // only the exact device names are reserved
      u"COM10",
      u"LPT",
      u"nul_file",
      u"x.con",
      u"\u00e9t\u00e9\\\u65e5\u672c.txt",
      u"\U0001F600.png",
      std::u16string(max_name_units, u'a'),
  };
  // The length is printed because a UTF-16 string cannot be streamed into the message directly.
  for (const auto& name : accepted) EXPECT_FALSE(name_problem(name).has_value()) << name.size();
}

TEST(NameRules, BackslashInsideALevelIsRefused) {
  // A Linux file name may hold a backslash; joined with the others it would
  // split into two levels.
  const auto problem = component_problem(u"a\\b");
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("backslash"), std::string::npos);
}

TEST(NameRules, RoomForTheTemporaryDirectoryAtTheLimits) {
  // 4,095 = TEMP + 38 (run directory name) + 1 (backslash) + name.
  EXPECT_EQ(temp_room_units(1), 4095 - 38 - 1 - 1);
  EXPECT_EQ(temp_room_units(max_name_units), 4095 - 38 - 1 - 1023);
  // The longest name that still fits on paper: 4095 - 38 - 1 - 4056 = 0 leaves no unit for TEMP.
  EXPECT_EQ(temp_room_units(4056), 0);
}

TEST(NameSet, NamesDifferingOnlyInCaseCollide) {
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"README.txt", u"readme.TXT"},
      {u"a\\b\\c", u"A\\B\\C"},
      {u"\u00e9.txt", u"\u00c9.txt"},          // Latin-1 letters fold too
      {u"\u0434\u043e\u043c", u"\u0414\u041e\u041c"},  // and Cyrillic ones
  };
  for (const auto& [first, second] : pairs) {
    // A fresh set for each pair, so that a collision can only come from the pair's own first name.
    NameSet names;
    ASSERT_FALSE(names.add(first).has_value());
    const auto problem = names.add(second);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("letter case"), std::string::npos) << *problem;
  }
}

// A path needs each of its parent levels to be a folder, so "DATA\x.bin" cannot exist beside a
// file "data". The orders are tested apart because the new name is the one needing the folder in
// the first case and the file in the second.
TEST(NameSet, FileAndFolderOfTheSameNameCollideInEitherOrder) {
  {
    NameSet names;
    ASSERT_FALSE(names.add(u"data").has_value());
    EXPECT_TRUE(names.add(u"DATA\\x.bin").has_value());
  }
  {
    NameSet names;
    ASSERT_FALSE(names.add(u"Data\\x.bin").has_value());
    EXPECT_TRUE(names.add(u"data").has_value());
  }
}

TEST(NameSet, SameFolderInAnotherCaseAndDistinctNamesAreFine) {
  NameSet names;
  EXPECT_FALSE(names.add(u"Lib\\a.py").has_value());
  EXPECT_FALSE(names.add(u"lib\\b.py").has_value());  // one folder on Windows, two files in it
  // Shares all of "Lib\a.py" as a prefix but has no backslash after it, so neither name is a
  // folder of the other.
  EXPECT_FALSE(names.add(u"lib\\a.pyc").has_value());
  EXPECT_FALSE(names.add(u"\u00df").has_value());      // no simple upper case: stays distinct
  // Full upper-casing would turn U+00DF into "SS" and make these two collide; folding unit by unit
  // keeps them apart.
  EXPECT_FALSE(names.add(u"SS").has_value());
}

}  // namespace
}  // namespace zorvan
