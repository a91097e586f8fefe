// The end-to-end harness: packs trees into executables, runs them under Wine
// through zrun (the Windows-side parent, tests/tools/zrun.cpp) with a TEMP of
// the test's own, and reads back output, the full exit code and the files on
// disk.
//
// Every run has a hard time bound on the host as well as zrun's own bound
// inside Wine; a run that outlives both is killed, with everything it
// started, and reported as a failure. Nothing here ever waits unbounded.
//
// Infrastructure failures (the packer refuses, Wine cannot start, a hang)
// throw std::runtime_error, which GoogleTest reports as a failed test.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "payload_builder.h"

namespace e2e {

namespace fs = std::filesystem;

// Starts |argv| with standard input on /dev/null and standard output and
// error in the files |out| and |err|, in a process group of its own (so that
// a kill reaches the whole tree). |env| entries are added to the inherited
// environment.
pid_t spawn_process(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
                    const std::vector<std::pair<std::string, std::string>>& env);

// Status of an abnormal termination as the launcher ends (the C runtime's
// abort status on Windows).
constexpr uint32_t kAbnormalTermination = 3;

// Where the test bed's pieces are; set by CMake, overridable by environment.
fs::path PackerPath();        // out/bin/zorvan-pack
fs::path ZrunPath();          // zrun.exe from the cross build
fs::path AppPath(const std::string& dll);  // a test DLL from tests/apps

// "Z:\..." for a host path: Wine maps drive Z: to the Unix root.
std::string WindowsPath(const fs::path& host);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& data);

// Deterministic filler: |size| bytes from a seeded xorshift generator.
std::string SeededBytes(uint64_t seed, size_t size);

// The files and directories below a root, with '/' separators, UTF-8.
struct Snapshot {
  std::map<std::string, std::string> files;  // relative path -> content
  std::set<std::string> directories;         // relative paths
};
Snapshot TakeSnapshot(const fs::path& root);
// What unpacking |entries| must give: each file, and every directory that a
// name implies. A later entry of the same name replaces an earlier one.
Snapshot ExpectedSnapshot(const std::vector<Entry>& entries);
// Names only, for failure messages that would otherwise print megabytes.
std::string Describe(const Snapshot& snapshot);

struct RunOptions {
  std::vector<std::string> args;            // UTF-8, quoted by zrun
  std::optional<std::string> raw_args;      // the rest of the command line, verbatim
  std::vector<std::pair<std::string, std::string>> set_env;  // set inside Wine
  std::vector<std::string> unset_env;
  std::vector<std::string> set_to_zrun_pid;  // variables set to zrun's own process id
  std::optional<std::string> argv0;         // first command-line element
  std::optional<fs::path> cwd;             // default: a fresh folder of the run
  std::optional<fs::path> temp;             // TEMP and TMP; default: the test's temp dir
  std::chrono::milliseconds timeout{60000}; // zrun's bound inside Wine
};

struct RunResult {
  bool timed_out = false;
  uint32_t exit_code = 0;
  uint32_t leftover = 0;  // processes still running after the program ended
  std::string out, err;
  uint32_t windows_pid = 0;  // of the program zrun started (the owner)
};
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// One run of a packed executable in progress.
class LauncherRun {
 public:
  LauncherRun(const fs::path& exe, const RunOptions& options, const fs::path& run_dir,
      const fs::path& default_temp);
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  // Waits until |path| exists. False if the run ended first or |limit| passed.
  bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit);
  // True once zrun has written its result.
  bool Ended();
  // Waits for the end (bounded) and returns what happened.
  RunResult Finish();
  // The Unix pid of the program that zrun started: the earliest process of
  // this run whose command line starts with the executable's path.
  pid_t ProgramUnixPid();

 private:
  void KillEverything();
  std::vector<pid_t> TaggedProcesses();

  std::string tag_;
  std::string exe_windows_;
  fs::path dir_;
  fs::path cwd_;
  pid_t pid_ = -1;
  int zrun_status_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool finished_ = false;
};

struct PackOptions {
  std::string entry = "probe.dll";
  bool console = false;
  std::optional<int> level;
};

// A fresh work directory per test, below the build tree, with a temp folder
// that every run gets as its TEMP and TMP.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes |entries| as a tree (with probe.dll added unless present), packs
  // it with the packer and returns the executable's path.
  fs::path PackTree(const std::vector<Entry>& entries, const PackOptions& options = {});
  // Runs the packer on an existing root; returns exit status and stderr.
  std::pair<int, std::string> RunPacker(const std::vector<std::string>& args);
  // Embeds |container| unchanged with --raw-payload.
  fs::path PackRaw(const std::string& container, bool console = false);

  std::unique_ptr<LauncherRun> Start(const fs::path& exe, const RunOptions& options = {});
  RunResult RunToEnd(const fs::path& exe, const RunOptions& options = {});

  // Run directories ("onefile_*") in the test's temp folder.
  std::vector<fs::path> RunDirectories();

  fs::path work_;
  fs::path temp_;
  int packs_ = 0;
  int runs_ = 0;
};

// The lines of probe.dll's report, parsed. probe.dll escapes its texts;
// these are the unescaped values.
struct ProbeReport {
  uint32_t pid = 0;
  std::vector<std::string> argv;
  std::string dll;
  std::map<std::string, std::optional<std::string>> env;  // unset -> nullopt
};
// Every block in |out|, in order. Throws if a block is malformed.
std::vector<ProbeReport> ParseProbe(const std::string& out);

}  // namespace e2e
