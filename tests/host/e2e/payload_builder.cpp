/*
 * Turns entries and raw names into payload bytes from the inside out: names become UTF-16LE units,
 * records join into a stream, the stream becomes one zstd frame and the container wraps it. The
 * functions share no state, so a test can alter or replace the bytes between two stages.
 */
#include "payload_builder.h"

#include <zstd.h>

#include <stdexcept>

namespace e2e {

namespace {

void append_le64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_unit(std::string& out, char16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string Utf16le(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else throw std::invalid_argument("bad UTF-8 in " + utf8);
    // Stops a string that ends inside a sequence before the loop below reads past it: E2 82 alone
    // has extra = 2, and 0 + 2 >= 2 throws.
    if (extra > 0 && i + extra >= utf8.size()) throw std::invalid_argument("cut UTF-8 in " + utf8);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      // The 20 bits left are split over two surrogates: U+1F600 leaves 0xF600, which gives 0xD83D
      // and 0xDE00.
      cp -= 0x10000;
      append_unit(out, static_cast<char16_t>(0xD800 + (cp >> 10)));
      append_unit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_unit(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Record(const Entry& entry) {
  std::string name = entry.name;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  std::string out = Utf16le(name);
  append_unit(out, 0);
  append_le64(out, entry.data.size());
  out += entry.data;
  return out;
}

std::string RecordWithRawName(const std::u16string& name, const std::string& data) {
  std::string out;
  for (char16_t u : name) append_unit(out, u);
  append_unit(out, 0);
  append_le64(out, data.size());
  return out + data;
}

std::string RawNameUnits(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) append_unit(out, u);
  return out;
}

std::string EndRecord() { return std::string(2, '\0'); }

std::string RecordStream(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) out += Record(e);
  return out + EndRecord();
}

std::string CompressFrame(const std::string& content, int level) {
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level);
  // Errors come back in the same size_t as the length, so this test must precede the resize.
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  frame.resize(n);
  return frame;
}

std::string Container(const std::string& frame) {
  std::string out = "ZXQ" + frame;
  // The count covers the three leading bytes and the frame but not the trailer itself: a 10-byte
  // frame gives 13 in a container of 21 bytes.
  append_le64(out, 3 + frame.size());
  return out;
}

}  // namespace e2e
