// The payload container and the streaming reader over its record stream.
//
// Container (embedded in the executable's read-only data):
//
//   offset  size  field
//   0       3     magic, the ASCII letters "ZXQ"
//   3       F     one Zstandard frame (window at most 2^27 bytes) whose
//                 decoded content is the record stream
//   3 + F   8     trailer: unsigned 64-bit little-endian 3 + F
//
// Record stream, one record after another with nothing between them:
//
//   name   n UTF-16LE units of the entry's path below the run directory
//          (backslash-separated, no leading separator, no drive), then 0x0000
//   size   unsigned 64-bit little-endian count of data bytes
//   data   size bytes, the file's content
//
// A record with an empty name (two zero bytes) is the end record: nothing
// follows it. The first record is the application's DLL.
//
// This code makes no Windows calls, so it also builds natively for fuzzing.
// Every failure ends the process through common/fatal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/utf16.h"

// Bytes decoded per decoder call; the reader holds no more than this.
constexpr size_t kDecodeBufferSize = 131072;
// Capacity of entry_name in units, terminator included.
constexpr size_t kEntryNameCapacity = 1024;

// The name of the record read last, NUL-terminated.
extern utf16_unit entry_name[kEntryNameCapacity];

// Checks the magic of the container at |payload| (|length| bytes in all, magic
// and trailer included) and sets the reader up. Returns only on success; a
// wrong magic, an allocation failure or a container too short for its magic
// ends the process with its message. No decoding happens yet.
void open_payload_region(const unsigned char* payload, uint64_t length);

// Copies exactly |count| (at least 1) decoded bytes into |destination|, which
// must have room for them. Never returns a short read: a damaged or truncated
// stream ends the process with "Error, couldn't decode attached data.".
void read_payload_bytes(void* destination, uint64_t count);

// Reads the next record's name into entry_name. True for an entry, false for
// the end record. A name without a terminator within kEntryNameCapacity units
// ends the process by abnormal termination.
bool read_entry_name();

// Reads an entry's 8-byte size field.
uint64_t read_entry_size();

// Frees the decoder and the decode buffer. The reader cannot be used again.
void close_payload();
