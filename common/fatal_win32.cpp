#include <windows.h>

#include <cstdio>

#include "common/fatal.h"
#include "common/message.h"

void terminate_abnormally() {
  // TerminateProcess rather than abort(): the runtime's abort can show a
  // message box in a GUI program, and this must end silently and at once.
  TerminateProcess(GetCurrentProcess(), kAbnormalTerminationStatus);
  // TerminateProcess on the own process does not return; be certain anyway.
  ExitProcess(kAbnormalTerminationStatus);
}

void fail_with_stdout_line(const char* line) {
  print_message(stdout, "%s\n", line);
  exit_with_code(kFailureExitCode);
}

void exit_with_code(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}
