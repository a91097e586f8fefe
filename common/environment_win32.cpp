#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "common/environment.h"
#include "common/fatal.h"
#include "common/path_buffer.h"

void append_ascii(utf16_unit* buffer, const char* text, size_t capacity) {
  for (const char* p = text; *p != 0; ++p) {
    wchar_t unit = 0;
    // One byte at a time: for ASCII the unit equals the byte; anything that
    // does not convert to exactly one unit is a programming error here.
    if (std::mbtowc(&unit, p, 1) != 1) terminate_abnormally();
    path_append_unit(buffer, capacity, unit);
  }
}

namespace {

void variable_name(const char* name, wchar_t (&out)[kVariableNameCapacity]) {
  out[0] = 0;
  append_ascii(out, name, kVariableNameCapacity);
}

}  // namespace

utf16_unit* get_environment_value(const char* name) {
  wchar_t wide_name[kVariableNameCapacity];
  variable_name(name, wide_name);
  // Static rather than on the stack: the main thread is the only caller.
  static wchar_t value[kVariableValueCapacity];
  DWORD length = GetEnvironmentVariableW(wide_name, value, kVariableValueCapacity);
  if (length == 0 || length >= kVariableValueCapacity) return nullptr;
  utf16_unit* copy = _wcsdup(value);
  if (copy == nullptr) terminate_abnormally();
  return copy;
}

void set_environment_value(const char* name, const utf16_unit* value) {
  wchar_t wide_name[kVariableNameCapacity];
  variable_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, value);
}
