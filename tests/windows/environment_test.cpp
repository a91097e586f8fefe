/*
 * Tests the environment helpers and the bounded ASCII append against the real process environment.
 * The helpers take narrow names, while the tests prepare and check variables through wide ones, so
 * the conversion is covered too. A name or appended text that does not fit ends the process with
 * code 3, which gtest's exit assertions observe in a separate process.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win_test_support.h"

namespace {

using zorvan_test::read_variable;
using zorvan_test::ScopedVariable;

// Must spell the same name as the narrow literals passed to the helpers.
const wchar_t kName[] = L"ZORVAN_TEST_VARIABLE";

// Takes ownership of a value from get_environment_value.
struct Value {
  bool present;
  std::wstring text;
};
// Copies the text before freeing the buffer, so callers have nothing to release. A null result
// becomes present = false with empty text.
Value get(const char* name) {
  utf16_unit* value = get_environment_value(name);
  Value out{value != nullptr, value != nullptr ? std::wstring(value) : std::wstring()};
  std::free(value);
  return out;
}

// Whether this system reports a value of |length| units in full through a
// buffer of 32,768 units (Wine 8 stops at 32,766).
bool system_reports_length(size_t length) {
  ScopedVariable probe(L"ZORVAN_TEST_PROBE", std::wstring(length, L'p').c_str());
  std::wstring buffer(32768, L'\0');
  // On success the call returns the length without the terminator, so 32,767 units just fit the
  // buffer of 32,768.
  return GetEnvironmentVariableW(L"ZORVAN_TEST_PROBE", &buffer[0], 32768) == length;
}

TEST(AppendAsciiTest, AppendsOneUnitPerByteWithinCapacity) {
  wchar_t units[8] = {L'x', 0};
  append_ascii(units, "yz", 8);
  EXPECT_EQ(std::wstring(units), L"xyz");
  append_ascii(units, "", 8);
  // Three units plus these four make seven, which with the terminator fill the capacity of 8; one
  // more character must fail.
  append_ascii(units, " ~\t!", 8);
  EXPECT_EQ(std::wstring(units), L"xyz ~\t!");
  EXPECT_EXIT(append_ascii(units, "a", 8), ::testing::ExitedWithCode(3), "");
  wchar_t small[4] = {0};
  // Four characters need five units with the terminator.
  EXPECT_EXIT(append_ascii(small, "abcd", 4), ::testing::ExitedWithCode(3), "");
}

TEST(EnvironmentValueTest, AbsentAndEmptyGiveNothing) {
  ScopedVariable saved(kName);
  SetEnvironmentVariableW(kName, nullptr);
  EXPECT_FALSE(get("ZORVAN_TEST_VARIABLE").present);
  // Windows can hold an empty value, but the helper reports it like a missing one.
  SetEnvironmentVariableW(kName, L"");
  EXPECT_FALSE(get("ZORVAN_TEST_VARIABLE").present);
}

TEST(EnvironmentValueTest, ReturnsACopyOfTheValue) {
  ScopedVariable saved(kName, L"C:\\some path\\\x00e9\x4e2d");
  Value value = get("ZORVAN_TEST_VARIABLE");
  EXPECT_TRUE(value.present);
  EXPECT_EQ(value.text, L"C:\\some path\\\x00e9\x4e2d");
  // Each call hands out its own copy.
  utf16_unit* first = get_environment_value("ZORVAN_TEST_VARIABLE");
  utf16_unit* second = get_environment_value("ZORVAN_TEST_VARIABLE");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Changing one copy must not show in the other, which rules out a shared buffer.
  first[0] = L'X';
  EXPECT_EQ(second[0], L'C');
  std::free(first);
  std::free(second);
}

TEST(EnvironmentValueTest, LongestValueFitsAndOneMoreIsAbsent) {
  if (!system_reports_length(32767)) {
    GTEST_SKIP() << "this system cannot report a value of 32,767 units";
  }
  ScopedVariable saved(kName, std::wstring(32767, L'v').c_str());
  Value value = get("ZORVAN_TEST_VARIABLE");
  EXPECT_TRUE(value.present);
  EXPECT_EQ(value.text, std::wstring(32767, L'v'));
  SetEnvironmentVariableW(kName, std::wstring(32768, L'v').c_str());
  // If the system refused the longer value, the earlier one would still be set and rightly
  // present, so the check runs only when all 32,768 units were stored.
  if (read_variable(kName).value.size() == 32768) {
    EXPECT_FALSE(get("ZORVAN_TEST_VARIABLE").present);
  }
}

// What this system can report does reach the caller in full.
TEST(EnvironmentValueTest, LongValuesReachTheCallerUnchanged) {
  std::wstring long_value(32000, L'w');
  // A non-ASCII last unit reveals both a cut-off end and a narrowing conversion.
  long_value[31999] = L'\x4e2d';
  ScopedVariable saved(kName, long_value.c_str());
  EXPECT_EQ(get("ZORVAN_TEST_VARIABLE").text, long_value);
}

TEST(EnvironmentValueTest, NamesUpTo39Characters) {
  // With its terminator this name takes 40 units; one more character is over the limit for reading
  // and setting alike.
  const std::string name39(39, 'Z');
  ScopedVariable saved(std::wstring(name39.begin(), name39.end()).c_str(), L"39");
  EXPECT_EQ(get(name39.c_str()).text, L"39");
  const std::string name40(40, 'Z');
  EXPECT_EXIT(get_environment_value(name40.c_str()), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(set_environment_value(name40.c_str(), L"x"), ::testing::ExitedWithCode(3), "");
}

TEST(SetEnvironmentValueTest, SetsAndRemoves) {
  ScopedVariable saved(kName);
  set_environment_value("ZORVAN_TEST_VARIABLE", L"first \x00e9");
  EXPECT_EQ(read_variable(kName).value, L"first \x00e9");
  set_environment_value("ZORVAN_TEST_VARIABLE", L"second");
  EXPECT_EQ(read_variable(kName).value, L"second");
  set_environment_value("ZORVAN_TEST_VARIABLE", nullptr);
  EXPECT_FALSE(read_variable(kName).set);
  // Removing what is not there is harmless.
  set_environment_value("ZORVAN_TEST_VARIABLE", nullptr);
  EXPECT_FALSE(read_variable(kName).set);
}

}  // namespace
