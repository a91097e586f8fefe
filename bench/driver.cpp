// The benchmark driver: starts one program, waits for it and reports how long
// it took, measured on the Windows side. A Wine process timed from Linux
// would also carry Wine's own start-up; timed from here, every program pays
// the same process start, which the noop program measures.
//
// Usage: bench_driver [--temp DIR] [--until-child | --stop-at-child] [--memory] -- PROGRAM [ARGS...]
//   --temp DIR     TEMP and TMP for the program (Wine sets both from its
//                  registry when it starts a process from Linux)
//   --until-child  also report the time at which the program started its
//                  first child process: for the launcher's owner role, the
//                  end of unpacking
//   --stop-at-child  as --until-child, then end every process of the run at
//                  once: what comes after unpacking (for many files, a long
//                  cleanup) is not waited for, and the caller removes what
//                  the run left behind
//   --memory       sample the program's memory counters every millisecond
//                  and report the largest values seen
// Prints one line "bench: key=value ..." after the program has ended; the
// program's own output goes to the same standard output before it.
// Exit code 0 when the program was run (its exit code is in the line).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
  std::printf("bench: error=\"%s (%lu)\"\n", what, static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
  ExitProcess(3);
}

// Quotes one argument so that the C runtime's splitter gives it back.
void append_argument(std::wstring& line, const wchar_t* argument) {
  if (!line.empty()) line += L' ';
  if (*argument != 0 && std::wcspbrk(argument, L" \t\"") == nullptr) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t* p = argument; *p != 0; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    if (*p == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += *p;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct MemoryPeaks {
  SIZE_T private_usage = 0;
  SIZE_T pagefile_usage = 0;
  SIZE_T peak_pagefile_usage = 0;
  SIZE_T working_set = 0;
  SIZE_T peak_working_set = 0;
  unsigned samples = 0;
};

// Wine fills these from the live process only (its peak fields repeat the
// current values), so the largest value seen while sampling is the peak.
bool sample_memory(HANDLE process, MemoryPeaks& peaks) {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    return false;
  }
  auto raise = [](SIZE_T& peak, SIZE_T value) {
    if (value > peak) peak = value;
  };
  raise(peaks.private_usage, counters.PrivateUsage);
  raise(peaks.pagefile_usage, counters.PagefileUsage);
  raise(peaks.peak_pagefile_usage, counters.PeakPagefileUsage);
  raise(peaks.working_set, counters.WorkingSetSize);
  raise(peaks.peak_working_set, counters.PeakWorkingSetSize);
  ++peaks.samples;
  return true;
}

// The exit code of a run that --stop-at-child ended.
constexpr UINT kStoppedExitCode = 259259;

long long micros(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return (to.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool until_child = false;
  bool stop_at_child = false;
  bool memory = false;
  int at = 1;
  for (; at < argc; ++at) {
    std::wstring option = argv[at];
    if (option == L"--") {
      ++at;
      break;
    }
    if (option == L"--until-child") {
      until_child = true;
    } else if (option == L"--stop-at-child") {
      until_child = stop_at_child = true;
    } else if (option == L"--memory") {
      memory = true;
    } else if (option == L"--temp" && at + 1 < argc) {
      SetEnvironmentVariableW(L"TEMP", argv[at + 1]);
      SetEnvironmentVariableW(L"TMP", argv[at + 1]);
      ++at;
    } else {
      fail("usage: bench_driver [--temp DIR] [--until-child | --stop-at-child] [--memory] -- PROGRAM [ARGS...]");
    }
  }
  if (at >= argc) fail("no program given");
  std::wstring command_line;
  for (int i = at; i < argc; ++i) append_argument(command_line, argv[i]);

  // Every program runs in a job: the job's completion port reports each new
  // process, which is how the launcher's end of unpacking is seen from here.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (job == nullptr || port == nullptr) fail("cannot create the job");
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association)) {
    fail("cannot attach the completion port");
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::fflush(stdout);

  LARGE_INTEGER frequency, start, child_seen = {}, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    fail("cannot start the program");
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) fail("cannot put the program into the job");
  ResumeThread(process.hThread);

  MemoryPeaks peaks;
  bool waiting_for_child = until_child;
  for (;;) {
    // While waiting for a child, the process's own end is checked between
    // waits for a message too: Wine does not report an emptied job.
    DWORD timeout = memory ? 1 : waiting_for_child ? 5 : INFINITE;
    if (waiting_for_child) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED value = nullptr;
      if (GetQueuedCompletionStatus(port, &message, &key, &value, timeout)) {
        DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(value));
        if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != process.dwProcessId) {
          QueryPerformanceCounter(&child_seen);
          waiting_for_child = false;
          if (stop_at_child) TerminateJobObject(job, kStoppedExitCode);
        } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
          waiting_for_child = false;
        }
      }
    } else {
      WaitForSingleObject(process.hProcess, timeout);
    }
    if (memory) sample_memory(process.hProcess, peaks);
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
  }
  QueryPerformanceCounter(&end);
  if (stop_at_child && child_seen.QuadPart) {
    // The child too must be gone before its files can be removed.
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED value = nullptr;
    while (GetQueuedCompletionStatus(port, &message, &key, &value, 10000) &&
           message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
    }
  }

  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  std::printf("bench: exit=%lu elapsed_us=%lld", static_cast<unsigned long>(exit_code),
              micros(start, end, frequency));
  if (until_child) {
    std::printf(" until_child_us=%lld", child_seen.QuadPart ? micros(start, child_seen, frequency) : -1LL);
  }
  if (memory) {
    // What the counters say once the process is gone; Wine reports nothing
    // for an ended process, Windows the final peaks.
    MemoryPeaks after;
    bool after_ok = sample_memory(process.hProcess, after);
    std::printf(" samples=%u private=%llu pagefile=%llu peak_pagefile=%llu working_set=%llu peak_working_set=%llu"
                " after_exit_ok=%d after_exit_peak_pagefile=%llu",
                peaks.samples, static_cast<unsigned long long>(peaks.private_usage),
                static_cast<unsigned long long>(peaks.pagefile_usage),
                static_cast<unsigned long long>(peaks.peak_pagefile_usage),
                static_cast<unsigned long long>(peaks.working_set),
                static_cast<unsigned long long>(peaks.peak_working_set), after_ok ? 1 : 0,
                static_cast<unsigned long long>(after.peak_pagefile_usage));
  }
  std::printf("\n");
  std::fflush(stdout);
  // The job holds no limits, so a child that outlives its parent is not
  // killed; the owner waits for its own child anyway.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
