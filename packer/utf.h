// Conversions between the UTF-8 of Linux file names and the UTF-16 of the
// names inside a payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, code points
// above U+10FFFF and truncated sequences give nullopt, so every name in a
// payload stands for exactly one Linux file name.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate gives nullopt (such a name cannot be
// a Linux file name either).
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The text with every byte that is not printable ASCII written as \xNN, so a
// message about a malformed name stays one readable line.
std::string printable(std::string_view text);

}  // namespace zorvan
