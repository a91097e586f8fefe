// Writes the payload as a COFF object for the x86-64 Windows linker, so the
// launcher gets the payload's address and length fixed at link time.
//
// One section, ".rdata" (initialized, readable, 16-byte aligned):
//
//   offset 0          the container, L bytes        <- symbol zorvan_payload
//   L                 3 zero bytes (the launcher's decoder may look at up to
//                     3 bytes past the container)
//   ...               zero bytes up to a multiple of 8
//   8 * k             L, unsigned 64-bit LE        <- symbol zorvan_payload_length
//
// File layout: file header (20 bytes), section header (40), section data,
// symbol table (2 symbols of 18 bytes), string table. No time stamp, no
// relocations, so the same container always gives the same object.
#pragma once

#include <cstdint>
#include <string>

namespace zorvan {

// Largest container placed in an object. The symbol values and the section
// size are 32-bit, and Windows does not load images of 2 GiB or more.
constexpr uint64_t max_container_bytes = (uint64_t{1} << 31) - (uint64_t{64} << 20);

class PayloadObjectWriter {
 public:
  // Creates (or replaces) the object file at path and leaves room for the
  // headers, which finish() writes once the container's length is known.
  explicit PayloadObjectWriter(const std::string& path);
  ~PayloadObjectWriter();
  PayloadObjectWriter(const PayloadObjectWriter&) = delete;
  PayloadObjectWriter& operator=(const PayloadObjectWriter&) = delete;

  // Appends container bytes.
  void append(const char* data, size_t n);
  // Writes the tail, the symbols and the headers, and closes the file.
  void finish();

  uint64_t container_bytes() const { return length_; }

 private:
  void write_at(uint64_t offset, const char* data, size_t size);

  std::string path_;
  int fd_ = -1;
  uint64_t length_ = 0;
};

}  // namespace zorvan
