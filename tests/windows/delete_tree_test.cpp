/*
 * Runs delete_tree on real files and folders and checks what is gone and what must remain. The
 * fixture makes a folder to delete and, beside it, a current directory holding a canary file,
 * which TearDown expects to find untouched after every test. Helpers reach the disk through
 * long-form paths, while delete_tree is handed plain ones.
 */
#include "launcher/delete_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "win_test_support.h"

namespace {

using zorvan_test::TemporaryDirectory;

// The prefix lifts the MAX_PATH limit but also turns off path normalisation, so the path must be
// absolute and use backslashes.
std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

bool exists(const std::wstring& path) {
  return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// CREATE_NEW fails on an existing file, so a leftover is reported and not reused. A read-only
// attribute given here does not stop the write through this same handle.
bool make_file(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, "data", 4, &written, nullptr);
  CloseHandle(file);
  return true;
}

class DeleteTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.valid());
    // A canary in the current directory: a delete that loses its path must
    // never fall back to working on "*" there.
    cwd_ = scratch_.path() + L"\\cwd";
    ASSERT_TRUE(CreateDirectoryW(cwd_.c_str(), nullptr));
    ASSERT_TRUE(make_file(cwd_ + L"\\canary"));
    GetCurrentDirectoryW(MAX_PATH, saved_cwd_);
    ASSERT_TRUE(SetCurrentDirectoryW(cwd_.c_str()));
    root_ = scratch_.path() + L"\\run";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override {
    // Windows does not remove a process's current directory, so it is left before scratch_ is
    // destroyed.
    SetCurrentDirectoryW(saved_cwd_);
    EXPECT_TRUE(exists(cwd_ + L"\\canary")) << "the current directory lost a file";
  }

  TemporaryDirectory scratch_{L"delete_tree"};
  std::wstring cwd_;
  std::wstring root_;
  wchar_t saved_cwd_[MAX_PATH] = {};
};

TEST_F(DeleteTree, RemovesATreeDeeperThanMaxPath) {
  std::wstring level = root_;
  for (int i = 0; i < 12; ++i) {
    // Each level adds 41 units, a backslash and 40 letters, so twelve add 492 to the length of
    // root_.
    level += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(long_form(level).c_str(), nullptr)) << level.size();
    ASSERT_TRUE(make_file(level + L"\\file.txt"));
  }
  ASSERT_GT(level.size(), 500u);
  delete_tree(root_.c_str());
  EXPECT_FALSE(exists(root_));
}

TEST_F(DeleteTree, RemovesReadOnlyFilesAndFolders) {
  ASSERT_TRUE(CreateDirectoryW((root_ + L"\\ro").c_str(), nullptr));
  ASSERT_TRUE(make_file(root_ + L"\\ro\\locked.txt", FILE_ATTRIBUTE_READONLY));
  // DeleteFileW and RemoveDirectoryW refuse read-only items, so both a file and a folder carry the
  // attribute.
  ASSERT_TRUE(SetFileAttributesW((root_ + L"\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
  delete_tree(root_.c_str());
  EXPECT_FALSE(exists(root_));
}

TEST_F(DeleteTree, RemovesLinksButNotWhatTheyPointAt) {
  std::wstring outside = scratch_.path() + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(make_file(outside + L"\\keep.txt"));
  std::wstring link = root_ + L"\\link";
  if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "this system makes no directory links (error " << GetLastError() << ")";
  }
  delete_tree(root_.c_str());
  EXPECT_FALSE(exists(root_));
  // Following the link instead of removing it would have deleted this file.
  EXPECT_TRUE(exists(outside + L"\\keep.txt"));
}

TEST_F(DeleteTree, SinglePathsAndMissingOnes) {
  std::wstring file = scratch_.path() + L"\\plain";
  ASSERT_TRUE(make_file(file));
  delete_tree(file.c_str());
  EXPECT_FALSE(exists(file));

  delete_tree((scratch_.path() + L"\\missing").c_str());  // nothing to do, nothing touched
  EXPECT_TRUE(exists(root_));
}

}  // namespace
