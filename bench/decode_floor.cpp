// Decode floor: decodes one zstd frame into memory the way the launcher's
// reader does (same library, a context with the defaults, streaming into one
// 128 KiB buffer that is reused), and nothing else. Its time is what decoding
// alone costs; its peak memory is what the decoder alone needs.
//
// Usage: bench_decode_floor FILE OFFSET
//   FILE    a file that holds the frame, such as a packed executable
//   OFFSET  decimal byte offset of the frame's first byte in FILE
// Prints "decoded=<bytes>"; exit code 0, or 3 on any failure.
#include <windows.h>

#include <cwchar>

#include <zstd.h>

#include "bench_output.h"

namespace {

// The launcher's decode buffer size, so both call the decoder equally often.
constexpr size_t kDecodeBufferSize = 131072;

unsigned char decode_buffer[kDecodeBufferSize];

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) fail("usage: bench_decode_floor FILE OFFSET");
  uint64_t offset = std::wcstoull(argv[2], nullptr, 10);

  // A mapped view, like the launcher's payload: the frame's pages come from
  // the file as the decoder touches them, and they are not private memory.
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open the frame file");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) <= offset) fail("bad offset");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) fail("cannot map the frame file");
  auto* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) fail("cannot map the frame file");

  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  if (decoder == nullptr) fail("cannot create the decoder");
  ZSTD_inBuffer input = {view + offset, static_cast<size_t>(size.QuadPart - offset), 0};
  uint64_t decoded = 0;
  for (;;) {
    ZSTD_outBuffer output = {decode_buffer, kDecodeBufferSize, 0};
    size_t result = ZSTD_decompressStream(decoder, &output, &input);
    if (ZSTD_isError(result)) fail(ZSTD_getErrorName(result));
    decoded += output.pos;
    if (result == 0) break;  // the frame is complete
    if (input.pos == input.size && output.pos < kDecodeBufferSize) fail("the frame is truncated");
  }
  ZSTD_freeDCtx(decoder);
  report_value("decoded", decoded);
  return 0;
}
