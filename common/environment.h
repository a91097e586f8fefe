// Process environment and ASCII-to-UTF-16 helpers.
#pragma once

#include <cstddef>

#include "common/utf16.h"

// Capacity of the buffer a variable name is converted into (39 characters).
constexpr size_t kVariableNameCapacity = 40;
// Capacity of the buffer a variable value is read into, in UTF-16 units.
constexpr size_t kVariableValueCapacity = 32768;

// Appends the ASCII |text| to the NUL-terminated |buffer| of |capacity| units,
// one unit per byte, each byte converted on its own by the runtime's
// multibyte-to-wide conversion. A byte that does not give exactly one unit, or
// a unit that does not fit with the terminator, ends the process.
void append_ascii(utf16_unit* buffer, const char* text, size_t capacity);

// The value of the variable |name| (ASCII) as a new heap copy owned by the
// caller (free it with free()), or null when the variable is not set, set to
// the empty text, or longer than 32,767 units.
utf16_unit* get_environment_value(const char* name);

// Sets the variable |name| (ASCII) to |value|, or removes it when |value| is
// null. The outcome is not reported: the launcher can live with a failure.
void set_environment_value(const char* name, const utf16_unit* value);
