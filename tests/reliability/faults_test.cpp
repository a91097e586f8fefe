// Faults from outside, end to end under Wine: a full disk and a read-only
// disk under TEMP, an application that crashes, an owner killed mid-run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "batch.h"
#include "harness.h"
#include "wine_drive.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

class Faults : public e2e::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // Wine would otherwise start its debugger for the crashing application.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d", 1);
  }

  fs::path PackApp(const std::vector<e2e::Entry>& extra = {}) {
    e2e::PackOptions options;
    options.entry = "fault_app.dll";
    return PackTree(extra, options);
  }

  static e2e::RunOptions WithTemp(const std::string& temp) {
    e2e::RunOptions options;
    options.set_env = {{"TEMP", temp}, {"TMP", temp}};
    return options;
  }
};

std::string without_cr(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

TEST_F(Faults, FullDiskUnderTempEndsWithTheWriteFailureAndTheSystemText) {
  WineDrive drive(work_ / "small", "size=512k");
  if (!drive.ok()) GTEST_SKIP() << drive.why();
  // Incompressible, so that the packed executable stays small while the
  // unpacked file does not fit.
  fs::path exe = PackApp({{"fills/the/disk.bin", e2e::SeededBytes(11, 2 << 20)}});
  e2e::RunResult r = RunToEnd(exe, WithTemp(drive.root()));
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.out, "") << r;
  std::string err = without_cr(r.err);
  // ERROR_DISK_FULL where the system fails the write. Wine instead lets the
  // write that meets the end of the disk succeed with fewer bytes, and the
  // launcher reports such a short write as ERROR_WRITE_FAULT.
  const std::string full = "Error, couldn't unpack file to target path. ([Error 112] ";
  const std::string short_write = "Error, couldn't unpack file to target path. ([Error 29] ";
  size_t prefix = err.compare(0, full.size(), full) == 0 ? full.size()
                  : err.compare(0, short_write.size(), short_write) == 0 ? short_write.size()
                                                                         : 0;
  EXPECT_NE(prefix, 0u) << r;
  // The system's text for the code, then the closing parenthesis.
  EXPECT_GT(err.size(), prefix + 3) << r;
  EXPECT_EQ(err.substr(err.size() - 2), ")\n") << r;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << r;
  // A failure never removes what was unpacked: the application's DLL is
  // there whole, the file that did not fit in part.
  std::vector<fs::path> left;
  for (const auto& item : fs::directory_iterator(drive.mountpoint())) left.push_back(item.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::file_size(left[0] / "fault_app.dll"), fs::file_size(fault_app_path()));
  EXPECT_LT(fs::file_size(left[0] / "fills" / "the" / "disk.bin"), 2u << 20);
}

TEST_F(Faults, ReadOnlyTempEndsWithAClearMessageBeforeWritingAnything) {
  WineDrive drive(work_ / "readonly", "ro");
  if (!drive.ok()) GTEST_SKIP() << drive.why();
  fs::path exe = PackApp();
  e2e::RunResult r = RunToEnd(exe, WithTemp(drive.root()));
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.out, "") << r;
  std::string err = without_cr(r.err);
  // One line that names the run directory under TEMP and the system's reason.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << r;
  EXPECT_NE(err.find("Error, "), std::string::npos) << r;
  EXPECT_NE(err.find(drive.root() + "onefile_"), std::string::npos) << r;
  EXPECT_NE(err.find("[Error "), std::string::npos) << r;
  EXPECT_TRUE(fs::is_empty(drive.mountpoint()));
}

TEST_F(Faults, CrashingApplicationGivesItsStatusAndTheRunDirectoryIsRemoved) {
  fs::path exe = PackApp({{"data/kept.txt", "x"}});
  e2e::RunOptions options;
  options.args = {"--crash"};
  e2e::RunResult r = RunToEnd(exe, options);
  ASSERT_FALSE(r.timed_out) << r;
  // All 32 bits, as zrun reads them on the Windows side.
  EXPECT_EQ(r.exit_code, 0xC0000005u) << r;
  EXPECT_EQ(r.leftover, 0u) << r;
  EXPECT_TRUE(RunDirectories().empty());
}

// Killing the owner gives it no chance to clean up. This pins down what is
// left: the run directory with everything unpacked, and the child, which
// nothing ties to its owner, still running the application.
TEST_F(Faults, OwnerKilledFromOutsideLeavesTheRunDirectoryAndTheChild) {
  fs::path exe = PackApp({{"data/kept.txt", "kept"}});
  fs::path ready = work_ / "ready";
  e2e::RunOptions options;
  options.args = {"--ready=" + e2e::WindowsPath(ready), "--sleep-ms=60000"};
  auto run = Start(exe, options);
  ASSERT_TRUE(run->WaitForFile(ready, 60s)) << "the application never started";
  ASSERT_EQ(kill(run->ProgramUnixPid(), SIGKILL), 0);
  e2e::RunResult r = run->Finish();
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.leftover, 1u) << "the child should have outlived its killed owner: " << r;
  std::vector<fs::path> dirs = RunDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(e2e::ReadFile(dirs[0] / "data" / "kept.txt"), "kept");
  EXPECT_TRUE(fs::exists(dirs[0] / "fault_app.dll"));
}

}  // namespace
}  // namespace reliability
