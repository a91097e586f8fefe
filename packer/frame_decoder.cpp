/*
 * Decodes through one fixed buffer whose unread bytes lie between pos_ and valid_. read_exact()
 * empties it and calls refill() for more, while in_pos_ remembers how much of the frame is
 * consumed.
 */
#include "packer/frame_decoder.h"

#include <zstd.h>

#include <cstring>

#include "packer/pack_error.h"

namespace zorvan {

FrameDecoder::FrameDecoder(const unsigned char* frame, size_t size) : frame_(frame), size_(size) {
  context_ = ZSTD_createDCtx();
  if (!context_) throw failure("zstd: cannot create a decompression context");
  capacity_ = ZSTD_DStreamOutSize();
  buffer_.reset(new char[capacity_]);
}

FrameDecoder::~FrameDecoder() { ZSTD_freeDCtx(context_); }

bool FrameDecoder::refill() {
  // Keep calling while the decoder makes no output but has input or buffered
  // output left; stop once the frame is complete.
  while (!frame_done_) {
    ZSTD_inBuffer in{frame_, size_, in_pos_};
    ZSTD_outBuffer out{buffer_.get(), capacity_, 0};
    const size_t result = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(result)) throw bad_input(std::string("the payload's frame is damaged: ") + ZSTD_getErrorName(result));
    const bool progressed = in.pos != in_pos_ || out.pos != 0;
    in_pos_ = in.pos;
    // The pass that completes the frame can still produce output, so the flag is recorded before
    // the bytes are handed over.
    if (result == 0) frame_done_ = true;
    valid_ = out.pos;
    pos_ = 0;
    if (valid_) return true;
    // Neither input taken nor output made means the frame's bytes ran out early; looping again
    // would never end.
    if (!progressed) throw bad_input("the payload's frame is cut short");
  }
  return false;
}

void FrameDecoder::read_exact(char* dst, size_t n) {
  while (n > 0) {
    if (pos_ == valid_ && !refill()) throw bad_input("the payload's record stream ends before its end record");
    const size_t k = n < valid_ - pos_ ? n : valid_ - pos_;
    std::memcpy(dst, buffer_.get() + pos_, k);
    pos_ += k;
    dst += k;
    n -= k;
  }
}

bool FrameDecoder::at_end() {
  if (pos_ != valid_) return false;
  // The last content may be read before the checksum is consumed, so one more refill is needed to
  // finish the frame. Any bytes it produces stay in the buffer for read_exact().
  if (refill()) return false;
  return frame_done_ && in_pos_ == size_;
}

}  // namespace zorvan
