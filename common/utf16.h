// UTF-16 code units as the launcher handles them.
//
// On Windows a unit is wchar_t, so buffers go straight to the W calls. The
// payload reader and the record loop also build natively on Linux (for
// fuzzing), where wchar_t is 32 bits wide; there a unit is char16_t.
#pragma once

#include <cstddef>

#ifdef _WIN32
using utf16_unit = wchar_t;
#define U16(text) L##text
#else
using utf16_unit = char16_t;
#define U16(text) u##text
#endif

// Number of units before the first NUL. |text| must be NUL-terminated.
inline size_t utf16_length(const utf16_unit* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Exact, case-sensitive comparison of two NUL-terminated texts.
inline bool utf16_equal(const utf16_unit* a, const utf16_unit* b) {
  size_t i = 0;
  for (; a[i] != 0 && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}
