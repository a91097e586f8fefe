// libFuzzer target: the input is the container, exactly as it would sit in
// the executable's read-only data. Each input runs the reader and the record
// loop in the owner role and then in the child role.
//
// Mutations: half of them are libFuzzer's own over the raw bytes (damaged
// frames, magic, trailer); the other half decode the frame, mutate the record
// stream inside and compress it again, since raw mutations of compressed
// bytes almost never get past the decoder to the record loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "fuzz/container_codec.h"
#include "fuzz/payload_harness.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

bool is_expected_end(const std::string& end) {
  return end == "ok" || end == "header" || end == "memory" || end == "decode" ||
         end == "abnormal" || end == "open";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly |size| bytes, so that ASan catches any read past the
  // container, as a read past the payload would be in the launcher.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(copy, data, size);

  HarnessOutcome owner = run_container(copy, size, true);
  HarnessOutcome child = run_container(copy, size, false);
  std::free(copy);

  // Only the launcher's own failure endings may end a run.
  if (!is_expected_end(owner.end) || !is_expected_end(child.end)) __builtin_trap();
  // The child reads a prefix of what the owner reads: whatever the owner got
  // through, the child got through too.
  if (owner.end == "ok" && child.end != "ok") __builtin_trap();
  // The child reads no size and writes nothing.
  if (child.entries != 0 || child.data_bytes != 0) __builtin_trap();
  // No name with a ".." level ever reaches the file seam.
  if (owner.escaped || child.escaped) __builtin_trap();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  std::string input(reinterpret_cast<char*>(data), size);
  std::optional<std::string> frame = fuzzkit::frame_of(input);
  std::optional<std::string> stream;
  if (frame && random() % 2 == 0) stream = fuzzkit::decompress_frame(*frame, 1 << 20);
  if (!stream) return LLVMFuzzerMutate(data, size, max_size);

  // Room to grow the stream a little; the mutator works in place.
  size_t room = stream->size() + 1024;
  stream->resize(room);
  size_t used = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(stream->data()), room - 1024, room);
  stream->resize(used);
  std::string out = fuzzkit::container(
      fuzzkit::compress_frame(*stream, 1 + static_cast<int>(random() % 3), random() % 4 != 0));
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
