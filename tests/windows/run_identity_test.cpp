#include "paths/run_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "win_test_support.h"

namespace {

using zorvan_test::read_variable;
using zorvan_test::ScopedVariable;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::wstring take(wchar_t* heap_text) {
  EXPECT_NE(heap_text, nullptr);
  if (heap_text == nullptr) return L"";
  std::wstring text = heap_text;
  std::free(heap_text);
  return text;
}

std::wstring value_of(RunIdentity which) { return take(get_run_identity_value(which)); }

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

uint64_t now_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::wstring encoded(const uint8_t (&bytes)[8]) {
  wchar_t out[12];
  for (wchar_t& unit : out) unit = 0xFDFD;
  encode_random_text(bytes, out);
  EXPECT_EQ(out[11], 0) << "no terminator after the 11th character";
  return std::wstring(out, 11);
}

// Decodes an 11-character text back into 8 bytes; false if it holds a unit
// outside the alphabet or bits that the encoding must leave zero.
bool decode(const std::wstring& text, uint8_t (&bytes)[8]) {
  if (text.size() != 11) return false;
  uint32_t values[11];
  for (size_t i = 0; i < 11; ++i) {
    const wchar_t unit = text[i];
    const char* found = unit > 0 && unit < 128 ? std::strchr(kAlphabet, static_cast<char>(unit)) : nullptr;
    if (found == nullptr) return false;
    values[i] = static_cast<uint32_t>(found - kAlphabet);
  }
  // Characters 1-4 and 5-8 carry 24 bits each; 9-11 carry 16 bits and two
  // zero bits.
  for (int group = 0; group < 2; ++group) {
    const uint32_t* v = values + 4 * group;
    const uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes[3 * group] = static_cast<uint8_t>(bits >> 16);
    bytes[3 * group + 1] = static_cast<uint8_t>(bits >> 8);
    bytes[3 * group + 2] = static_cast<uint8_t>(bits);
  }
  const uint32_t tail = (values[8] << 12) | (values[9] << 6) | values[10];
  if ((tail & 3) != 0) return false;
  bytes[6] = static_cast<uint8_t>(tail >> 10);
  bytes[7] = static_cast<uint8_t>(tail >> 2);
  return true;
}

bool is_random_text(const std::wstring& text) {
  uint8_t bytes[8];
  return decode(text, bytes);
}

bool all_digits(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return false;
  }
  return true;
}

TEST(XorshiftTest, WorkedExampleFromStateOne) {
  const uint8_t expected[8] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
  // A starting state of 0 would stay 0 for ever; it starts from 1 instead.
  for (uint32_t state : {1u, 0u}) {
    SCOPED_TRACE("state " + std::to_string(state));
    uint8_t bytes[8] = {};
    xorshift_bytes_from_state(state, bytes);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
  }
}

// From the third state of the worked example (high bit set, so a signed
// shift would go wrong) the bytes continue with the later states' low bytes.
TEST(XorshiftTest, ContinuesFromAHighState) {
  uint8_t bytes[8] = {};
  xorshift_bytes_from_state(0x9DCCA8C5u, bytes);
  const uint8_t expected[5] = {0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST(EncodeRandomTextTest, Examples) {
  const struct {
    uint8_t bytes[8];
    const wchar_t* text;
  } cases[] = {
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, L"AAECAwQFBgc"},
      {{0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2}, L"IQHFT9HQGrI"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, L"AAAAAAAAAAA"},
      // The two characters beyond "Z", "9" of the standard alphabet: "-", "_".
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"__________8"},
      {{0xFB, 0xEF, 0xBE, 0xFB, 0xEF, 0xBE, 0xFB, 0xE0}, L"----------A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.bytes), std::wstring(c.text));
  }
}

// Over many byte strings the text always decodes back to its bytes, so it is
// 11 alphabet characters and the last one's index is a multiple of 4.
TEST(EncodeRandomTextTest, RoundTripsSeededBytes) {
  const uint32_t seed = std::random_device{}();
  std::mt19937 generator(seed);
  for (int round = 0; round < 20000; ++round) {
    uint8_t bytes[8];
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
    std::wstring text = encoded(bytes);
    uint8_t back[8] = {};
    ASSERT_TRUE(decode(text, back)) << "seed " << seed << ", text " << narrow(text);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(back[i], bytes[i]) << "seed " << seed << ", byte " << i;
  }
}

TEST(FillRandomBytesTest, VariesFromCallToCall) {
  // The counter moves between calls; a generator that ignored it would give
  // one text for ever.
  uint8_t first[8];
  fill_random_bytes(first);
  bool differs = false;
  for (int i = 0; i < 16 && !differs; ++i) {
    uint8_t next[8];
    Sleep(1);
    fill_random_bytes(next);
    differs = std::memcmp(first, next, 8) != 0;
  }
  EXPECT_TRUE(differs);
}

TEST(FormatTimeTest, Values) {
  const struct {
    uint64_t filetime;
    const wchar_t* time;
    const wchar_t* time_us;
  } cases[] = {
      {133800000001234567ull, L"133800000001234567", L"123456"},
      {133800000000000420ull, L"133800000000000420", L"000042"},
      {133800000009999999ull, L"133800000009999999", L"999999"},
      {9, L"9", L"000000"},
      {0, L"0", L"000000"},
      // TIME is a signed 64-bit number.
      {0xFFFFFFFFFFFFFFFFull, L"-1", L"955161"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.filetime));
    wchar_t text[kRunIdentityTextCapacity];
    format_time_value(c.filetime, text);
    EXPECT_EQ(std::wstring(text), std::wstring(c.time));
    format_time_us_value(c.filetime, text);
    EXPECT_EQ(std::wstring(text), std::wstring(c.time_us));
  }
}

// Each test starts with none of the identity variables set.
class RunIdentityValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"ZORVAN_ONEFILE_PARENT", L"ZORVAN_ONEFILE_START",
                                L"ZORVAN_ONEFILE_TIME_US", L"ZORVAN_ONEFILE_RANDOM"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }

  ScopedVariable parent_{L"ZORVAN_ONEFILE_PARENT"};
  ScopedVariable start_{L"ZORVAN_ONEFILE_START"};
  ScopedVariable time_us_{L"ZORVAN_ONEFILE_TIME_US"};
  ScopedVariable random_{L"ZORVAN_ONEFILE_RANDOM"};
};

TEST_F(RunIdentityValueTest, PidFromTheParentVariable) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", L"5120");
  EXPECT_EQ(value_of(RunIdentity::pid), L"5120");
  // Any run of digits is taken as it is, leading zeros and length included.
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", L"000099999999999999999999");
  EXPECT_EQ(value_of(RunIdentity::pid), L"000099999999999999999999");
}

TEST_F(RunIdentityValueTest, PidOfTheCurrentProcessWhenAbsent) {
  const std::wstring own = std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(value_of(RunIdentity::pid), own);
  EXPECT_FALSE(read_variable(L"ZORVAN_ONEFILE_PARENT").set) << "PID is never stored";

  // Empty counts as absent, and the variable stays as it was.
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", L"");
  const bool empty_is_kept = read_variable(L"ZORVAN_ONEFILE_PARENT").set;
  EXPECT_EQ(value_of(RunIdentity::pid), own);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_PARENT").set, empty_is_kept);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_PARENT").value, L"");
}

TEST_F(RunIdentityValueTest, MalformedPidEndsTheProcess) {
  for (const wchar_t* value : {L"51a0", L"+5120", L" 5120", L"5120 ", L"-1", L"0x10", L"\x0665"}) {
    SCOPED_TRACE(narrow(value));
    SetEnvironmentVariableW(L"ZORVAN_ONEFILE_PARENT", value);
    EXPECT_EXIT(get_run_identity_value(RunIdentity::pid), ::testing::ExitedWithCode(3), "");
  }
}

// TIME and TIME_US, when absent, read the clock each for itself and store
// their text before returning it.
TEST_F(RunIdentityValueTest, TimeValuesComeFromTheClockAndAreStored) {
  const uint64_t before = now_filetime();
  const std::wstring time = value_of(RunIdentity::time);
  const std::wstring time_us = value_of(RunIdentity::time_us);
  const uint64_t after = now_filetime();

  ASSERT_TRUE(all_digits(time)) << narrow(time);
  const uint64_t reading = std::stoull(time);
  EXPECT_GE(reading, before);
  EXPECT_LE(reading, after);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_START").value, time);

  ASSERT_EQ(time_us.size(), 6u) << narrow(time_us);
  ASSERT_TRUE(all_digits(time_us)) << narrow(time_us);
  // The microsecond lies within the window of the two readings around it.
  const uint64_t first_us = (before / 10) % 1000000;
  const uint64_t offset = (std::stoull(time_us) + 1000000 - first_us) % 1000000;
  EXPECT_LE(offset, after / 10 - before / 10);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_TIME_US").value, time_us);

  // From now on both are read back.
  Sleep(2);
  EXPECT_EQ(value_of(RunIdentity::time), time);
  EXPECT_EQ(value_of(RunIdentity::time_us), time_us);
}

// TIME_US is never derived from a stored TIME.
TEST_F(RunIdentityValueTest, TimeUsIgnoresAStoredStart) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_START", L"133800000001234567");
  const uint64_t before = now_filetime();
  const std::wstring time_us = value_of(RunIdentity::time_us);
  const uint64_t after = now_filetime();
  ASSERT_TRUE(all_digits(time_us));
  const uint64_t offset = (std::stoull(time_us) + 1000000 - (before / 10) % 1000000) % 1000000;
  EXPECT_LE(offset, after / 10 - before / 10) << narrow(time_us);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_START").value, L"133800000001234567");
}

TEST_F(RunIdentityValueTest, RandomIsMadeOnceAndStored) {
  const std::wstring random = value_of(RunIdentity::random);
  EXPECT_TRUE(is_random_text(random)) << narrow(random);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_RANDOM").value, random);
  EXPECT_EQ(value_of(RunIdentity::random), random);

  // Only an absent variable is remade.
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", nullptr);
  std::wstring remade = value_of(RunIdentity::random);
  EXPECT_TRUE(is_random_text(remade)) << narrow(remade);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_RANDOM").value, remade);
}

TEST_F(RunIdentityValueTest, StoredValuesOfAnyFormAreUsedUnchanged) {
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", L"abc");
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_START", L"not a time");
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_TIME_US", L"1234567890");
  EXPECT_EQ(value_of(RunIdentity::random), L"abc");
  EXPECT_EQ(value_of(RunIdentity::time), L"not a time");
  EXPECT_EQ(value_of(RunIdentity::time_us), L"1234567890");
  // Long values pass through whole (the exact limit is the environment
  // helper's, tested with it).
  const std::wstring long_value(32000, L'r');
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", long_value.c_str());
  EXPECT_TRUE(value_of(RunIdentity::random) == long_value);
}

// A value too long for the value buffer counts as absent: a fresh one is
// made and replaces it.
TEST_F(RunIdentityValueTest, OverlongStoredValueCountsAsAbsent) {
  const std::wstring overlong(32768, L'r');
  SetEnvironmentVariableW(L"ZORVAN_ONEFILE_RANDOM", overlong.c_str());
  if (read_variable(L"ZORVAN_ONEFILE_RANDOM").value != overlong) {
    GTEST_SKIP() << "this system does not hold a value of 32,768 units";
  }
  const std::wstring random = value_of(RunIdentity::random);
  EXPECT_TRUE(is_random_text(random)) << narrow(random);
  EXPECT_EQ(read_variable(L"ZORVAN_ONEFILE_RANDOM").value, random);
}

}  // namespace
