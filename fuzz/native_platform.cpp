#include "fuzz/native_platform.h"

#include "common/fatal.h"
#include "launcher/launcher_state.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"

NativeFileLog native_file_log;

void terminate_abnormally() { throw NativeEnd{EndKind::abnormal, {}, static_cast<int>(kAbnormalTerminationStatus)}; }

void fail_with_stdout_line(const char* line) {
  throw NativeEnd{EndKind::stdout_line, line, kFailureExitCode};
}

void exit_with_code(int code) { throw NativeEnd{EndKind::exit_code, {}, code}; }

namespace {

// True if |path| has a ".." level below the run directory: on Windows such a
// name would write outside the run directory.
bool climbs_out(const utf16_unit* path, size_t start) {
  size_t level = start;
  for (size_t i = start;; ++i) {
    if (path[i] == u'\\' || path[i] == 0) {
      if (i - level == 2 && path[level] == u'.' && path[level + 1] == u'.') return true;
      if (path[i] == 0) return false;
      level = i + 1;
    }
  }
}

}  // namespace

void create_containing_directories(const utf16_unit* path) {
  ++native_file_log.directory_calls;
  // The loop must only ever hand over run directory + "\" + name.
  size_t n = run_directory.length();
  for (size_t i = 0; i < n; ++i) {
    if (path[i] != run_directory.c_str()[i]) terminate_abnormally();
  }
  if (path[n] != u'\\') terminate_abnormally();
  if (climbs_out(path, n + 1)) native_file_log.escaped = true;
}

void write_entry(uint64_t size) {
  // The same pieces as the Windows writer, so the reader sees the same reads.
  static unsigned char chunk[32768];
  ++native_file_log.entries;
  uint64_t remaining = size;
  while (remaining > 0) {
    uint64_t n = remaining < sizeof chunk ? remaining : sizeof chunk;
    read_payload_bytes(chunk, n);
    native_file_log.data_bytes += n;
    remaining -= n;
  }
}

// An entry whose name would leave the run directory (a file that cannot be
// opened never happens here): the open-failure message and exit code 2.
void fail_to_open_target() { throw NativeEnd{EndKind::open_failed, {}, kFailureExitCode}; }
