/*
 * Runs a table of entry names through entry_name_stays_inside and compares each verdict with the
 * expected one, printing the name on a mismatch.
 */
#include "payload/unpack.h"

#include <gtest/gtest.h>

namespace {

TEST(EntryNames, OnlyNamesBelowTheRunDirectoryAreWritten) {
  struct Case {
    const wchar_t* name;
    bool inside;
  };
  // Dots matter only as a whole component: ..data and c. pass, while . or .. between separators
  // fails.
  const Case cases[] = {
      {L"app.dll", true},
      {L"lib\\sub\\data.bin", true},
      {L"..data", true},
      {L"a..b\\c.", true},
      {L"..", false},
      {L"..\\evil.dll", false},
      {L"lib\\..\\..\\evil.dll", false},
      {L"lib/../../evil.dll", false},
      {L"lib\\.\\x", false},
      {L"\\rooted", false},
      {L"lib\\\\x", false},
      {L"lib\\", false},
      {L"C:\\Windows\\evil.dll", false},
      {L"C:evil.dll", false},
      {L"file.txt:stream", false},
      {L"\\\\?\\C:\\evil.dll", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_name_stays_inside(c.name), c.inside) << c.name;
  }
}

}  // namespace
