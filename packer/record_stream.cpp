/*
 * Builds the record framing byte by byte with shifts, so the little-endian layout does not depend
 * on the host's byte order.
 */
#include "packer/record_stream.h"

namespace zorvan {

namespace {

void put_u16(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string record_header(std::u16string_view name, uint64_t size) {
  std::string out;
  out.reserve(2 * (name.size() + 1) + 8);
  for (char16_t unit : name) put_u16(out, unit);
  put_u16(out, 0);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return out;
}

std::string end_record() { return std::string(2, '\0'); }

// Must agree with record_header: the name "ab" with 5 data bytes takes 2 * 3 + 8 + 5 = 19.
uint64_t record_bytes(std::u16string_view name, uint64_t size) { return 2 * (name.size() + 1) + 8 + size; }

}  // namespace zorvan
