#include "common/path_buffer.h"

void path_append_units(utf16_unit* buffer, size_t capacity, const utf16_unit* text,
                       size_t count) {
  size_t length = utf16_length(buffer);
  // Compare without adding, so that no count can wrap around.
  if (length >= capacity || count > capacity - length - 1) terminate_abnormally();
  for (size_t i = 0; i < count; ++i) buffer[length + i] = text[i];
  buffer[length + count] = 0;
}

void path_append(utf16_unit* buffer, size_t capacity, const utf16_unit* text) {
  path_append_units(buffer, capacity, text, utf16_length(text));
}

void path_append_unit(utf16_unit* buffer, size_t capacity, utf16_unit unit) {
  path_append_units(buffer, capacity, &unit, 1);
}

void path_assign(utf16_unit* buffer, size_t capacity, const utf16_unit* text) {
  if (capacity == 0) terminate_abnormally();
  // |text| may be the buffer's own content; copying it forward is then a no-op.
  if (text == buffer) {
    if (utf16_length(buffer) >= capacity) terminate_abnormally();
    return;
  }
  buffer[0] = 0;
  path_append(buffer, capacity, text);
}
