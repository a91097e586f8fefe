/*
 * Formats result and failure lines in stack buffers and passes them straight to WriteFile, so no
 * stdio buffer needs flushing before ExitProcess.
 */
#include "bench_output.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

void write_stdout(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void report_value(const char* name, uint64_t value) {
  char line[256];
  std::snprintf(line, sizeof line, "%s=%llu\n", name, static_cast<unsigned long long>(value));
  write_stdout(line);
}

void fail(const char* what) {
  char line[512];
  // GetLastError is read before write_stdout, whose WriteFile could replace the code.
  std::snprintf(line, sizeof line, "error: %s (%lu)\n", what, static_cast<unsigned long>(GetLastError()));
  write_stdout(line);
  ExitProcess(3);
}
