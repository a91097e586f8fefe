/*
 * Converts between records and a container in layers: records become a byte stream, the stream
 * becomes one zstd frame, and the frame gets magic and trailer. The way back is frame_of,
 * decompress_frame and parse_stream, where nullopt rejects the input; compress_frame throws
 * instead. No state is kept between calls.
 */
#include "fuzz/container_codec.h"

#include <zstd.h>

#include <stdexcept>

namespace fuzzkit {

std::string compress_frame(const std::string& content, int level, bool checksum) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) throw std::runtime_error("ZSTD_createCCtx failed");
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::optional<std::string> decompress_frame(const std::string& frame, size_t limit) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx == nullptr) return std::nullopt;
  ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
  std::string out;
  char buffer[65536];
  // Nonzero until a frame is fully decoded and flushed, so an error or a cut frame ends in
  // nullopt, and bytes after the first frame are ignored.
  size_t result = 1;
  while (result != 0) {
    ZSTD_outBuffer o = {buffer, sizeof buffer, 0};
    result = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(result)) break;
    out.append(buffer, o.pos);
    if (out.size() > limit) break;
    // Spare output room shows that nothing is left to flush, so the decoder wants input that does
    // not exist; a full buffer may hide more output.
    if (result != 0 && in.pos == in.size && o.pos < o.size) break;  // cut short
  }
  ZSTD_freeDCtx(dctx);
  if (result != 0) return std::nullopt;
  return out;
}

std::string le64(uint64_t value) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(value >> (8 * i));
  return s;
}

std::string container(const std::string& frame) { return "ZXQ" + frame + le64(3 + frame.size()); }

std::optional<std::string> frame_of(const std::string& c) {
  // 3 magic bytes plus 8 trailer bytes make 11; the trailer's value is not checked.
  if (c.size() < 11 || c.compare(0, 3, "ZXQ") != 0) return std::nullopt;
  return c.substr(3, c.size() - 11);
}

// |size| is written as given, so a caller can state a size that does not match |data|.
std::string record_bytes(const std::u16string& name, uint64_t size, const std::string& data) {
  std::string s;
  for (char16_t u : name) {
    s.push_back(static_cast<char>(u & 0xFF));
    s.push_back(static_cast<char>(u >> 8));
  }
  s.append(2, '\0');
  return s + le64(size) + data;
}

std::string record_bytes(const Record& r) { return record_bytes(r.name, r.data.size(), r.data); }

std::string end_record() { return std::string(2, '\0'); }

std::string stream_of(const std::vector<Record>& records) {
  std::string s;
  for (const Record& r : records) s += record_bytes(r);
  return s + end_record();
}

std::optional<std::vector<Record>> parse_stream(const std::string& s) {
  std::vector<Record> records;
  size_t pos = 0;
  for (;;) {
    std::u16string name;
    for (;;) {
      if (s.size() - pos < 2) return std::nullopt;
      char16_t u = static_cast<char16_t>(static_cast<unsigned char>(s[pos]) |
                                         (static_cast<unsigned char>(s[pos + 1]) << 8));
      pos += 2;
      if (u == 0) break;
      name.push_back(u);
    }
    // An empty name is the end record, which must be the last thing in the stream.
    if (name.empty()) return pos == s.size() ? std::optional(records) : std::nullopt;
    if (s.size() - pos < 8) return std::nullopt;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(s[pos + i]);
    pos += 8;
    // Compared with the bytes left, because pos + size could wrap for a huge size.
    if (size > s.size() - pos) return std::nullopt;
    records.push_back({name, s.substr(pos, size)});
    pos += size;
  }
}

}  // namespace fuzzkit
