// Writing entries and their directories below the run directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/message.h"
#include "common/system_error.h"
#include "paths/spec_expansion.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "payload/write_seam.h"

namespace {

constexpr size_t kChunkSize = 32768;
constexpr int kKnownDirectoriesMax = 1024;

unsigned char chunk_buffer[kChunkSize];

// Directories known to exist, so that every entry after the first one in a
// directory costs a comparison instead of a CreateDirectoryW call. Entry 0 is
// the user's home directory: a walk up the tree stops there, never trying to
// create it or anything above it. Entries are only added, never freed.
utf16_unit* known_directories[kKnownDirectoriesMax];
// The length of each remembered path. Every path below the run directory
// shares its long prefix, so a lookup compares lengths first and then units
// from the end, where paths differ; the result is the same exact match.
size_t known_directory_lengths[kKnownDirectoriesMax];
int known_directories_count = 0;

void remember_directory(const utf16_unit* path) {
  if (known_directories_count >= kKnownDirectoriesMax) return;
  utf16_unit* copy = _wcsdup(path);
  // Without memory the path is simply not remembered; that only costs a
  // repeated CreateDirectoryW later, and the list never holds a bad entry.
  if (copy == nullptr) return;
  known_directory_lengths[known_directories_count] = utf16_length(copy);
  known_directories[known_directories_count++] = copy;
}

// True if remembered entry |i| equals |path|, which has |length| units.
bool is_known_directory(int i, const utf16_unit* path, size_t length) {
  if (known_directory_lengths[i] != length) return false;
  const utf16_unit* known = known_directories[i];
  for (size_t at = length; at > 0; --at) {
    if (known[at - 1] != path[at - 1]) return false;
  }
  return true;
}

// True if |path| exists now as a directory or counts as present.
bool ensure_directory(const utf16_unit* path) {
  if (known_directories_count == 0) {
    PathBuffer<4096> home;
    if (!expand_path_spec(home.data(), L"{HOME}", home.capacity())) report_spec_failure(L"{HOME}");
    remember_directory(home.c_str());
  }
  size_t length = utf16_length(path);
  for (int i = 0; i < known_directories_count; ++i) {
    if (is_known_directory(i, path, length)) return true;
  }
  if (path[0] != 0 && path[1] == L':' && path[2] == 0) return true;  // a drive such as "C:"
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  remember_directory(path);
  return true;
}

}  // namespace

BOOL(WINAPI* unpack_write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = WriteFile;

void create_containing_directories(const utf16_unit* path) {
  // Each level keeps its own copy: the recursion depth is the number of
  // missing levels, and the 16 MiB main-thread stack holds plenty of them.
  PathBuffer<4096> directory;
  directory.assign(path);
  size_t length = directory.length();
  if (length == 0) return;
  // A backslash at position 0 is never a split point.
  size_t cut = length - 1;
  while (cut > 0 && directory.c_str()[cut] != L'\\') --cut;
  if (cut == 0) return;
  directory.truncate(cut);
  if (ensure_directory(directory.c_str())) return;
  create_containing_directories(directory.c_str());
  ensure_directory(directory.c_str());
}

void fail_to_open_target() {
  print_message(stderr, "Error, failed to open '%ls' for writing.\n", target_path.c_str());
  exit_with_code(kFailureExitCode);
}

void write_entry(uint64_t size) {
  HANDLE file = CreateFileW(target_path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_to_open_target();
  uint64_t remaining = size;
  while (remaining > 0) {
    DWORD n = remaining < kChunkSize ? static_cast<DWORD>(remaining) : kChunkSize;
    read_payload_bytes(chunk_buffer, n);
    // A write that takes fewer bytes than asked is followed by one for the
    // rest: on a full disk that one fails with the system's real reason. A
    // write that takes nothing at all and reports no error is a write fault.
    for (DWORD done = 0; done < n;) {
      DWORD written = 0;
      BOOL ok = unpack_write_file(file, chunk_buffer + done, n - done, &written, nullptr);
      if (!ok || written == 0 || written > n - done) {
        DWORD code = ok ? ERROR_WRITE_FAULT : GetLastError();
        report_system_error("Error, couldn't unpack file to target path.", code);
        exit_with_code(kFailureExitCode);
      }
      done += written;
    }
    remaining -= n;
  }
  CloseHandle(file);
}
