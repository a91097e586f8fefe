/*
 * Checks the order in which order_entries leaves a file list, in both EntryOrder modes. Names are
 * wrapped into SourceFile values, ordered in place and read back, so whole lists of names can be
 * compared. Two tests pin exact orders, and the last one checks that shuffled input ends up in the
 * same order.
 */
#include "packer/entry_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zorvan {
namespace {

std::vector<SourceFile> files_named(const std::vector<std::u16string>& names) {
  std::vector<SourceFile> files;
  for (const auto& name : names) files.push_back({"", "", name, 0});
  return files;
}

std::vector<std::u16string> names_of(const std::vector<SourceFile>& files) {
  std::vector<std::u16string> names;
  for (const auto& f : files) names.push_back(f.name);
  return names;
}

TEST(EntryOrder, EntryFirstThenGroupedByExtensionThenFileName) {
  auto files = files_named({u"b\\x.txt", u"a\\__init__.py", u"z.dll", u"app.dll", u"c\\__init__.py",
                            u"README", u"a\\x.TXT2", u".hidden", u"lib\\Util.PY", u"b\\A.txt"});
  order_entries(files, u"app.dll", EntryOrder::by_extension);
  const std::vector<std::u16string> expected = {
      u"app.dll",                                   // the entry, always first
      u".hidden", u"README",                        // no extension (a leading dot is no extension)
      u"z.dll",                                     // dll
      u"lib\\Util.PY", u"a\\__init__.py", u"c\\__init__.py",  // py, same file names together
      u"b\\A.txt", u"b\\x.txt",                     // txt
      u"a\\x.TXT2",
  };
  EXPECT_EQ(names_of(files), expected);
}

TEST(EntryOrder, ByFolderKeepsEachFoldersFilesTogether) {
  auto files = files_named({u"b\\x.txt", u"a\\__init__.py", u"z.dll", u"app.dll", u"A\\b.TXT", u"a\\sub\\c.py",
                            u"a.txt"});
  order_entries(files, u"app.dll", EntryOrder::by_folder);
  // These places match a comparison in upper case: 'S' (0x53) sorts before '_' (0x5F), so a\sub
  // comes ahead of a\__init__.py, while a lower-case 's' (0x73) would come after it.
  const std::vector<std::u16string> expected = {u"app.dll", u"a.txt", u"A\\b.TXT", u"a\\sub\\c.py",
                                                u"a\\__init__.py", u"b\\x.txt", u"z.dll"};
  EXPECT_EQ(names_of(files), expected);
}

TEST(EntryOrder, DoesNotDependOnTheScanOrder) {
  // d\1.bin and x\1.bin share file name and extension, so by_extension has to separate them by
  // folder; if they counted as equal, their places could follow the input.
  const std::vector<std::u16string> names = {u"e.dll", u"d\\1.bin", u"d\\2.bin", u"x\\1.bin", u"A.bin", u"a2.bin",
                                             u"m.txt", u"n.TXT", u"o.txt"};
  const unsigned seed = 42;
  SCOPED_TRACE("seed " + std::to_string(seed));
  // One generator serves all rounds, so each shuffle continues its sequence, and the fixed seed
  // makes a failure repeatable.
  std::mt19937 random(seed);
  for (const auto order : {EntryOrder::by_extension, EntryOrder::by_folder}) {
    auto reference = files_named(names);
    order_entries(reference, u"e.dll", order);
    for (int round = 0; round < 20; ++round) {
      auto shuffled = files_named(names);
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      order_entries(shuffled, u"e.dll", order);
      EXPECT_EQ(names_of(shuffled), names_of(reference));
    }
  }
}

}  // namespace
}  // namespace zorvan
