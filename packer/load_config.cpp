/*
 * Fills in one eight-byte data directory entry of an executable that has just been linked. The
 * whole file is read into memory and checked, through read_pe_image and then for the section and
 * the directory count, before anything is written. Only the changed entry goes back to disk, so a
 * file that fails a check stays as the linker left it.
 */
#include "packer/load_config.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "packer/pack_error.h"
#include "packer/pe_reader.h"

namespace zorvan {

namespace {

constexpr uint32_t load_config_directory = 10;  // IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
constexpr uint32_t load_config_size = 112;      // sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) as linked

// Does no bounds check; the caller must know that at + 3 lies inside b. The top byte is widened
// before its shift because a value of 0x80 or more would not fit a signed int.
uint32_t read_u32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void write_u32(std::vector<unsigned char>& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void mark_load_configuration(const std::string& executable) {
  std::vector<unsigned char> image;
  {
    std::ifstream in(executable, std::ios::binary);
    if (!in) throw failure("cannot read the linked executable " + executable);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  PeImage pe;
  if (auto problem = read_pe_image(image.data(), image.size(), pe)) {
    throw failure("the linked executable " + executable + " is not a readable PE image: " + *problem);
  }
  const PeSection* section = pe.find_section(".ldcfg");
  // The entry will state load_config_size bytes, so a smaller section could not back it.
  if (!pe.pe32_plus || section == nullptr || section->virtual_size < load_config_size) {
    throw failure("the linked executable " + executable +
                  " has no load configuration section; is the kit complete?");
  }
  uint32_t pe_offset = read_u32(image, 0x3C);
  // Skips the 4-byte PE signature and the 20-byte file header.
  size_t optional_header = pe_offset + 4 + 20;
  size_t rva_count_at = optional_header + 108;  // NumberOfRvaAndSizes in PE32+
  // Entry 10 exists only when the image declares at least 11 directories.
  if (rva_count_at + 4 > image.size() || read_u32(image, rva_count_at) <= load_config_directory) {
    throw failure("the linked executable " + executable + " has too few data directories");
  }
  // Entries take 8 bytes each, an address and then a size, so entry 10 starts 112 + 80 = 192 bytes
  // into the optional header.
  size_t entry = optional_header + 112 + 8 * load_config_directory;
  write_u32(image, entry, section->virtual_address);
  write_u32(image, entry + 4, load_config_size);

  // Opening for both input and output keeps the existing contents; output alone would truncate the
  // file.
  std::fstream out(executable, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(entry));
  out.write(reinterpret_cast<const char*>(image.data() + entry), 8);
  if (!out) throw failure("cannot write the linked executable " + executable);
}

}  // namespace zorvan
