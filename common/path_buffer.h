// Fixed-capacity, NUL-terminated UTF-16 strings.
//
// The capacity counts UTF-16 units and includes the terminator: a buffer of
// capacity N holds at most N - 1 units of text. A write that would not fit
// ends the process (terminate_abnormally); nothing is truncated and nothing is
// written past a buffer.
#pragma once

#include <cstddef>

#include "common/fatal.h"
#include "common/utf16.h"

// Raw forms, for code that works on a (buffer, capacity) pair. |buffer| must
// hold a NUL-terminated text within |capacity| units.
void path_append(utf16_unit* buffer, size_t capacity, const utf16_unit* text);
void path_append_units(utf16_unit* buffer, size_t capacity, const utf16_unit* text, size_t count);
void path_append_unit(utf16_unit* buffer, size_t capacity, utf16_unit unit);
void path_assign(utf16_unit* buffer, size_t capacity, const utf16_unit* text);

template <size_t Capacity>
class PathBuffer {
 public:
  static_assert(Capacity >= 1, "a PathBuffer needs room for its terminator");

  PathBuffer() = default;
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;

  static constexpr size_t capacity() { return Capacity; }

  // The text. Platform calls may write into data() directly, up to capacity().
  const utf16_unit* c_str() const { return units_; }
  utf16_unit* data() { return units_; }
  size_t length() const { return utf16_length(units_); }
  bool empty() const { return units_[0] == 0; }

  void clear() { units_[0] = 0; }
  void assign(const utf16_unit* text) { path_assign(units_, Capacity, text); }
  void append(const utf16_unit* text) { path_append(units_, Capacity, text); }
  void append_unit(utf16_unit unit) { path_append_unit(units_, Capacity, unit); }

  // Ends the text at |length|, which must not exceed the current length.
  void truncate(size_t length) {
    if (length > this->length()) terminate_abnormally();
    units_[length] = 0;
  }

 private:
  utf16_unit units_[Capacity] = {};
};
