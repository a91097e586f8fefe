/*
 * Streams container bytes to disk behind a 60-byte gap and fills that gap once the length is
 * known. The constructor opens the file and zeroes the gap, append() may run repeatedly and
 * advances length_, and finish() comes once and last, because it closes the descriptor. Output
 * goes through write_at() at explicit offsets, so the order of the writes does not affect the
 * layout. An object destroyed without finish() leaves a file whose headers are still zeros.
 */
#include "packer/coff_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "packer/pack_error.h"

namespace zorvan {

namespace {

constexpr uint16_t machine_amd64 = 0x8664;
constexpr uint32_t file_header_bytes = 20;
constexpr uint32_t section_header_bytes = 40;
constexpr uint32_t data_offset = file_header_bytes + section_header_bytes;
constexpr uint32_t symbol_bytes = 18;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_ALIGN_16BYTES | IMAGE_SCN_MEM_READ
constexpr uint32_t rdata_characteristics = 0x00000040 | 0x00500000 | 0x40000000;
constexpr uint8_t storage_class_external = 2;
constexpr char payload_symbol[] = "zorvan_payload";
constexpr char length_symbol[] = "zorvan_payload_length";

// Emits the low byte first, as COFF requires whatever the host's byte order: machine_amd64 in 2
// bytes becomes 64 86 (hex). A count above 8 would shift past the value's width.
void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A symbol whose name sits in the string table at string_offset.
void put_symbol(std::string& out, uint32_t string_offset, uint32_t value) {
  // Four zero bytes in the name field tell the linker that the next four are a string table
  // offset, not an inline name.
  put(out, 0, 4);
  put(out, string_offset, 4);
  put(out, value, 4);
  put(out, 1, 2);  // section number, 1-based
  put(out, 0, 2);  // type: not a function
  put(out, storage_class_external, 1);
  put(out, 0, 1);  // no auxiliary records
}

}  // namespace

PayloadObjectWriter::PayloadObjectWriter(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw failure(with_errno("cannot create " + path, errno));
  const std::string headers(data_offset, '\0');
  write_at(0, headers.data(), headers.size());
}

// Closes the descriptor only if finish() did not get that far; finish() sets fd_ to -1.
PayloadObjectWriter::~PayloadObjectWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void PayloadObjectWriter::write_at(uint64_t offset, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pwrite may store fewer bytes than asked, so each pass resumes at done.
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failure(with_errno("cannot write " + path_, errno));
    done += static_cast<size_t>(n);
  }
}

void PayloadObjectWriter::append(const char* data, size_t n) {
  // Checked before writing, so a refused append leaves the file and length_ as they were. The
  // limit works out to 2048 - 64 = 1984 MiB.
  if (length_ + n > max_container_bytes)
    throw bad_input("the payload would exceed " + std::to_string(max_container_bytes >> 20) +
                    " MiB, more than a Windows executable can carry");
  write_at(data_offset + length_, data, n);
  length_ += n;
}

void PayloadObjectWriter::finish() {
  // Adds the 3 padding bytes, then rounds up to a multiple of 8: L = 13 gives 16, while L = 14
  // gives 24.
  const uint64_t length_offset = (length_ + 3 + 7) / 8 * 8;
  const uint64_t section_bytes = length_offset + 8;

  std::string tail(length_offset - length_, '\0');
  put(tail, length_, 8);
  // Symbols, then the string table: its 4-byte size (itself included), then
  // the two names, each ending in a zero byte.
  const uint32_t payload_name_offset = 4;
  // sizeof counts the terminating zero, so the second name starts at 4 + 15 = 19 and the whole
  // table takes 19 + 22 = 41 bytes.
  const uint32_t length_name_offset = payload_name_offset + sizeof payload_symbol;
  put_symbol(tail, payload_name_offset, 0);
  put_symbol(tail, length_name_offset, static_cast<uint32_t>(length_offset));
  put(tail, 4 + sizeof payload_symbol + sizeof length_symbol, 4);
  tail.append(payload_symbol, sizeof payload_symbol);
  tail.append(length_symbol, sizeof length_symbol);
  write_at(data_offset + length_, tail.data(), tail.size());

  std::string header;
  put(header, machine_amd64, 2);
  put(header, 1, 2);                                 // sections
  put(header, 0, 4);                                 // time stamp: none, for reproducible output
  // The symbols follow the section data directly: L = 13 makes a 24-byte section, so they start at
  // 60 + 24 = 84.
  put(header, data_offset + section_bytes, 4);       // symbol table offset
  put(header, 2, 4);                                 // symbols
  put(header, 0, 2);                                 // optional header size
  put(header, 0, 2);                                 // characteristics
  // The explicit length keeps the two padding zeros, at which a plain string append would stop.
  header.append(".rdata\0\0", 8);
  put(header, 0, 4);                                 // virtual size: 0 in objects
  put(header, 0, 4);                                 // virtual address
  put(header, section_bytes, 4);
  put(header, data_offset, 4);                       // raw data offset
  put(header, 0, 4);                                 // relocations
  put(header, 0, 4);                                 // line numbers
  put(header, 0, 2);
  put(header, 0, 2);
  put(header, rdata_characteristics, 4);
  write_at(0, header.data(), header.size());

  if (::close(fd_) != 0) {
    // Cleared before the throw, so that the destructor does not close the same descriptor number
    // again.
    fd_ = -1;
    throw failure(with_errno("cannot write " + path_, errno));
  }
  fd_ = -1;
}

}  // namespace zorvan
