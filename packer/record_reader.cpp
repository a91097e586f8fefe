/*
 * Parses the stream strictly forward: next() and skip_data() pull bytes through the same
 * read_exact_, so the position lives in the source and not here.
 */
#include "packer/record_reader.h"

#include <vector>

#include "packer/name_rules.h"
#include "packer/pack_error.h"

namespace zorvan {

bool RecordReader::next(std::u16string& name, uint64_t& size) {
  name.clear();
  while (true) {
    unsigned char unit[2];
    read_exact_(reinterpret_cast<char*>(unit), 2);
    const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
    if (value == 0) break;
    // Checked before the push, so a name of exactly max_name_units units still passes if its zero
    // unit follows.
    if (name.size() == max_name_units)
      throw bad_input("a payload name has no end within " + std::to_string(max_name_units) + " units");
    name.push_back(value);
  }
  if (name.empty()) return false;
  unsigned char bytes[8];
  read_exact_(reinterpret_cast<char*>(bytes), 8);
  size = 0;
  // The lowest byte comes first, so the loop starts at bytes[7]: 00 01 and six zero bytes give
  // 256.
  for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[i];
  return true;
}

void RecordReader::skip_data(uint64_t size) {
  std::vector<char> buffer(64 * 1024);
  while (size > 0) {
    const size_t n = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    read_exact_(buffer.data(), n);
    size -= n;
  }
}

}  // namespace zorvan
