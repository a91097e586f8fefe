// Decodes one zstd frame held in memory, handing out exactly the bytes asked
// for, with fixed memory whatever the decoded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ZSTD_DCtx_s;

namespace zorvan {

class FrameDecoder {
 public:
  // frame..frame+size: the frame's bytes; they must outlive the decoder.
  FrameDecoder(const unsigned char* frame, size_t size);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Copies exactly n decoded bytes into dst; throws when the frame is damaged
  // or its content ends first.
  void read_exact(char* dst, size_t n);

  // True when every byte of the frame is consumed, its checksum (if any)
  // verified, and no decoded byte is left unread.
  bool at_end();

 private:
  bool refill();

  ZSTD_DCtx_s* context_ = nullptr;
  const unsigned char* frame_;
  size_t size_;
  size_t in_pos_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t valid_ = 0;
  size_t pos_ = 0;
  bool frame_done_ = false;
};

}  // namespace zorvan
