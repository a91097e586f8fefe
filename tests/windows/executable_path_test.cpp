#include "paths/executable_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "win_test_support.h"

namespace {

using zorvan_test::TemporaryDirectory;

constexpr wchar_t kGuard = 0xFDFD;
constexpr size_t kGuardUnits = 64;

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

// Runs |operation| on |path| in a buffer of exactly |capacity| units with
// guard units behind it; fails the test if anything was written past it.
template <typename Operation, typename Capacity>
std::wstring in_buffer(const std::wstring& path, Capacity capacity, Operation operation) {
  std::vector<wchar_t> buffer(static_cast<size_t>(capacity) + kGuardUnits, kGuard);
  EXPECT_LT(path.size(), static_cast<size_t>(capacity)) << "the input must fit its buffer";
  path.copy(buffer.data(), path.size());
  buffer[path.size()] = 0;
  operation(buffer.data(), capacity);
  for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "wrote past the capacity at " << i;
  }
  return std::wstring(buffer.data());
}

std::wstring resolved(const std::wstring& path, uint32_t capacity = 4097) {
  return in_buffer(path, capacity, resolve_executable_path);
}

std::wstring shortened(const std::wstring& path, uint64_t capacity = 4097) {
  return in_buffer(path, capacity, shorten_directory_part);
}

// The system's short form of an existing path, or empty.
std::wstring short_form(const std::wstring& path) {
  wchar_t out[4096] = {};
  DWORD length = GetShortPathNameW(path.c_str(), out, 4096);
  return length > 0 && length < 4096 ? std::wstring(out, length) : std::wstring();
}

std::wstring long_form(const std::wstring& path) {
  wchar_t out[4096] = {};
  DWORD length = GetLongPathNameW(path.c_str(), out, 4096);
  return length > 0 && length < 4096 ? std::wstring(out, length) : std::wstring();
}

// A scratch tree whose directory names all have short forms that differ
// from them:
//   <root>\Long Directory Name\a long file name.txt
//   <root>\a b\f.txt       ("a b" has a short form longer than itself)
class ExecutablePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.valid());
    root_path_ = root_.path();
    long_dir_ = root_path_ + L"\\Long Directory Name";
    long_file_ = long_dir_ + L"\\a long file name.txt";
    spaced_dir_ = root_path_ + L"\\a b";
    spaced_file_ = spaced_dir_ + L"\\f.txt";
    ASSERT_TRUE(CreateDirectoryW(long_dir_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(spaced_dir_.c_str(), nullptr));
    ASSERT_TRUE(zorvan_test::create_empty_file(long_file_));
    ASSERT_TRUE(zorvan_test::create_empty_file(spaced_file_));
    wchar_t current[4096];
    GetCurrentDirectoryW(4096, current);
    saved_directory_ = current;
  }
  void TearDown() override { SetCurrentDirectoryW(saved_directory_.c_str()); }

  TemporaryDirectory root_{L"zorvan executable paths"};
  std::wstring root_path_, long_dir_, long_file_, spaced_dir_, spaced_file_, saved_directory_;
};

TEST_F(ExecutablePathTest, ResolveLeavesPathsThatCannotBeOpenedUnchanged) {
  for (const std::wstring& path : {
           root_path_ + L"\\missing.exe",
           L"\\\\?\\" + root_path_ + L"\\missing.exe",
           std::wstring(L"\\\\?\\UNC\\nowhere\\share\\missing.exe"),
           std::wstring(L"missing.exe"),
           std::wstring(L""),
       }) {
    SCOPED_TRACE(narrow(path));
    EXPECT_EQ(resolved(path), path);
  }
}

// Every spelling of one file comes out as the same drive-letter path, with
// the long-path prefix that the final-path query reports removed.
TEST_F(ExecutablePathTest, ResolveGivesOneFormForEverySpelling) {
  SetCurrentDirectoryW(long_dir_.c_str());
  std::wstring lower = long_file_;
  for (wchar_t& unit : lower) unit = static_cast<wchar_t>(std::towlower(unit));
  const std::wstring short_dir = short_form(long_dir_);
  ASSERT_FALSE(short_dir.empty());
  for (const std::wstring& spelling : {
           long_file_,
           L"\\\\?\\" + long_file_,
           lower,
           short_dir + L"\\a long file name.txt",
           long_dir_ + L"\\..\\Long Directory Name\\a long file name.txt",
           std::wstring(L"a long file name.txt"),
       }) {
    SCOPED_TRACE(narrow(spelling));
    EXPECT_EQ(resolved(spelling), long_file_);
  }
}

// The final path as the system reports it, "\\?\" prefix included, must fit
// with its terminator before the prefix is removed: one unit short ends the
// process. A relative name keeps the input itself well within the buffer.
TEST_F(ExecutablePathTest, ResolveCapacityBoundary) {
  SetCurrentDirectoryW(spaced_dir_.c_str());
  const uint32_t reported = static_cast<uint32_t>(spaced_file_.size() + 4);
  EXPECT_EQ(resolved(L"f.txt", reported + 1), spaced_file_);
  EXPECT_EXIT(resolved(L"f.txt", reported), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(resolved(L"f.txt", 16), ::testing::ExitedWithCode(3), "");
}

TEST_F(ExecutablePathTest, ShortenReplacesOnlyTheDirectoryPart) {
  const std::wstring short_root = short_form(root_path_);
  const std::wstring short_long_dir = short_form(long_dir_);
  // Without real short names these cases would prove nothing.
  ASSERT_FALSE(short_root.empty());
  ASSERT_NE(short_long_dir, long_dir_);
  ASSERT_EQ(long_form(short_long_dir), long_dir_);

  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      // A long file name stays long.
      {long_file_, short_long_dir + L"\\a long file name.txt"},
      // The name is kept as it is, whether or not such a file exists.
      {long_dir_ + L"\\No Such Program.exe", short_long_dir + L"\\No Such Program.exe"},
      // A trailing backslash: an empty name after the shortened directory.
      {long_dir_ + L"\\", short_long_dir + L"\\"},
      // Only a backslash separates.
      {long_dir_ + L"/a long file name.txt", short_root + L"\\Long Directory Name/a long file name.txt"},
      // A directory that does not exist stays as it was.
      {root_path_ + L"\\No Such Directory\\a long file name.txt",
       root_path_ + L"\\No Such Directory\\a long file name.txt"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.path));
    EXPECT_EQ(shortened(c.path), c.expected);
  }
}

// Without any backslash the whole path is the directory part, and no
// backslash is added.
TEST_F(ExecutablePathTest, ShortenPathWithoutBackslash) {
  SetCurrentDirectoryW(root_path_.c_str());
  const std::wstring short_name = short_form(L"Long Directory Name");
  ASSERT_FALSE(short_name.empty());
  ASSERT_NE(short_name, L"Long Directory Name");
  EXPECT_EQ(shortened(L"Long Directory Name"), short_name);
  EXPECT_EQ(shortened(L"No Such Thing"), L"No Such Thing");
}

// The short form of "a b" is longer than "a b", so the result can outgrow a
// buffer that held the input: it must fit with its terminator.
TEST_F(ExecutablePathTest, ShortenCapacityBoundary) {
  SetCurrentDirectoryW(root_path_.c_str());
  const std::wstring input = L"a b\\f.txt";
  const std::wstring expected = short_form(L"a b") + L"\\f.txt";
  ASSERT_GT(expected.size(), input.size());
  EXPECT_EQ(shortened(input, expected.size() + 1), expected);
  EXPECT_EXIT(shortened(input, expected.size()), ::testing::ExitedWithCode(3), "");

  // The short form alone not fitting ends the process the same way.
  const std::wstring directory_only = short_form(L"a b");
  EXPECT_EQ(shortened(L"a b", directory_only.size() + 1), directory_only);
  EXPECT_EXIT(shortened(L"a b", directory_only.size()), ::testing::ExitedWithCode(3), "");
}

// The two operations in the order of role detection make two spellings of
// one executable compare equal.
TEST_F(ExecutablePathTest, ResolveThenShortenMakesSpellingsComparable) {
  auto comparable = [](const std::wstring& path) {
    std::vector<wchar_t> buffer(4097, 0);
    path.copy(buffer.data(), path.size());
    resolve_executable_path(buffer.data(), 4097);
    shorten_directory_part(buffer.data(), 4097);
    return std::wstring(buffer.data());
  };
  const std::wstring expected = comparable(long_file_);
  EXPECT_EQ(comparable(L"\\\\?\\" + long_file_), expected);
  EXPECT_EQ(comparable(short_form(long_dir_) + L"\\a long file name.txt"), expected);
  EXPECT_NE(expected, long_file_);
}

}  // namespace
