// Host-side helpers to take a container apart and put it together again:
// the fuzzer's structure-aware mutator, the seed generator and the damage
// tool all work on the record stream inside the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzzkit {

// One zstd frame of |content|, with a content checksum as the packer writes.
std::string compress_frame(const std::string& content, int level = 3, bool checksum = true);
// The content of the first frame in |frame|, if it decodes whole and its
// content stays within |limit| bytes.
std::optional<std::string> decompress_frame(const std::string& frame, size_t limit = 1 << 24);

// "ZXQ" + frame + 8-byte little-endian trailer (3 + frame size).
std::string container(const std::string& frame);
// The frame of a container: the bytes between magic and trailer.
std::optional<std::string> frame_of(const std::string& container);

struct Record {
  std::u16string name;
  std::string data;
};
// UTF-16LE name, zero unit, 8-byte size, data.
std::string record_bytes(const Record& record);
std::string record_bytes(const std::u16string& name, uint64_t size, const std::string& data);
std::string end_record();
std::string stream_of(const std::vector<Record>& records);  // with the end record
// Parses a well-formed record stream (names with terminators, whole data,
// an end record). nullopt for anything else.
std::optional<std::vector<Record>> parse_stream(const std::string& stream);

std::string le64(uint64_t value);

}  // namespace fuzzkit
