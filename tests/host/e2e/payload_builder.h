// Builds payload containers byte by byte, independently of the packer, so
// tests can hand the launcher exactly the bytes they mean: damaged frames,
// names the packer would refuse, first entries that are no DLL.
//
// Layout, as the launcher reads it:
//   container     = "ZXQ" + one zstd frame + 8-byte LE trailer (3 + frame size)
//   record stream = the frame's content: per entry the name in UTF-16LE and
//                   a zero unit, an 8-byte LE size, the data; then an end
//                   record, which is a zero unit alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Entry {
  std::string name;  // UTF-8; '/' or '\' separate levels (both become '\')
  std::string data;
};

// UTF-8 to UTF-16LE bytes, unit for unit; throws on malformed input.
std::string Utf16le(const std::string& utf8);

// One record: name units, zero unit, size, data.
std::string Record(const Entry& entry);
// A record whose name is taken unit for unit ('/' stays '/').
std::string RecordWithRawName(const std::u16string& name, const std::string& data);
// A name of raw UTF-16 units with no terminator added (for overflow tests).
std::string RawNameUnits(const std::u16string& units);
// The end record.
std::string EndRecord();
// Records for |entries| followed by the end record.
std::string RecordStream(const std::vector<Entry>& entries);

// One zstd frame holding |content|.
std::string CompressFrame(const std::string& content, int level = 3);
// "ZXQ" + frame + trailer.
std::string Container(const std::string& frame);

}  // namespace e2e
