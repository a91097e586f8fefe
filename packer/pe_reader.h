// Reads the parts of a PE image that the packer needs: the machine and kind,
// the section table, and the names a DLL exports. Every read is checked
// against the image's size first; a malformed image gives a reason, never a
// read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvan {

struct PeSection {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  bool pe32_plus = false;
  std::vector<PeSection> sections;
  std::vector<std::string> export_names;

  bool is_dll() const { return characteristics & 0x2000; }  // IMAGE_FILE_DLL
  const PeSection* find_section(const std::string& name) const;
};

constexpr uint16_t machine_x86_64 = 0x8664;

// Parses data..data+size into image. Result: nullopt, or why it is not a PE
// image that can be read.
std::optional<std::string> read_pe_image(const unsigned char* data, size_t size, PeImage& image);

// Why image cannot be the entry of a payload (a PE32+ x86-64 DLL exporting
// run_code by name), or nullopt.
std::optional<std::string> entry_dll_problem(const PeImage& image);

}  // namespace zorvan
