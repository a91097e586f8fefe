#include "paths/executable_path.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/fatal.h"
#include "common/path_buffer.h"

namespace {

using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

const utf16_unit kLongPathPrefix[] = U16("\\\\?\\");
const utf16_unit kLongUncPrefix[] = U16("\\\\?\\UNC\\");

bool starts_with(const utf16_unit* text, const utf16_unit* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// Removes |count| units from the front of |path|, terminator kept.
void drop_leading_units(utf16_unit* path, size_t count) {
  size_t length = utf16_length(path);
  std::memmove(path, path + count, (length - count + 1) * sizeof(utf16_unit));
}

// Looked up by name, and afresh each time: older systems do not offer it.
FinalPathFunction find_final_path_function() {
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");
  if (kernel == nullptr) return nullptr;
  FARPROC function = GetProcAddress(kernel, "GetFinalPathNameByHandleW");
  return reinterpret_cast<FinalPathFunction>(reinterpret_cast<void*>(function));
}

}  // namespace

void resolve_executable_path(utf16_unit* path, uint32_t capacity) {
  // No access rights asked for and every sharing allowed: opening must not
  // get in the way of a running program that uses the file.
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;

  FinalPathFunction final_path = find_final_path_function();
  if (final_path != nullptr) {
    DWORD length = final_path(file, path, capacity, 0);
    CloseHandle(file);
    // A too-small buffer reports the size it would need: never compare a
    // path that was cut.
    if (length >= capacity) terminate_abnormally();
  } else {
    CloseHandle(file);
  }

  // "\\?\C:\dir\file" -> "C:\dir\file".
  if (starts_with(path, kLongPathPrefix) && path[4] != 0 && path[5] == U16(':')) {
    drop_leading_units(path, 4);
  }
  // "\\?\UNC\server\share\file" -> "\\server\share\file".
  if (starts_with(path, kLongUncPrefix)) {
    drop_leading_units(path, 6);
    path[0] = U16('\\');
  }
}

void shorten_directory_part(utf16_unit* path, uint64_t capacity) {
  utf16_unit* last_backslash = std::wcsrchr(path, U16('\\'));
  utf16_unit* name = nullptr;
  if (last_backslash != nullptr) {
    name = _wcsdup(last_backslash + 1);
    if (name == nullptr) terminate_abnormally();
    *last_backslash = 0;
  }

  DWORD size = GetShortPathNameW(path, nullptr, 0);
  if (size != 0) {
    // One unit more than asked for, zero-filled, so the text is terminated
    // whatever the second call writes within the size it is given.
    utf16_unit* short_form = static_cast<utf16_unit*>(std::calloc(size + 1, sizeof(utf16_unit)));
    if (short_form == nullptr) terminate_abnormally();
    DWORD length = GetShortPathNameW(path, short_form, size);
    if (length > size) terminate_abnormally();
    if (length != 0) path_assign(path, capacity, short_form);
    std::free(short_form);
  }

  if (name != nullptr) {
    path_append_unit(path, capacity, U16('\\'));
    path_append(path, capacity, name);
    std::free(name);
  }
}
