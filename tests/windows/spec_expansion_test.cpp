#include "paths/spec_expansion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win_test_support.h"

#include <shellapi.h>
#include <shlobj.h>

namespace {

using zorvan_test::ScopedVariable;

// The temporary directory of the worked example: 33 units with its backslash.
const wchar_t kTemp[] = L"C:\\Users\\user\\AppData\\Local\\Temp\\";
const wchar_t kTempTrimmed[] = L"C:\\Users\\user\\AppData\\Local\\Temp";
const wchar_t kDefaultSpec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
const wchar_t kDefaultProgram[] = L"C:\\Apps\\Tool.exe";

const wchar_t* test_program_name = kDefaultProgram;
const wchar_t* fixed_program_name() { return test_program_name; }
const wchar_t* no_program_name() { return nullptr; }

// Units written after the capacity would land on these.
constexpr wchar_t kGuard = 0xFDFD;
constexpr size_t kGuardUnits = 64;

struct Expansion {
  bool result;
  std::wstring text;
  bool guard_intact;
};

// Expands into a buffer of exactly |capacity| units followed by guard units,
// prefilled so that a missing terminator or a write past the end shows.
Expansion expand(const std::wstring& spec, uint64_t capacity) {
  std::vector<wchar_t> buffer(capacity + kGuardUnits, kGuard);
  for (uint64_t i = 0; i < capacity; ++i) buffer[i] = L'Z';
  Expansion out;
  out.result = expand_path_spec(buffer.data(), spec.c_str(), capacity);
  size_t length = 0;
  while (length < capacity && buffer[length] != 0) ++length;
  out.text.assign(buffer.data(), length);
  if (length == capacity) out.text += L"<no terminator>";
  out.guard_intact = true;
  for (size_t i = capacity; i < buffer.size(); ++i) out.guard_intact &= buffer[i] == kGuard;
  return out;
}

// The temporary directory as the test program found it. gtest's death tests
// capture standard error in a file there, so it must be in place while one
// runs.
const zorvan_test::VariableState kRealTmp = zorvan_test::read_variable(L"TMP");
const zorvan_test::VariableState kRealTemp = zorvan_test::read_variable(L"TEMP");

class RealTemporaryDirectory {
 public:
  RealTemporaryDirectory() {
    SetEnvironmentVariableW(L"TMP", kRealTmp.set ? kRealTmp.value.c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", kRealTemp.set ? kRealTemp.value.c_str() : nullptr);
  }
  ~RealTemporaryDirectory() {
    SetEnvironmentVariableW(L"TMP", tmp_.value.c_str());
    SetEnvironmentVariableW(L"TEMP", temp_.value.c_str());
  }

 private:
  zorvan_test::VariableState tmp_ = zorvan_test::read_variable(L"TMP");
  zorvan_test::VariableState temp_ = zorvan_test::read_variable(L"TEMP");
};

// Expects |statement| to end the process by abnormal termination. None of
// these statements depends on the temporary directory's value.
#define EXPECT_ABNORMAL_END(statement)                         \
  do {                                                         \
    RealTemporaryDirectory real_temp;                          \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(3), "");  \
  } while (0)

std::wstring repeated(wchar_t unit, size_t count) { return std::wstring(count, unit); }

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

// Every test starts from the worked example's environment: a known temporary
// directory, owner PID 5120 and stored TIME, TIME_US and RANDOM values.
class SpecExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_temp(kTemp);
    SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", L"5120");
    SetEnvironmentVariableW(L"ZORVAN_ONEFILE_START", L"133800000001234567");
    SetEnvironmentVariableW(L"ZORVAN_ONEFILE_TIME_US", L"123456");
    SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", L"IQHFT9HQGrI");
    test_program_name = kDefaultProgram;
    set_program_name_source(fixed_program_name);
  }
  void TearDown() override { set_program_name_source(nullptr); }

  // The system reads TMP before TEMP; both are set so neither can leak in.
  static void set_temp(const wchar_t* path) {
    SetEnvironmentVariableW(L"TMP", path);
    SetEnvironmentVariableW(L"TEMP", path);
  }

  ScopedVariable tmp_{L"TMP"};
  ScopedVariable temp_{L"TEMP"};
  ScopedVariable parent_{L"ZORVAN_ONEFILE_PARENT"};
  ScopedVariable start_{L"ZORVAN_ONEFILE_START"};
  ScopedVariable time_us_{L"ZORVAN_ONEFILE_TIME_US"};
  ScopedVariable random_{L"ZORVAN_ONEFILE_RANDOM"};
};

struct ExpansionCase {
  std::wstring spec;
  uint64_t capacity;
  bool result;
  std::wstring expected;
  const wchar_t* program = kDefaultProgram;
  const wchar_t* temp = kTemp;
};

void run_cases(const std::vector<ExpansionCase>& cases) {
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE("spec \"" + narrow(c.spec) + "\", capacity " + std::to_string(c.capacity) +
                 ", program \"" + narrow(c.program) + "\", temp \"" + narrow(c.temp) + "\"");
    test_program_name = c.program;
    SetEnvironmentVariableW(L"TMP", c.temp);
    SetEnvironmentVariableW(L"TEMP", c.temp);
    Expansion got = expand(c.spec, c.capacity);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.text, c.expected);
    EXPECT_TRUE(got.guard_intact) << "wrote past the capacity";
  }
}

TEST_F(SpecExpansionTest, LiteralsAndCapacity) {
  run_cases({
      {L"", 4096, true, L""},
      {L"", 1, true, L""},
      {L"abc", 4, true, L"abc"},
      {L"abc", 3, false, L"ab"},
      {L"abc", 1, false, L""},
      // Backslashes and other units outside braces are copied unchanged.
      {L"a\\\\b/\x00e9\x4e2d", 4096, true, L"a\\\\b/\x00e9\x4e2d"},
      // A literal after a value still has to fit with the terminator.
      {L"{VERSION}x", 5, true, L"2.1x"},
      {L"{VERSION}x", 4, false, L"2.1"},
  });
}

TEST_F(SpecExpansionTest, PlaceholderNames) {
  run_cases({
      {L"{TEMP}", 4096, true, kTempTrimmed},
      {L"{temp}", 4096, true, kTempTrimmed},
      {L"{Temp}", 4096, true, kTempTrimmed},
      {L"{tEmP}", 4096, true, kTempTrimmed},
      {L"{NOPE}", 4096, false, L""},
      {L"{}", 4096, false, L""},
      {L"x{NOPE}", 4096, false, L"x"},
      // Whole names only: no prefixes, no extensions, no padding.
      {L"{TEM}", 4096, false, L""},
      {L"{TEMPX}", 4096, false, L""},
      {L"{ TEMP}", 4096, false, L""},
      {L"{PROGRAM_}", 4096, false, L""},
      // Only ASCII letters fold: U+0130 (dotted capital I) is not "i".
      {L"{T\x0130ME}", 4096, false, L""},
      // An open placeholder at the end is dropped; a second "{" restarts it.
      {L"abc{TE", 4096, true, L"abc"},
      {L"{AB{TEMP}", 4096, true, kTempTrimmed},
      {L"{{TEMP}", 4096, true, kTempTrimmed},
      {L"{COMPANY}", 4096, true, L"Vantorelline"},
      {L"{company}", 4096, true, L"Vantorelline"},
      {L"{PRODUCT}", 4096, true, L"Vantorelline"},
      {L"{VERSION}", 4096, true, L"2.1"},
      {L"{FILE_VERSION}", 4096, true, L"2.1"},
      {L"{product_version}", 4096, true, L"2.1"},
      {L"{PID}", 4096, true, L"5120"},
      {L"{TIME}", 4096, true, L"133800000001234567"},
      {L"{TIME_US}", 4096, true, L"123456"},
      {L"{RANDOM}", 4096, true, L"IQHFT9HQGrI"},
  });
}

// A "}" with no placeholder open fails: no spec the launcher holds has one.
TEST_F(SpecExpansionTest, StrayClosingBraceFails) {
  run_cases({
      {L"}", 4096, false, L""},
      {L"a}b", 4096, false, L"a"},
      {L"{VERSION}}", 4096, false, L"2.1"},
      {L"{VERSION}x}{VERSION}", 4096, false, L"2.1x"},
  });
}

// Names beyond the 1,023 units of the name buffer are unknown names; they
// are never written past the buffer (the guard and a huge name check that).
TEST_F(SpecExpansionTest, OverlongPlaceholderNames) {
  run_cases({
      {L"{" + repeated(L'A', 1023) + L"}", 4096, false, L""},
      {L"{" + repeated(L'A', 1024) + L"}", 4096, false, L""},
      {L"x{TEMP" + repeated(L'A', 100000) + L"}", 4096, false, L"x"},
      // A name that starts as a known one and runs on is still unknown.
      {L"{VERSION" + repeated(L' ', 2000) + L"}", 4096, false, L""},
      // A restart after an over-long name forgets it.
      {L"{" + repeated(L'A', 5000) + L"{VERSION}", 4096, true, L"2.1"},
      {L"x{" + repeated(L'A', 5000), 4096, true, L"x"},
  });
}

TEST_F(SpecExpansionTest, ProgramForms) {
  run_cases({
      {L"{PROGRAM}", 4096, true, L"C:\\Apps\\Tool.exe"},
      {L"{program}", 4096, true, L"tool", L"tool"},
      {L"{PROGRAM_BASE}", 4096, true, L"C:\\Apps\\Tool", L"C:\\Apps\\Tool.EXE"},
      {L"{PROGRAM_BASE}", 4096, true, L"tool", L"tool.exe"},
      {L"{PROGRAM_BASE}", 4096, true, L"tool", L"tool"},
      {L"{PROGRAM_BASE}", 4096, true, L"", L".exe"},
      {L"{PROGRAM_BASE}", 4096, true, L"tool.exe", L"tool.exe.eXe"},
      {L"{PROGRAM_BASE}", 4096, true, L"exe", L"exe"},
      {L"{PROGRAM_BASE}", 4096, true, L"tool.ex", L"tool.ex"},
      {L"{PROGRAM_BASE}", 4096, true, L"C:\\a.exe\\b", L"C:\\a.exe\\b"},
      {L"{PROGRAM_DIR}", 4096, true, L"C:\\Apps", L"C:\\Apps\\Tool.exe"},
      {L"{PROGRAM_DIR}", 4096, true, L"Tool.exe", L"Tool.exe"},
      {L"{PROGRAM_DIR}", 4096, true, L"C:/Apps/Tool.exe", L"C:/Apps/Tool.exe"},
      {L"{PROGRAM_DIR}", 4096, true, L"", L"\\Tool.exe"},
      {L"{PROGRAM_DIR}", 4096, true, L"C:\\Apps", L"C:\\Apps\\"},
      {L"{PROGRAM_DIR}", 4096, true, L"\\\\server\\share", L"\\\\server\\share\\Tool.exe"},
      // Both look only at what PROGRAM appended, never at the text before.
      {L"x\\{PROGRAM_DIR}", 4096, true, L"x\\tool.exe", L"tool.exe"},
      {L"x.exe{PROGRAM_BASE}", 4096, true, L"x.exe", L".exe"},
      {L"x.ex{PROGRAM_BASE}", 4096, true, L"x.exe", L"e"},
      {L"x\\y{PROGRAM_DIR}", 4096, true, L"x\\yz", L"z"},
      {L"x\\{PROGRAM_BASE}", 4096, true, L"x\\", L".exe"},
      // The nested PROGRAM must fit in full before it is cut back.
      {L"{PROGRAM_BASE}", 9, true, L"tool", L"tool.exe"},
      {L"ab{PROGRAM_DIR}", 12, true, L"abC:\\Apps", L"C:\\Apps\\x"},
  });
}

// After TEMP (and HOME, CACHE_DIR) every trailing backslash of the text built
// so far goes, also ones that were there before the placeholder.
TEST_F(SpecExpansionTest, TrailingBackslashRule) {
  run_cases({
      {L"{TEMP}", 4096, true, L"D:", L"", L"D:\\"},
      {L"{TEMP}", 4096, true, kTempTrimmed, kDefaultProgram, kTempTrimmed},
      {L"a\\\\{TEMP}", 4096, true, L"a\\\\C:\\T", kDefaultProgram, L"C:\\T\\"},
      {L"{TEMP}\\", 4096, true, std::wstring(kTempTrimmed) + L"\\"},
      {L"{TEMP}\\\\{VERSION}", 4096, true, std::wstring(kTempTrimmed) + L"\\\\2.1"},
      // Other values keep their backslashes.
      {L"{PROGRAM}", 4096, true, L"C:\\Apps\\", L"C:\\Apps\\"},
      // TEMP that does not fit adds nothing, and the rule still runs.
      {L"X\\{TEMP}", 35, true, L"X"},
      {L"X\\\\\\{TEMP}", 5, true, L"X"},
      {L"\\\\{TEMP}", 3, true, L""},
      {L"X\\{TEMP}", 36, true, std::wstring(L"X\\") + kTempTrimmed},
      // 33 units and the terminator fit in 34 exactly; 33 is one short.
      {L"{TEMP}", 34, true, kTempTrimmed},
      {L"{TEMP}", 33, true, L""},
  });
}

TEST_F(SpecExpansionTest, DefaultSpecWorkedExample) {
  const std::wstring expected = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_5120_123456_IQHFT9HQGrI";
  run_cases({
      {kDefaultSpec, 4096, true, expected},
      // One backslash whether or not the system's path ends in one.
      {kDefaultSpec, 4096, true, expected, kDefaultProgram, kTempTrimmed},
      // 64 units and the terminator: capacity 65 is the smallest that fits.
      {kDefaultSpec, 65, true, expected},
  });
}

// Values made during an expansion are stored first, so a second use of the
// same placeholder reads back the same text.
TEST_F(SpecExpansionTest, MadeValuesAreStoredAndReused) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_START", nullptr);
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_TIME_US", nullptr);
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", nullptr);
  Expansion got = expand(L"{RANDOM}|{RANDOM}|{TIME_US}|{TIME_US}|{TIME}|{TIME}", 4096);
  ASSERT_TRUE(got.result);
  std::vector<std::wstring> parts;
  for (size_t start = 0;;) {
    size_t bar = got.text.find(L'|', start);
    parts.push_back(got.text.substr(start, bar - start));
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  ASSERT_EQ(parts.size(), 6u) << narrow(got.text);
  EXPECT_EQ(parts[0].size(), 11u);
  EXPECT_EQ(parts[0], parts[1]);
  EXPECT_EQ(parts[2].size(), 6u);
  EXPECT_EQ(parts[2], parts[3]);
  EXPECT_EQ(parts[4].size(), 18u);
  EXPECT_EQ(parts[4], parts[5]);
  EXPECT_EQ(zorvan_test::read_variable(L"ZORVAN_ONEFILE_RANDOM").value, parts[0]);
  EXPECT_EQ(zorvan_test::read_variable(L"ZORVAN_ONEFILE_TIME_US").value, parts[2]);
  EXPECT_EQ(zorvan_test::read_variable(L"ZORVAN_ONEFILE_START").value, parts[4]);
}

// Stored values are used unchanged whatever their form.
TEST_F(SpecExpansionTest, StoredValuesAreUsedUnchanged) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", L"abc");
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_TIME_US", L"{TEMP}\\");
  run_cases({
      {L"{RANDOM}", 4096, true, L"abc"},
      {L"{TIME_US}", 4096, true, L"{TEMP}\\"},
  });
}

std::wstring shell_folder(int folder) {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return L"";
  std::wstring text = path;
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

TEST_F(SpecExpansionTest, ShellFolders) {
  const std::wstring home = shell_folder(CSIDL_PROFILE);
  const std::wstring cache = shell_folder(CSIDL_LOCAL_APPDATA);
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(cache.empty());
  run_cases({
      {L"{HOME}", 4096, true, home},
      {L"{home}\\x", 4096, true, home + L"\\x"},
      {L"{CACHE_DIR}\\{COMPANY}", 4096, true, cache + L"\\Vantorelline"},
      {L"\\\\{HOME}", 4096, true, L"\\\\" + home},
  });
}

// A value that does not fit with its terminator ends the process at once; a
// literal that does not fit only makes the expansion fail (see above).
TEST_F(SpecExpansionTest, ValueFillingTheRemainingCapacityEndsTheProcess) {
  const struct {
    const wchar_t* spec;
    uint64_t capacity;
    const wchar_t* program;
  } cases[] = {
      {L"{COMPANY}", 12, kDefaultProgram},
      {L"ab{VERSION}", 5, kDefaultProgram},
      {L"{PROGRAM}", 16, kDefaultProgram},
      {L"{PROGRAM_BASE}", 8, L"tool.exe"},
      {L"{PROGRAM_DIR}", 16, kDefaultProgram},
      {L"{RANDOM}", 11, kDefaultProgram},
      {L"x{PID}", 5, kDefaultProgram},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.spec) + " capacity " + std::to_string(c.capacity));
    test_program_name = c.program;
    EXPECT_ABNORMAL_END(expand(c.spec, c.capacity));
    // One unit more fits.
    EXPECT_TRUE(expand(c.spec, c.capacity + 1).result);
  }
}

TEST_F(SpecExpansionTest, MissingProgramNameEndsTheProcess) {
  set_program_name_source(no_program_name);
  for (const wchar_t* spec : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"x{PROGRAM_DIR}"}) {
    SCOPED_TRACE(narrow(spec));
    EXPECT_ABNORMAL_END(expand(spec, 4096));
  }
  // Specs that do not name the program do not need one.
  EXPECT_EQ(expand(L"{VERSION}", 4096).text, L"2.1");
}

TEST_F(SpecExpansionTest, RefusedProcessIdEndsTheProcess) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", L"51a0");
  EXPECT_ABNORMAL_END(expand(kDefaultSpec, 4096));
}

TEST_F(SpecExpansionTest, ZeroCapacityEndsTheProcess) {
  wchar_t unit = L'Z';
  EXPECT_ABNORMAL_END(expand_path_spec(&unit, L"", 0));
}

// Without an override, PROGRAM is the first element of the runtime's wide
// argument vector; a test program with a narrow main may have none.
TEST_F(SpecExpansionTest, RuntimeProgramNameIsTheFirstArgument) {
  set_program_name_source(nullptr);
  const wchar_t* name = runtime_program_name();
  if (name == nullptr) {
    EXPECT_ABNORMAL_END(expand(L"{PROGRAM}", 4096));
    return;
  }
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_GE(count, 1);
  EXPECT_EQ(std::wstring(name), std::wstring(split[0]));
  EXPECT_EQ(expand(L"{PROGRAM}", 4096).text, std::wstring(split[0]));
  LocalFree(split);
}

TEST(ReportSpecFailureTest, PrintsTheTemplateAndEndsAbnormally) {
  EXPECT_EXIT(report_spec_failure(L"{HOME}"), ::testing::ExitedWithCode(3),
              "^Error, couldn't runtime expand spec '\\{HOME\\}'\\.\n$");
  EXPECT_EXIT(report_spec_failure(kDefaultSpec), ::testing::ExitedWithCode(3),
              "^Error, couldn't runtime expand spec "
              "'\\{TEMP\\}\\\\onefile_\\{PID\\}_\\{TIME_US\\}_\\{RANDOM\\}'\\.\n$");
}

}  // namespace
