// Native profile of the launcher's record loop: the payload reader exactly as
// the launcher builds it, driven the way the unpacker drives it (names 2 bytes
// at a time, the size field, data in 32 KiB pieces), with the file writes left
// out; next to it the decode floor's loop over the same frame. Under Wine
// neither callgrind nor perf sees into the launcher, so this is where the
// launcher's decode-side overhead is counted.
//
// Build and run (scripts/bench builds and runs it with --profile):
//   g++ -O3 -DNDEBUG -I. -I$ZSTD/lib bench/reader_profile.cpp payload/payload_reader.cpp \
//       $ZSTD/lib/{common,decompress}/*.c $ZSTD/lib/decompress/huf_decompress_amd64.S -o out/bench/reader_profile
//   out/bench/reader_profile FILE OFFSET records|decode
//   valgrind --tool=callgrind out/bench/reader_profile FILE OFFSET records
// FILE holds a container that starts at OFFSET (the "ZXQ" magic), such as a
// packed executable. Prints the bytes handled and the time taken.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "common/fatal.h"
#include "payload/payload_reader.h"

// The launcher's failure paths, for a native build.
void terminate_abnormally() { std::abort(); }
void fail_with_stdout_line(const char* line) {
  std::printf("%s\n", line);
  std::exit(kFailureExitCode);
}
void exit_with_code(int code) { std::exit(code); }

namespace {

constexpr size_t kChunkSize = 32768;
unsigned char chunk_buffer[kChunkSize];
unsigned char decode_buffer[kDecodeBufferSize];

// The unpacker's loop without the files: every byte goes through
// read_payload_bytes in the pieces the launcher asks for.
unsigned long long run_records(const unsigned char* container, uint64_t length) {
  open_payload_region(container, length);
  unsigned long long bytes = 0, checksum = 0;
  while (read_entry_name()) {
    uint64_t size = read_entry_size();
    while (size > 0) {
      size_t n = size < kChunkSize ? size : kChunkSize;
      read_payload_bytes(chunk_buffer, n);
      checksum += chunk_buffer[n - 1];  // keeps the copies from being optimised away
      size -= n;
      bytes += n;
    }
  }
  close_payload();
  std::printf("checksum=%llu\n", checksum);
  return bytes;
}

unsigned long long run_decode(const unsigned char* container, uint64_t length) {
  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  ZSTD_inBuffer input = {container + 3, length - 3, 0};
  unsigned long long decoded = 0;
  for (;;) {
    ZSTD_outBuffer output = {decode_buffer, kDecodeBufferSize, 0};
    size_t result = ZSTD_decompressStream(decoder, &output, &input);
    if (ZSTD_isError(result)) fail_with_stdout_line(ZSTD_getErrorName(result));
    decoded += output.pos;
    if (result == 0) break;
  }
  ZSTD_freeDCtx(decoder);
  return decoded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reader_profile FILE OFFSET records|decode\n");
    return 3;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return 3;
  auto* file = static_cast<const unsigned char*>(mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (file == MAP_FAILED) return 3;
  uint64_t offset = std::strtoull(argv[2], nullptr, 10);
  const unsigned char* container = file + offset;
  uint64_t length = info.st_size - offset;

  auto start = std::chrono::steady_clock::now();
  unsigned long long bytes =
      std::strcmp(argv[3], "records") == 0 ? run_records(container, length) : run_decode(container, length);
  auto end = std::chrono::steady_clock::now();
  std::printf("%s bytes=%llu ms=%.1f\n", argv[3], bytes,
              std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}
