// zbatch: the Windows-side parent of a batch of runs, for the tests that run
// hundreds of executables (damaged payloads) or many at once (load). One Wine
// start for the whole batch instead of one per run.
//
// Usage: zbatch JOBS RESULTS PARALLEL TIMEOUT_MS
//
// JOBS is UTF-8 text, one run per line, fields separated by tabs:
//   id  program  temp  cwd  stdout-file  stderr-file  [command-line tail]
// Each run gets TEMP and TMP set to |temp| (Wine would otherwise fill them
// from its registry), |cwd| as working directory, and its standard output and
// error in the two files. Up to PARALLEL runs (at most 64) go at once; all
// runs start as fast as the slots allow, so PARALLEL equal to the number of
// runs starts them all together.
//
// RESULTS gets one line per run, in the order runs end:
//   id  exit <code as unsigned decimal>  leftover <n>  ms <elapsed>
//   id  timeout
// "leftover" counts processes that the run started and that still ran 3 s
// after it ended (they are then ended). A run past TIMEOUT_MS is ended with
// everything it started. The last line is "batch_ms <n>": the wall time from
// the first start to the last end. zbatch exits 0 unless it failed itself
// (then 125 and a line on stderr).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, DWORD error) {
  std::fprintf(stderr, "zbatch: %s (error %lu)\n", what, error);
  std::fflush(stderr);
  ExitProcess(125);
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

struct Job {
  std::wstring id, program, temp, cwd, out, err, tail;
};

struct Running {
  size_t job;
  HANDLE process;
  HANDLE group;  // job object holding everything the run started
  ULONGLONG started;
};

std::vector<Job> read_jobs(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot open the job list", GetLastError());
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(h);
  std::vector<Job> jobs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (int i = 0; i < 6; ++i) {
      size_t tab = line.find('\t', start);
      if (tab == std::string::npos) tab = line.size();
      fields.push_back(widen(line.substr(start, tab - start)));
      start = tab < line.size() ? tab + 1 : tab;
    }
    jobs.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                    widen(line.substr(start))});
  }
  return jobs;
}

// The parent's environment with TEMP and TMP replaced: a sorted block, as
// CreateProcessW expects it.
std::vector<wchar_t> environment_with_temp(const std::wstring& temp) {
  std::vector<std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
    std::wstring var = p;
    std::wstring upper = var.substr(0, 5);
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    if (upper.rfind(L"TEMP=", 0) == 0 || upper.rfind(L"TMP=", 0) == 0) continue;
    vars.push_back(var);
  }
  FreeEnvironmentStringsW(block);
  vars.push_back(L"TEMP=" + temp);
  vars.push_back(L"TMP=" + temp);
  std::vector<wchar_t> out;
  for (const std::wstring& v : vars) {
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

HANDLE open_output(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot create an output file", GetLastError());
  return h;
}

Running start(size_t index, const Job& job) {
  HANDLE group = CreateJobObjectW(nullptr, nullptr);
  if (group == nullptr) fail("cannot create a job object", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(group, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = open_output(job.out);
  HANDLE err = open_output(job.err);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command = L"\"" + job.program + L"\"";
  if (!job.tail.empty()) command += L" " + job.tail;
  std::vector<wchar_t> writable(command.begin(), command.end());
  writable.push_back(0);
  std::vector<wchar_t> environment = environment_with_temp(job.temp);
  PROCESS_INFORMATION process = {};
  ULONGLONG started = GetTickCount64();
  BOOL ok = FALSE;
  DWORD error = 0;
  // Under heavy load Wine now and then fails a start with ERROR_INTERNAL_ERROR
  // before the program has run at all; such a start is tried again.
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = GetTickCount64();
    ok = CreateProcessW(job.program.c_str(), writable.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        job.cwd.empty() ? nullptr : job.cwd.c_str(), &startup, &process);
    error = GetLastError();
  }
  // Closed before the next run starts, so no run inherits another's files.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!ok) fail(("cannot start " + narrow(job.program)).c_str(), error);
  AssignProcessToJobObject(group, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return {index, process.hProcess, group, started};
}

std::string finish(const Running& run, const Job& job, bool timed_out) {
  std::string id = narrow(job.id);
  if (timed_out) {
    TerminateJobObject(run.group, 0xDEAD0124u);
    WaitForSingleObject(run.process, 10000);
    CloseHandle(run.process);
    CloseHandle(run.group);
    return id + "\ttimeout\n";
  }
  ULONGLONG elapsed = GetTickCount64() - run.started;
  DWORD code = 0;
  if (!GetExitCodeProcess(run.process, &code)) fail("cannot read an exit code", GetLastError());
  DWORD leftover = 0;
  for (DWORD slept = 0;; slept += 20) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    QueryInformationJobObject(run.group, JobObjectBasicAccountingInformation, &accounting,
                              sizeof accounting, nullptr);
    leftover = accounting.ActiveProcesses;
    if (leftover == 0 || slept >= 3000) break;
    Sleep(20);
  }
  if (leftover != 0) TerminateJobObject(run.group, 0xDEAD0125u);
  CloseHandle(run.process);
  CloseHandle(run.group);
  return id + "\texit " + std::to_string(code) + "\tleftover " + std::to_string(leftover) +
         "\tms " + std::to_string(elapsed) + "\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zbatch JOBS RESULTS PARALLEL TIMEOUT_MS\n");
    return 125;
  }
  std::vector<Job> jobs = read_jobs(argv[1]);
  size_t parallel = wcstoul(argv[3], nullptr, 10);
  if (parallel < 1) parallel = 1;
  if (parallel > MAXIMUM_WAIT_OBJECTS) parallel = MAXIMUM_WAIT_OBJECTS;
  ULONGLONG timeout = wcstoul(argv[4], nullptr, 10);

  std::string results;
  std::vector<Running> running;
  size_t next = 0;
  ULONGLONG batch_start = GetTickCount64();
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < parallel) {
      running.push_back(start(next, jobs[next]));
      ++next;
    }
    std::vector<HANDLE> handles;
    ULONGLONG now = GetTickCount64();
    ULONGLONG wait = timeout;
    for (const Running& r : running) {
      handles.push_back(r.process);
      ULONGLONG left = r.started + timeout > now ? r.started + timeout - now : 0;
      if (left < wait) wait = left;
    }
    DWORD w = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                     static_cast<DWORD>(wait));
    if (w == WAIT_FAILED) fail("WaitForMultipleObjects failed", GetLastError());
    now = GetTickCount64();
    for (size_t i = 0; i < running.size();) {
      bool ended = WaitForSingleObject(running[i].process, 0) == WAIT_OBJECT_0;
      bool late = now >= running[i].started + timeout;
      if (ended || late) {
        results += finish(running[i], jobs[running[i].job], !ended);
        running.erase(running.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  results += "batch_ms " + std::to_string(GetTickCount64() - batch_start) + "\n";

  std::wstring tmp = std::wstring(argv[2]) + L".part";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot write the results", GetLastError());
  DWORD written = 0;
  WriteFile(h, results.data(), static_cast<DWORD>(results.size()), &written, nullptr);
  CloseHandle(h);
  if (!MoveFileExW(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING)) {
    fail("cannot rename the results", GetLastError());
  }
  return 0;
}
