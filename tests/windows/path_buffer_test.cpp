#include "common/path_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::wstring text_of(const utf16_unit* units) { return std::wstring(units); }

TEST(PathBufferTest, HoldsCapacityMinusOneUnits) {
  PathBuffer<4> buffer;
  EXPECT_TRUE(buffer.empty());
  buffer.append(L"ab");
  buffer.append_unit(L'c');
  EXPECT_EQ(text_of(buffer.c_str()), L"abc");
  EXPECT_EQ(buffer.length(), 3u);
  EXPECT_EXIT(buffer.append_unit(L'd'), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(buffer.append(L"d"), ::testing::ExitedWithCode(3), "");
  // Appending nothing to a full buffer is no overflow.
  buffer.append(L"");
  EXPECT_EQ(text_of(buffer.c_str()), L"abc");
}

TEST(PathBufferTest, AssignReplacesAndChecksTheWholeText) {
  PathBuffer<4> buffer;
  buffer.assign(L"xyz");
  EXPECT_EQ(text_of(buffer.c_str()), L"xyz");
  buffer.assign(L"q");
  EXPECT_EQ(text_of(buffer.c_str()), L"q");
  buffer.assign(buffer.c_str());
  EXPECT_EQ(text_of(buffer.c_str()), L"q");
  EXPECT_EXIT(buffer.assign(L"wxyz"), ::testing::ExitedWithCode(3), "");
  PathBuffer<1> only_terminator;
  only_terminator.assign(L"");
  EXPECT_TRUE(only_terminator.empty());
  EXPECT_EXIT(only_terminator.assign(L"a"), ::testing::ExitedWithCode(3), "");
}

TEST(PathBufferTest, TruncateOnlyShortens) {
  PathBuffer<8> buffer;
  buffer.assign(L"abcdef");
  buffer.truncate(6);
  EXPECT_EQ(text_of(buffer.c_str()), L"abcdef");
  buffer.truncate(2);
  EXPECT_EQ(text_of(buffer.c_str()), L"ab");
  EXPECT_EXIT(buffer.truncate(3), ::testing::ExitedWithCode(3), "");
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
}

// The raw forms on (buffer, capacity) pairs: exact boundaries, no wrap-around
// of a huge count, and nothing written past the capacity.
TEST(PathBufferTest, RawAppendBoundaries) {
  wchar_t units[8];
  for (wchar_t& unit : units) unit = L'#';
  units[0] = 0;
  path_append(units, 6, L"abc");
  path_append_units(units, 6, L"dexyz", 2);
  EXPECT_EQ(text_of(units), L"abcde");
  EXPECT_EQ(units[6], L'#');
  EXPECT_EQ(units[7], L'#');
  EXPECT_EXIT(path_append_unit(units, 6, L'f'), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(path_append_units(units, 6, L"f", SIZE_MAX), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(path_append_units(units, 6, L"f", SIZE_MAX - 4), ::testing::ExitedWithCode(3), "");
  // A buffer that already holds more than its stated capacity is a violated
  // invariant, not room to write.
  EXPECT_EXIT(path_append(units, 4, L""), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(path_assign(units, 0, L""), ::testing::ExitedWithCode(3), "");
  path_assign(units, 2, L"z");
  EXPECT_EQ(text_of(units), L"z");
}

}  // namespace
