// Reads the record stream (layout in record_stream.h) back from a source of
// decoded bytes, for list and extract. It trusts nothing: a name without its
// zero unit within the launcher's limit, or a stream that ends early, is an
// error, as it is for the launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zorvan {

class RecordReader {
 public:
  // read_exact(dst, n) fills dst with exactly n decoded bytes or throws.
  explicit RecordReader(std::function<void(char*, size_t)> read_exact) : read_exact_(std::move(read_exact)) {}

  // Reads the next record's name and size. Result: false at the end record.
  // Before the next call, the caller reads exactly `size` data bytes through
  // read_data (or skip_data).
  bool next(std::u16string& name, uint64_t& size);

  // Reads n bytes of the current record's data into dst.
  void read_data(char* dst, size_t n) { read_exact_(dst, n); }

  // Reads and drops size data bytes.
  void skip_data(uint64_t size);

 private:
  std::function<void(char*, size_t)> read_exact_;
};

}  // namespace zorvan
