#include "common/system_error.h"

#include <gtest/gtest.h>

#include <string>

#include "win_test_support.h"

namespace {

std::string reported(const char* message, uint32_t code) {
  ::testing::internal::CaptureStderr();
  report_system_error(message, code);
  return ::testing::internal::GetCapturedStderr();
}

TEST(ReportSystemErrorTest, MessageCodeAndSystemTextOnOneLine) {
  const std::string line = reported("Error, load DLL.", ERROR_FILE_NOT_FOUND);
  const std::string head = "Error, load DLL. ([Error 2] ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  ASSERT_GE(line.size(), head.size() + 2);
  EXPECT_EQ(line.substr(line.size() - 2), ")\n") << line;
  const std::string text = line.substr(head.size(), line.size() - head.size() - 2);
  EXPECT_FALSE(text.empty());
  // The system's trailing line break is gone; the only one is the final one.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << line;
}

TEST(ReportSystemErrorTest, CodeWithoutTextLeavesTheTextEmpty) {
  // Bit 29 marks an application-defined code: the system has no text for it.
  EXPECT_EQ(reported("Error, couldn't launch child", 0x20001234u),
            "Error, couldn't launch child ([Error 536875572] )\n");
}

}  // namespace
