// zrun: the Windows-side parent of every end-to-end run.
//
// Wine fills TEMP and TMP from its registry whatever the Unix environment
// says, and a Unix parent sees only the low 8 bits of an exit code. So tests
// start programs through this helper, which runs inside Wine, prepares the
// environment, starts the program with the standard handles inherited, waits
// with a time bound and writes the full 32-bit result to a file of its own,
// never into the program's output.
//
// Usage: zrun [options] [--] PROGRAM [ARGS...]
//   --set NAME=VALUE   set a variable for the program (repeatable)
//   --unset NAME       remove a variable (repeatable)
//   --set-own-pid NAME set a variable to zrun's own process id (a live
//                      process of another executable)
//   --cwd DIR          working directory of the program
//   --argv0 TEXT       first element of the command line (default: PROGRAM)
//   --raw-args TEXT    the rest of the command line, verbatim, instead of
//                      quoting ARGS (for tests of the program's own splitting)
//   --timeout-ms N     time bound, default 60000
//   --result FILE      where the outcome goes (see below)
//   --pid-file FILE    gets the program's process id once it has started
//   --grace-ms N       how long processes left behind may take to end after
//                      the program has ended, default 3000
//
// The result file holds "exit <code>" with the exit code as an unsigned
// decimal, then "leftover <n>": how many processes that the program started
// were still running a grace period after it ended (they are then killed). On
// time-out it holds "timeout" alone, and the program with everything it
// started has been terminated. The file is written only after the end,
// through a temporary name, so a reader never sees half of it.
//
// zrun's own exit code: 0 when the program ran to its end, 124 on time-out,
// 125 when zrun itself failed (usage, start failure; a line on stderr).
// Without --result, zrun exits with the program's exit code instead of 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kTimedOut = 124;
constexpr int kZrunFailed = 125;

[[noreturn]] void fail(const wchar_t* what, const std::wstring& detail, DWORD error = 0) {
  if (error != 0) {
    fwprintf(stderr, L"zrun: %ls %ls (error %lu)\n", what, detail.c_str(), error);
  } else {
    fwprintf(stderr, L"zrun: %ls %ls\n", what, detail.c_str());
  }
  fflush(stderr);
  ExitProcess(kZrunFailed);
}

// The inverse of the system's command-line splitting, so the program gets
// back exactly the arguments zrun was given. Unlike the launcher's rule an
// empty argument is kept (as ""): tests need to hand one over.
void append_quoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t pending = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++pending;
      continue;
    }
    if (c == L'"') out.append(2 * pending + 1, L'\\');
    else out.append(pending, L'\\');
    pending = 0;
    out += c;
  }
  out.append(2 * pending, L'\\');
  out += L'"';
}

// Writes |text| to |path| through a temporary name, so that a reader polling
// for the file sees it whole or not at all.
void write_file_atomically(const std::wstring& path, const std::string& text) {
  std::wstring tmp = path + L".part";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(L"cannot create", tmp, GetLastError());
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != text.size()) fail(L"cannot write", tmp, GetLastError());
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    fail(L"cannot rename to", path, GetLastError());
  }
}

std::wstring require_value(int& i, int argc, wchar_t** argv) {
  if (i + 1 >= argc) fail(L"missing value after", argv[i]);
  return argv[++i];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring cwd, argv0, raw_args, result_file, pid_file;
  bool have_argv0 = false, have_raw = false;
  DWORD timeout_ms = 60000;
  DWORD grace_ms = 3000;

  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    if (a.rfind(L"--", 0) != 0) break;
    if (a == L"--set") {
      std::wstring kv = require_value(i, argc, argv);
      size_t eq = kv.find(L'=');
      if (eq == std::wstring::npos || eq == 0) fail(L"--set needs NAME=VALUE, got", kv);
      SetEnvironmentVariableW(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
    } else if (a == L"--set-own-pid") {
      SetEnvironmentVariableW(require_value(i, argc, argv).c_str(),
                              std::to_wstring(GetCurrentProcessId()).c_str());
    } else if (a == L"--unset") {
      SetEnvironmentVariableW(require_value(i, argc, argv).c_str(), nullptr);
    } else if (a == L"--cwd") {
      cwd = require_value(i, argc, argv);
    } else if (a == L"--argv0") {
      argv0 = require_value(i, argc, argv);
      have_argv0 = true;
    } else if (a == L"--raw-args") {
      raw_args = require_value(i, argc, argv);
      have_raw = true;
    } else if (a == L"--timeout-ms") {
      timeout_ms = static_cast<DWORD>(wcstoul(require_value(i, argc, argv).c_str(), nullptr, 10));
    } else if (a == L"--grace-ms") {
      grace_ms = static_cast<DWORD>(wcstoul(require_value(i, argc, argv).c_str(), nullptr, 10));
    } else if (a == L"--result") {
      result_file = require_value(i, argc, argv);
    } else if (a == L"--pid-file") {
      pid_file = require_value(i, argc, argv);
    } else {
      fail(L"unknown option", a);
    }
  }
  if (i >= argc) fail(L"usage:", L"zrun [options] [--] PROGRAM [ARGS...]");

  std::wstring program = argv[i++];
  std::wstring command_line;
  append_quoted(command_line, have_argv0 ? argv0 : program);
  if (have_raw) {
    if (i < argc) fail(L"--raw-args and ARGS exclude each other:", argv[i]);
    command_line += L' ';
    command_line += raw_args;
  }
  for (; i < argc; ++i) {
    command_line += L' ';
    append_quoted(command_line, argv[i]);
  }

  // Everything the program starts joins the job, so a time-out can end the
  // whole tree (the launcher starts a child of its own), and nothing outlives
  // zrun if zrun itself is killed.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) fail(L"cannot create", L"job object", GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  if (!CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup,
                      &process)) {
    fail(L"cannot start", program, GetLastError());
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  if (!pid_file.empty()) {
    write_file_atomically(pid_file, std::to_string(process.dwProcessId) + "\n");
  }

  DWORD waited = WaitForSingleObject(process.hProcess, timeout_ms);
  if (waited != WAIT_OBJECT_0) {
    TerminateJobObject(job, 0xDEAD0124u);
    WaitForSingleObject(process.hProcess, 10000);
    fwprintf(stderr, L"zrun: timed out after %lu ms; terminated %ls\n", timeout_ms,
             program.c_str());
    fflush(stderr);
    if (!result_file.empty()) write_file_atomically(result_file, "timeout\n");
    return kTimedOut;
  }

  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) {
    fail(L"cannot read the exit code of", program, GetLastError());
  }
  // A process that the program started and did not end (a child the
  // launcher should have waited for or terminated) shows up here.
  DWORD leftover = 0;
  for (DWORD slept = 0;; slept += 20) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
      fail(L"cannot query", L"job object", GetLastError());
    }
    leftover = accounting.ActiveProcesses;
    if (leftover == 0 || slept >= grace_ms) break;
    Sleep(20);
  }
  if (leftover != 0) TerminateJobObject(job, 0xDEAD0125u);

  if (result_file.empty()) return static_cast<int>(code);
  write_file_atomically(result_file, "exit " + std::to_string(code) + "\nleftover " +
                                         std::to_string(leftover) + "\n");
  return 0;
}
