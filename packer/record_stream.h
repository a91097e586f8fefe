// The record stream: the decoded content of the payload's frame.
//
//   record     := name size data
//   name       := n UTF-16LE units, then one zero unit   (2 * (n + 1) bytes)
//   size       := unsigned 64-bit little-endian           (8 bytes)
//   data       := size bytes of the file
//   end record := one zero unit alone                     (2 bytes)
//
// Records follow each other with nothing between them; the end record is the
// last thing in the stream. The first record is the entry DLL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvan {

// The bytes of a record before its data: the name, its zero unit, the size.
// name must not be empty (an empty name is the end record).
std::string record_header(std::u16string_view name, uint64_t size);

// The two bytes of the end record.
std::string end_record();

// Bytes a record of this name and data size takes in the stream.
uint64_t record_bytes(std::u16string_view name, uint64_t size);

// Bytes the end record takes.
constexpr uint64_t end_record_bytes = 2;

}  // namespace zorvan
