/*
 * Drives zstd's streaming interface and hands each piece of output to the sink. The constructor
 * sets the parameters before any data flows; write() and finish() then share drain() and differ
 * only in the directive they pass.
 */
#include "packer/frame_compressor.h"

#include <zstd.h>

#include <thread>

#include "packer/pack_error.h"

namespace zorvan {

namespace {

void check(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw failure(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

}  // namespace

FrameCompressor::FrameCompressor(const CompressionOptions& options, std::function<void(const char*, size_t)> sink)
    : sink_(std::move(sink)) {
  context_ = ZSTD_createCCtx();
  if (!context_) throw failure("zstd: cannot create a compression context");
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, options.level), "level");
  // Long-distance matching finds repeats across files far apart in the
  // stream (the same library in two folders), within the full window.
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_enableLongDistanceMatching, 1), "long-distance matching");
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, max_window_log), "window");
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1), "checksum");
  // hardware_concurrency() may return 0 when the count is unknown, hence the fallback to one
  // worker.
  unsigned workers = options.workers ? options.workers : std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, static_cast<int>(workers))))
    throw failure("zstd: this libzstd is built without threads; the packer needs a multithreaded build");
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_jobSize, job_bytes), "job size");
  // zstd reports an error if the bytes written do not add up to the pledged size.
  if (options.content_size) check(ZSTD_CCtx_setPledgedSrcSize(context_, *options.content_size), "content size");
  out_capacity_ = ZSTD_CStreamOutSize();
  out_buffer_.reset(new char[out_capacity_]);
}

FrameCompressor::~FrameCompressor() { ZSTD_freeCCtx(context_); }

void FrameCompressor::write(const char* data, size_t n) {
  bytes_in_ += n;
  drain(data, n, ZSTD_e_continue);
}

void FrameCompressor::finish() { drain(nullptr, 0, ZSTD_e_end); }

void FrameCompressor::drain(const char* data, size_t n, int mode) {
  ZSTD_inBuffer in{data, n, 0};
  while (true) {
    ZSTD_outBuffer out{out_buffer_.get(), out_capacity_, 0};
    const size_t remaining = ZSTD_compressStream2(context_, &out, &in, static_cast<ZSTD_EndDirective>(mode));
    check(remaining, "compression");
    if (out.pos) {
      // The buffer is reused on the next pass, so the sink must use or copy the bytes before it
      // returns.
      sink_(out_buffer_.get(), out.pos);
      bytes_out_ += out.pos;
    }
    // While continuing, it is enough that the input is consumed; zstd may hold back output for a
    // later call. When ending, only a result of 0 means the frame is fully flushed.
    if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) break;
  }
}

}  // namespace zorvan
