#include "packer/container.h"

#include <zstd.h>

#include <cstring>

namespace zorvan {

std::string container_trailer(uint64_t frame_bytes) {
  const uint64_t value = container_magic_bytes + frame_bytes;
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::optional<std::string> locate_container(const unsigned char* data, size_t available, ContainerView& view) {
  if (available < container_magic_bytes || std::memcmp(data, container_magic, container_magic_bytes) != 0)
    return "no payload found (the read-only data does not start with its magic)";
  // The trailer alone is not enough to find the end (it sits at the end it
  // would tell), so the frame is measured and the trailer checked against it.
  const size_t frame_bytes =
      ZSTD_findFrameCompressedSize(data + container_magic_bytes, available - container_magic_bytes);
  if (ZSTD_isError(frame_bytes))
    return std::string("the payload's frame is damaged (") + ZSTD_getErrorName(frame_bytes) + ")";
  if (available - container_magic_bytes - frame_bytes < container_trailer_bytes)
    return "the payload has no trailer after its frame";
  const std::string expected = container_trailer(frame_bytes);
  if (std::memcmp(data + container_magic_bytes + frame_bytes, expected.data(), container_trailer_bytes) != 0)
    return "the payload's frame and trailer do not agree (the frame is cut short or damaged)";
  view.frame = data + container_magic_bytes;
  view.frame_bytes = frame_bytes;
  return std::nullopt;
}

}  // namespace zorvan
