#include "launcher/role_detection.h"

#include <windows.h>
#include <psapi.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include "common/environment.h"
#include "common/path_buffer.h"
#include "paths/executable_path.h"

namespace {

// Resolved once, the first time it is needed, and kept for the process's life.
PathBuffer<kExecutablePathCapacity> resolved_own_path;
PathBuffer<kExecutablePathCapacity> parent_path;

// Parses |text| as a signed 32-bit decimal number the way wcstol does: leading
// white space and one sign, then digits, and nothing after them.
bool parse_process_id(const wchar_t* text, long* value) {
  wchar_t* end = nullptr;
  errno = 0;
  long parsed = std::wcstol(text, &end, 10);
  if (end == text || *end != 0 || errno == ERANGE) return false;
  // long is 32 bits on Windows; the check keeps that assumption explicit.
  if (parsed < -2147483647L - 1 || parsed > 2147483647L) return false;
  *value = parsed;
  return true;
}

// True when the system reported a path that filled the whole buffer: it was
// cut, and a cut path must never be mistaken for the real one.
bool path_was_cut(DWORD length) { return length >= kExecutablePathCapacity - 1; }

}  // namespace

bool detect_child_role() {
  wchar_t* value = get_environment_value("ZORVAN_ONEFILE_PARENT");
  if (value == nullptr) return false;
  long id = 0;
  bool parsed = parse_process_id(value, &id);
  std::free(value);
  if (!parsed) return false;

  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                               static_cast<DWORD>(id));
  if (process == nullptr) return false;

  DWORD parent_length =
      K32GetModuleFileNameExW(process, nullptr, parent_path.data(), kExecutablePathCapacity);
  bool have_parent = parent_length != 0 && !path_was_cut(parent_length);
  if (have_parent) {
    resolve_executable_path(parent_path.data(), kExecutablePathCapacity);
    shorten_directory_part(parent_path.data(), kExecutablePathCapacity);
  }

  if (resolved_own_path.empty()) {
    DWORD own_length =
        GetModuleFileNameW(nullptr, resolved_own_path.data(), kExecutablePathCapacity);
    if (own_length == 0 || path_was_cut(own_length)) terminate_abnormally();
    resolve_executable_path(resolved_own_path.data(), kExecutablePathCapacity);
    shorten_directory_part(resolved_own_path.data(), kExecutablePathCapacity);
  }

  bool same = have_parent && utf16_equal(parent_path.c_str(), resolved_own_path.c_str());
  CloseHandle(process);
  return same;
}
