/*
 * Packs test trees or raw payloads into executables, runs them under Wine through zrun and gathers
 * their output, exit code and files. The fixture gives each test a work directory, where its
 * packing methods write the input, call the packer and return the executable's path. Starting that
 * path creates a run object, which spawns zrun; Finish waits for it, then reads the files that the
 * run left in its own directory. zrun gets a time limit and the host polls against a later
 * deadline. A tag in the environment lets a run find its processes again and kill them.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A variable that is set but empty counts as unset and gives the fallback.
fs::path from_env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return fs::path(v != nullptr && *v != 0 ? v : fallback);
}

// Polls |pid| until it ends or |deadline|; returns the wait status, or
// nullopt on time-out (the process is then still running).
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // The process is asked before the clock, so one that has already ended is reported even when
    // the deadline has passed. The status is raw: callers must take it apart with WIFEXITED and
    // WEXITSTATUS.
    if (r == pid) return status;
    if (r < 0) throw std::runtime_error("waitpid failed");
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// Gives an empty string if the process has gone or its file may not be read. Callers rely on that,
// since processes can end while they look through /proc.
std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned long long start_time(pid_t pid) {
  // Field 22 of stat, counted after the command name's closing parenthesis.
  std::string stat = proc_file(pid, "stat");
  // The command name may itself hold spaces and parentheses, so the search runs from the end. Two
  // characters further on, field 3 begins.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return ~0ull;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  // The largest value sorts last, so a process that vanished is not taken for the earliest one.
  return ~0ull;
}

// Undoes the escapes of a probe text. In a\x41 the x stands at index 2 of 5 characters, so both
// digits are there and the result is aA. A backslash at the very end is kept, and an escape not
// listed here gives the character itself, which also turns a doubled backslash into one.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

}  // namespace

// Starts |argv| with the given standard streams in a process group of its
// own. |env| entries are added to the inherited environment.
pid_t spawn_process(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
            const std::vector<std::pair<std::string, std::string>>& env) {
  // The pointers borrow the strings in |argv|, which stays alive across the fork. execv does not
  // change them, so casting away const does no harm, and it needs the null at the end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Parent and child both set the group, so it is in place whichever of them runs first.
    setpgid(0, 0);
    int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child must leave through _exit: returning or throwing would run a second copy of the
    // test program. The caller sees 126 when a stream could not be opened and 127 when execv
    // failed.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

fs::path PackerPath() { return from_env_or("ZORVAN_E2E_PACKER", ZORVAN_E2E_PACKER); }
fs::path ZrunPath() { return from_env_or("ZORVAN_E2E_ZRUN", ZORVAN_E2E_ZRUN); }
fs::path AppPath(const std::string& dll) {
  return from_env_or("ZORVAN_E2E_APPS", ZORVAN_E2E_APPS) / dll;
}

std::string WindowsPath(const fs::path& host) {
  std::string p = fs::absolute(host).lexically_normal().string();
  std::replace(p.begin(), p.end(), '/', '\\');
  return "Z:" + p;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) {
  // A bare file name has no parent, so there is nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string SeededBytes(uint64_t seed, size_t size) {
  std::string out(size, '\0');
  // Xorshift never leaves a state of zero, so the 1 is added to give seed 0 a usable start. The
  // size does not enter the state: a shorter result is a prefix of a longer one with the same
  // seed.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state >> 24);
  }
  return out;
}

Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot s;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(item.path(), root).generic_string();
    // Empty directories are recorded as well. Whatever is not a directory is read whole into
    // memory.
    if (item.is_directory()) s.directories.insert(rel);
    else s.files[rel] = ReadFile(item.path());
  }
  return s;
}

Snapshot ExpectedSnapshot(const std::vector<Entry>& entries) {
  Snapshot s;
  for (const Entry& e : entries) {
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    s.files[name] = e.data;
    // Each slash ends one implied directory: a/b/c.txt adds "a", then "a/b".
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      s.directories.insert(name.substr(0, slash));
    }
  }
  return s;
}

std::string Describe(const Snapshot& snapshot) {
  std::string out;
  for (const auto& d : snapshot.directories) out += "  dir  " + d + "\n";
  for (const auto& [name, data] : snapshot.files) {
    out += "  file " + name + " (" + std::to_string(data.size()) + " bytes)\n";
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << (r.timed_out ? "timed out" : "exit " + std::to_string(r.exit_code))
     << ", leftover " << r.leftover << "\n--- stdout ---\n" << r.out << "--- stderr ---\n" << r.err;
  return os;
}

// ---------------------------------------------------------------------------
// LauncherRun

LauncherRun::LauncherRun(const fs::path& exe, const RunOptions& options, const fs::path& run_dir,
         const fs::path& default_temp)
    : tag_(run_dir.string()), exe_windows_(WindowsPath(exe)), dir_(run_dir) {
  fs::create_directories(dir_);
  std::string temp = WindowsPath(options.temp.value_or(default_temp));
  // The order matters: zrun's own options come first, then "--", then the executable and its
  // arguments, so that an argument that looks like an option still reaches the program.
  std::vector<std::string> argv = {ZORVAN_E2E_WINE_RUN, ZrunPath().string(),
                                   "--set", "TEMP=" + temp, "--set", "TMP=" + temp};
  for (const auto& [name, value] : options.set_env) {
    argv.insert(argv.end(), {"--set", name + "=" + value});
  }
  for (const auto& name : options.unset_env) argv.insert(argv.end(), {"--unset", name});
  for (const auto& name : options.set_to_zrun_pid) {
    argv.insert(argv.end(), {"--set-own-pid", name});
  }
  // Every run gets a current directory with a canary in it: a launcher that
  // deletes the wrong files shows here, and cannot eat the build tree.
  cwd_ = options.cwd.value_or(dir_ / "cwd");
  fs::create_directories(cwd_);
  WriteFile(cwd_ / "canary", "canary");
  argv.insert(argv.end(), {"--cwd", WindowsPath(cwd_)});
  if (options.argv0) argv.insert(argv.end(), {"--argv0", *options.argv0});
  if (options.raw_args) argv.insert(argv.end(), {"--raw-args", *options.raw_args});
  argv.insert(argv.end(), {"--timeout-ms", std::to_string(options.timeout.count()),
                           "--result", WindowsPath(dir_ / "result"),
                           "--pid-file", WindowsPath(dir_ / "pid"), "--", exe_windows_});
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // zrun's own bound plus room for Wine to start and for zrun to end the tree.
  deadline_ = Clock::now() + options.timeout + 30s;
  // Spawning comes last: if an earlier step throws, the destructor does not run, but no process
  // exists yet either. zrun's output files lie in the run's directory, where Finish reads them.
  pid_ = spawn_process(argv, dir_ / "stdout", dir_ / "stderr",
               {{"ZORVAN_E2E_TAG", tag_}, {"LC_ALL", "C.UTF-8"}});
}

LauncherRun::~LauncherRun() {
  // Covers a run that is dropped before Finish, for example when a test fails halfway.
  if (!finished_) KillEverything();
}

bool LauncherRun::Ended() {
  if (finished_) return true;
  int status = 0;
  // A successful waitpid reaps the process, and its status cannot be fetched again. It is
  // therefore stored for Finish, and finished_ prevents a second wait.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    finished_ = true;
    zrun_status_ = status;
  }
  return finished_;
}

bool LauncherRun::WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
  auto until = std::min(deadline_, Clock::now() + limit);
  for (;;) {
    if (fs::exists(path)) return true;
    // Looks once more before giving up, because the file may have appeared between the first check
    // and the end of the run.
    if (Ended() || Clock::now() >= until) return fs::exists(path);
    std::this_thread::sleep_for(5ms);
  }
}

RunResult LauncherRun::Finish() {
  if (!finished_) {
    std::optional<int> status = wait_until(pid_, deadline_);
    // The processes are killed before the output is read, and the exception carries that output
    // since no result will be returned.
    if (!status) {
      KillEverything();
      throw std::runtime_error("the run hung past every time bound and was killed; stdout:\n" +
                               ReadFile(dir_ / "stdout") + "stderr:\n" + ReadFile(dir_ / "stderr"));
    }
    finished_ = true;
    zrun_status_ = *status;
  }
  RunResult r;
  r.out = ReadFile(dir_ / "stdout");
  r.err = ReadFile(dir_ / "stderr");
  // -1 stands for death by a signal, which the next check reports as a failure of zrun.
  int code = WIFEXITED(zrun_status_) ? WEXITSTATUS(zrun_status_) : -1;
  if (code != 0 && code != 124) {
    throw std::runtime_error("zrun failed (status " + std::to_string(code) + "):\n" + r.err);
  }
  std::istringstream result(ReadFile(dir_ / "result"));
  std::string word;
  result >> word;
  if (word == "timeout") {
    r.timed_out = true;
  } else if (word == "exit") {
    std::string leftover;
    // Reads a line such as "exit 2 leftover 0": the code, a word that is dropped, then the number
    // of processes still running.
    result >> r.exit_code >> leftover >> r.leftover;
  } else {
    throw std::runtime_error("unreadable zrun result: " + word);
  }
  // The pid file is optional; without it windows_pid stays 0.
  if (fs::exists(dir_ / "pid")) r.windows_pid = std::stoul(ReadFile(dir_ / "pid"));
  // A non-fatal check, so the result is still returned and the processes below are still killed.
  EXPECT_TRUE(fs::exists(cwd_ / "canary"))
      << "the run deleted files in its current directory " << cwd_;
  // zrun's job has ended the program's tree; a survivor would be a fault
  // in the test bed, and must not outlive the test.
  KillEverything();
  return r;
}

std::vector<pid_t> LauncherRun::TaggedProcesses() {
  // Only processes of this run: those that carry its tag and run zrun or the
  // executable. Wine's own services can inherit the tag too, and are shared.
  std::vector<pid_t> found;
  std::string needle = "ZORVAN_E2E_TAG=" + tag_;
  // Entries in environ end with a zero byte. With it in the needle, the tag of run1 does not match
  // that of run10.
  needle.push_back('\0');
  std::string zrun = ZrunPath().string();
  for (const auto& item : fs::directory_iterator("/proc")) {
    std::string name = item.path().filename().string();
    // Only the directories of /proc named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::string environ = proc_file(pid, "environ");
    if (environ.find(needle) == std::string::npos) continue;
    std::string cmdline = proc_file(pid, "cmdline");
    auto starts_with = [&](const std::string& prefix) {
      // The path must be followed by a space, a zero byte or nothing, so that a longer path with
      // the same beginning does not match.
      return cmdline.compare(0, prefix.size(), prefix) == 0 &&
             (cmdline.size() == prefix.size() || cmdline[prefix.size()] == ' ' ||
              cmdline[prefix.size()] == '\0');
    };
    if (starts_with(exe_windows_) || starts_with(zrun)) found.push_back(pid);
  }
  return found;
}

pid_t LauncherRun::ProgramUnixPid() {
  std::vector<std::pair<unsigned long long, pid_t>> candidates;
  for (pid_t pid : TaggedProcesses()) {
    // Leaves out zrun, which TaggedProcesses also returns.
    if (proc_file(pid, "cmdline").compare(0, exe_windows_.size(), exe_windows_) == 0) {
      candidates.emplace_back(start_time(pid), pid);
    }
  }
  if (candidates.empty()) throw std::runtime_error("no process of " + exe_windows_ + " is running");
  // Pairs compare by start time first and by pid only on a tie, so the launcher's first process
  // wins over children started later from the same executable.
  return std::min_element(candidates.begin(), candidates.end())->second;
}

void LauncherRun::KillEverything() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    // SIGKILL cannot be ignored, so this wait ends, and it keeps a zombie from staying behind.
    waitpid(pid_, nullptr, 0);
    finished_ = true;
  }
  // Runs even when zrun has ended, as processes it started may outlive it.
  for (pid_t pid : TaggedProcesses()) kill(pid, SIGKILL);
}

// ---------------------------------------------------------------------------
// LauncherTest

void LauncherTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterised tests contain slashes, which would make nested directories:
  // Payloads/DamagedPayloadTest becomes Payloads_DamagedPayloadTest.
  std::replace(name.begin(), name.end(), '/', '_');
  // The process id keeps two runs of the suite in one tree (two developers,
  // or ctest and a test run by hand) out of each other's way.
  work_ = fs::path(ZORVAN_E2E_WORK) / (name + "." + std::to_string(getpid()));
  // Process ids are reused, so a directory kept from an earlier failure may have this very name.
  fs::remove_all(work_);
  temp_ = work_ / "temp";
  fs::create_directories(temp_);
}

void LauncherTest::TearDown() {
  // Kept after a failure, for a look at what the launcher left.
  if (!HasFailure()) fs::remove_all(work_);
}

std::pair<int, std::string> LauncherTest::RunPacker(const std::vector<std::string>& args) {
  // Raises the counter that PackTree and PackRaw read beforehand as packs_ + 1, so pack1.err,
  // tree1 and app1.exe belong together. Calling the packer before they have taken their number
  // would break the match.
  fs::path log = work_ / ("pack" + std::to_string(++packs_));
  std::vector<std::string> argv = {PackerPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn_process(argv, log.string() + ".out", log.string() + ".err", {});
  std::optional<int> status = wait_until(pid, Clock::now() + 300s);
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("the packer hung");
  }
  // A packer ended by a signal gives -1, which callers treat like any other failure.
  int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return {code, ReadFile(log.string() + ".err")};
}

fs::path LauncherTest::PackTree(const std::vector<Entry>& entries, const PackOptions& options) {
  int n = packs_ + 1;
  fs::path root = work_ / ("tree" + std::to_string(n));
  fs::create_directories(root);
  bool has_entry = false;
  for (const Entry& e : entries) {
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Compared after the separators are changed, so |options.entry| must be written with forward
    // slashes to match an entry in a subfolder.
    if (name == options.entry) has_entry = true;
    WriteFile(root / name, e.data);
  }
  // Copies the stock DLL only if the test did not supply its own; copy_file would throw on an
  // existing target.
  if (!has_entry) fs::copy_file(AppPath(options.entry), root / options.entry);
  fs::path exe = work_ / ("app" + std::to_string(n) + ".exe");
  std::vector<std::string> args = {"build", "--root", root.string(), "--entry", options.entry,
                                   "-o", exe.string()};
  if (options.console) args.push_back("--console");
  if (options.level) args.insert(args.end(), {"--level", std::to_string(*options.level)});
  auto [code, err] = RunPacker(args);
  if (code != 0) throw std::runtime_error("zorvan-pack failed (" + std::to_string(code) + "): " + err);
  return exe;
}

fs::path LauncherTest::PackRaw(const std::string& container, bool console) {
  int n = packs_ + 1;
  fs::path payload = work_ / ("payload" + std::to_string(n) + ".bin");
  WriteFile(payload, container);
  fs::path exe = work_ / ("raw" + std::to_string(n) + ".exe");
  std::vector<std::string> args = {"build", "--raw-payload", payload.string(), "-o", exe.string()};
  if (console) args.push_back("--console");
  auto [code, err] = RunPacker(args);
  if (code != 0) throw std::runtime_error("zorvan-pack --raw-payload failed: " + err);
  return exe;
}

std::unique_ptr<LauncherRun> LauncherTest::Start(const fs::path& exe, const RunOptions& options) {
  // Each run has its own directory, but without options.temp all runs of a test share temp_, so
  // their run directories add up there.
  return std::make_unique<LauncherRun>(exe, options, work_ / ("run" + std::to_string(++runs_)), temp_);
}

RunResult LauncherTest::RunToEnd(const fs::path& exe, const RunOptions& options) {
  // The temporary run object lives until Finish has returned or thrown, so its destructor still
  // cleans up after an exception.
  return Start(exe, options)->Finish();
}

std::vector<fs::path> LauncherTest::RunDirectories() {
  std::vector<fs::path> found;
  for (const auto& item : fs::directory_iterator(temp_)) {
    // rfind with position 0 tests only the start of the name. Runs given another temp folder are
    // not seen here.
    if (item.path().filename().string().rfind("onefile_", 0) == 0) found.push_back(item.path());
  }
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// ---------------------------------------------------------------------------
// probe.dll's report

std::vector<ProbeReport> ParseProbe(const std::string& out) {
  std::vector<ProbeReport> reports;
  std::istringstream lines(out);
  std::string line;
  ProbeReport* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.rfind("begin pid=", 0) == 0) {
      reports.emplace_back();
      // The pointer is taken again after each emplace_back, because growing the vector may move
      // the earlier reports.
      current = &reports.back();
      current->pid = std::stoul(line.substr(10));
    } else if (current == nullptr) {
      continue;  // not part of a report
    } else if (line == "end") {
      current = nullptr;
    } else if (line.rfind("argv[", 0) == 0) {
      size_t eq = line.find("]=");
      if (eq == std::string::npos) throw std::runtime_error("bad probe line: " + line);
      // The index in the brackets is not read: arguments are stored in the order of their lines.
      current->argv.push_back(unescape(line.substr(eq + 2)));
    } else if (line.rfind("dll=", 0) == 0) {
      current->dll = unescape(line.substr(4));
    } else if (line.rfind("env ", 0) == 0) {
      std::string rest = line.substr(4);
      size_t eq = rest.find('=');
      size_t sp = rest.find(' ');
      // The first separator decides. "env A= unset" has its equals sign before the space and gives
      // the value " unset", while "env A unset" has no equals sign and gives nullopt.
      if (eq != std::string::npos && (sp == std::string::npos || eq < sp)) {
        current->env[rest.substr(0, eq)] = unescape(rest.substr(eq + 1));
      } else if (sp != std::string::npos && rest.substr(sp) == " unset") {
        current->env[rest.substr(0, sp)] = std::nullopt;
      } else {
        throw std::runtime_error("bad probe line: " + line);
      }
    } else if (line.rfind("argc=", 0) != 0) {
      throw std::runtime_error("bad probe line: " + line);
    }
  }
  // Output that stops inside a report, as when the probe dies midway, is refused instead of
  // returned half filled.
  if (current != nullptr) throw std::runtime_error("probe report without its end line");
  return reports;
}

}  // namespace e2e
