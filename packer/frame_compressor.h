// Compresses the record stream into one zstd frame that the launcher's
// decoder accepts: standard format, no dictionary, a window of at most 2^27
// bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct ZSTD_CCtx_s;

namespace zorvan {

// The launcher's decoder refuses windows above this (the library's default).
constexpr int max_window_log = 27;
// High by default: a payload is packed once and unpacked on every start, and
// decoding speed barely depends on the level.
constexpr int default_level = 19;
constexpr int min_level = 1;
// Size of the pieces that the worker threads compress side by side. The
// library's own choice with long-distance matching is 64 MiB at high levels,
// which keeps one core busy for payloads of ordinary size; 16 MiB pieces
// (each still seeing the 16 MiB before it) made a 100 MB tree twice as fast
// to pack for 0.3 % more bytes.
constexpr int job_bytes = 16 << 20;
constexpr int max_level = 22;

struct CompressionOptions {
  int level = default_level;
  // Worker threads; 0 means one per processor. The library's multithreaded
  // output depends only on the parameters, never on the worker count, so
  // every machine makes the same bytes; a count of 0 for the library itself
  // (single-threaded mode) would not, and is never used.
  unsigned workers = 0;
  // The exact number of bytes that will be written. Stored in the frame
  // header, and lets the library size its window to the input.
  std::optional<uint64_t> content_size;
};

class FrameCompressor {
 public:
  // sink(data, n) receives the compressed bytes in order.
  FrameCompressor(const CompressionOptions& options, std::function<void(const char*, size_t)> sink);
  ~FrameCompressor();
  FrameCompressor(const FrameCompressor&) = delete;
  FrameCompressor& operator=(const FrameCompressor&) = delete;

  void write(const char* data, size_t n);
  // Ends the frame; nothing may be written after it.
  void finish();

  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  void drain(const char* data, size_t n, int mode);

  ZSTD_CCtx_s* context_ = nullptr;
  std::function<void(const char*, size_t)> sink_;
  std::unique_ptr<char[]> out_buffer_;
  size_t out_capacity_ = 0;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
};

}  // namespace zorvan
