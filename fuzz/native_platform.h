// A native stand-in for the launcher's platform layer, so that the payload
// reader and the record loop run on Linux under sanitizers and libFuzzer.
//
// The launcher ends the process on every failure. Here each way of ending
// throws NativeEnd instead, so one process can run input after input; the
// harness (payload_harness.h) catches it and records which failure it was.
#pragma once

#include <cstdint>
#include <string>

enum class EndKind {
  abnormal,      // terminate_abnormally: an overflow or a broken invariant
  stdout_line,   // fail_with_stdout_line: the line is kept
  exit_code,     // exit_with_code after a message of its own
  open_failed,   // fail_to_open_target: "failed to open '...' for writing", exit 2
};

struct NativeEnd {
  EndKind kind;
  std::string line;  // for stdout_line
  int code;          // the exit code, or 3 for abnormal
};

// What the record loop handed to the file seam, for the harness to check.
struct NativeFileLog {
  uint64_t entries = 0;       // write_entry calls
  uint64_t data_bytes = 0;    // bytes moved through the reader into "files"
  uint64_t directory_calls = 0;
  bool escaped = false;       // a target path reached the file seam with a ".." level
};

extern NativeFileLog native_file_log;
