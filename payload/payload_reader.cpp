#include "payload/payload_reader.h"

#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "common/fatal.h"

utf16_unit entry_name[kEntryNameCapacity];

namespace {

constexpr char kHeaderMessage[] = "Error, couldn't find attached data header.";
constexpr char kMemoryMessage[] = "Error, couldn't allocate memory.";
constexpr char kDecodeMessage[] = "Error, couldn't decode attached data.";
constexpr size_t kMagicSize = 3;

ZSTD_DCtx* payload_decoder = nullptr;
// src/size/pos: the bytes after the magic and how many the decoder consumed.
ZSTD_inBuffer payload_input = {nullptr, 0, 0};
// Between reads: size = valid decoded bytes in the buffer, pos = bytes of them
// already handed out.
ZSTD_outBuffer payload_output = {nullptr, 0, 0};

}  // namespace

void open_payload_region(const unsigned char* payload, uint64_t length) {
  if (length < kMagicSize || payload[0] != 'Z' || payload[1] != 'X' || payload[2] != 'Q') {
    fail_with_stdout_line(kHeaderMessage);
  }
  payload_output.dst = std::malloc(kDecodeBufferSize);
  if (payload_output.dst == nullptr) fail_with_stdout_line(kMemoryMessage);
  payload_decoder = ZSTD_createDCtx();
  if (payload_decoder == nullptr) fail_with_stdout_line(kMemoryMessage);
  // The decoder sees exactly the bytes after the magic: a damaged frame can
  // then never make it read past the end of the container.
  payload_input.src = payload + kMagicSize;
  payload_input.size = length - kMagicSize;
  payload_input.pos = 0;
  payload_output.size = 0;
  payload_output.pos = 0;
}

void read_payload_bytes(void* destination, uint64_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  // Whether this read's latest decoder call filled the whole buffer: the
  // decoder may then still hold output although all input is consumed.
  bool last_call_filled = false;
  while (count > 0) {
    size_t buffered = payload_output.size - payload_output.pos;
    if (buffered > 0) {
      size_t k = count < buffered ? static_cast<size_t>(count) : buffered;
      std::memcpy(out, static_cast<unsigned char*>(payload_output.dst) + payload_output.pos, k);
      payload_output.pos += k;
      out += k;
      count -= k;
      continue;
    }
    if (payload_input.pos > payload_input.size) fail_with_stdout_line(kDecodeMessage);
    if (payload_input.pos == payload_input.size && !last_call_filled) {
      // The stream ended before the record that is being read.
      fail_with_stdout_line(kDecodeMessage);
    }
    payload_output.pos = 0;
    payload_output.size = kDecodeBufferSize;
    size_t result = ZSTD_decompressStream(payload_decoder, &payload_output, &payload_input);
    if (ZSTD_isError(result)) fail_with_stdout_line(kDecodeMessage);
    size_t produced = payload_output.pos;
    last_call_filled = produced == kDecodeBufferSize;
    payload_output.size = produced;
    payload_output.pos = 0;
  }
}

bool read_entry_name() {
  for (size_t i = 0;; ++i) {
    if (i == kEntryNameCapacity) terminate_abnormally();
    unsigned char unit[2];
    read_payload_bytes(unit, 2);
    entry_name[i] = static_cast<utf16_unit>(unit[0] | (unit[1] << 8));
    if (entry_name[i] == 0) break;
  }
  return entry_name[0] != 0;
}

uint64_t read_entry_size() {
  unsigned char bytes[8];
  read_payload_bytes(bytes, 8);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[i];
  return size;
}

void close_payload() {
  ZSTD_freeDCtx(payload_decoder);
  payload_decoder = nullptr;
  std::free(payload_output.dst);
  payload_output.dst = nullptr;
  payload_output.size = 0;
  payload_output.pos = 0;
}
