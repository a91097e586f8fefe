// Writing one entry, with the write call replaced where the system cannot be
// made to misbehave on demand (short and failing writes).
#include <gtest/gtest.h>

#include <string>

#include "container_builder.h"
#include "launcher/launcher_state.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "payload/write_seam.h"
#include "win_test_support.h"

namespace {

using namespace zorvan_test;

// Takes at most half of what it is asked for, and reports success.
BOOL WINAPI half_writes(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
  // A request for 5 bytes writes 2; a request for 1 goes through whole, because halving it would
  // give 0 and the caller could make no progress.
  return WriteFile(file, data, size > 1 ? size / 2 : size, written, nullptr);
}

BOOL WINAPI writes_nothing(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  // Success with a count of zero: the caller can notice only by checking the count, as no error
  // code is set here.
  return TRUE;
}

BOOL WINAPI disk_full(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

class WriteEntry : public ::testing::Test {
 protected:
  // The order matters: run_directory is set before build_target_path, and the name is read before
  // the size, which leaves the reader at the data for write_entry. The container is a member so
  // that its bytes outlive this call.
  void SetUp() override {
    ASSERT_TRUE(directory_.valid());
    run_directory.assign(directory_.path().c_str());
    data_ = pattern(70000, 3);
    container_ = container(raw_frame(record_stream({{u"out.bin", data_}})));
    open_payload_region(container_.data(), container_.size());
    ASSERT_TRUE(read_entry_name());
    build_target_path();
    size_ = read_entry_size();
  }
  // The pointer is global, so a replacement left in place would reach later tests.
  void TearDown() override { unpack_write_file = WriteFile; }

  std::string written_content() {
    HANDLE file = CreateFileW((directory_.path() + L"\\out.bin").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
  }

  TemporaryDirectory directory_{L"write_entry"};
  Bytes data_;
  Bytes container_;
  uint64_t size_ = 0;
};

TEST_F(WriteEntry, ShortWritesAreCompletedNotTakenAsDone) {
  unpack_write_file = half_writes;
  write_entry(size_);
  EXPECT_EQ(written_content(), std::string(data_.begin(), data_.end()));
}

TEST_F(WriteEntry, AWriteThatTakesNothingIsAWriteFault) {
  // The statement runs in a child process, so the replaced pointer never reaches this one. The
  // fake sets no error, so 29 has to come from write_entry itself.
  EXPECT_EXIT(
      {
        unpack_write_file = writes_nothing;
        write_entry(size_);
      },
      ::testing::ExitedWithCode(2),
      "Error, couldn't unpack file to target path\\. \\(\\[Error 29\\] ");
}

// Here the code is the one disk_full sets, 112, and .+ also demands a non-empty system text.
TEST_F(WriteEntry, AFailedWriteReportsTheSystemsReason) {
  EXPECT_EXIT(
      {
        unpack_write_file = disk_full;
        write_entry(size_);
      },
      ::testing::ExitedWithCode(2),
      "Error, couldn't unpack file to target path\\. \\(\\[Error 112\\] .+\\)");
}

}  // namespace
