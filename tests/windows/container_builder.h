// Builds record streams and containers in memory for the reader's tests.
//
// The frame uses raw (stored) blocks only, which the real decoder accepts like
// any other frame; that keeps the tests free of a compressor and lets them
// place block boundaries exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvan_test {

using Bytes = std::vector<uint8_t>;

inline void put_u64(Bytes& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void put_name(Bytes& out, const std::u16string& name) {
  for (char16_t unit : name) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

struct Entry {
  std::u16string name;
  Bytes data;
};

// The record stream of |entries|, with the end record unless told otherwise.
inline Bytes record_stream(const std::vector<Entry>& entries, bool end_record = true) {
  Bytes out;
  for (const Entry& e : entries) {
    put_name(out, e.name);
    put_u64(out, e.data.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  if (end_record) put_name(out, u"");
  return out;
}

// One zstd frame holding |content| in raw blocks of |block_size| bytes (at
// most 128 KiB), with an 8 MiB window and no content size or checksum.
inline Bytes raw_frame(const Bytes& content, size_t block_size = 131072) {
  Bytes out = {0x28, 0xB5, 0x2F, 0xFD};
  out.push_back(0x00);        // frame header descriptor: nothing optional
  out.push_back(13 << 3);     // window descriptor: 2^(10+13) = 8 MiB
  size_t offset = 0;
  do {
    size_t n = content.size() - offset < block_size ? content.size() - offset : block_size;
    bool last = offset + n == content.size();
    uint32_t header = (last ? 1u : 0u) | (0u << 1) | static_cast<uint32_t>(n << 3);
    out.push_back(static_cast<uint8_t>(header));
    out.push_back(static_cast<uint8_t>(header >> 8));
    out.push_back(static_cast<uint8_t>(header >> 16));
    out.insert(out.end(), content.begin() + offset, content.begin() + offset + n);
    offset += n;
  } while (offset < content.size());
  return out;
}

// Magic, |frame| and the trailer.
inline Bytes container(const Bytes& frame) {
  Bytes out = {'Z', 'X', 'Q'};
  out.insert(out.end(), frame.begin(), frame.end());
  put_u64(out, 3 + frame.size());
  return out;
}

// Deterministic filler data.
inline Bytes pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  return out;
}

}  // namespace zorvan_test
