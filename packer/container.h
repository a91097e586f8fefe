// The container that carries the payload inside the launcher:
//
//   offset 0      3 bytes   magic, the ASCII letters "ZXQ"
//   offset 3      F bytes   one zstd frame whose content is the record stream
//   offset 3 + F  8 bytes   unsigned 64-bit LE, equal to 3 + F
//
// Its length L = F + 11 is fixed in the launcher at link time (see
// coff_object.h); the launcher itself never reads the trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvan {

constexpr char container_magic[] = {'Z', 'X', 'Q'};
constexpr size_t container_magic_bytes = 3;
constexpr size_t container_trailer_bytes = 8;

// The trailer for a frame of frame_bytes bytes.
std::string container_trailer(uint64_t frame_bytes);

struct ContainerView {
  const unsigned char* frame = nullptr;
  size_t frame_bytes = 0;
};

// Finds the container that starts at data, with at most `available` bytes
// readable from there (a section can be longer than its container). The
// frame's end is found by walking its block headers, and the trailer must
// confirm it. Result: nullopt and view set, or why there is no container.
std::optional<std::string> locate_container(const unsigned char* data, size_t available, ContainerView& view);

}  // namespace zorvan
