/*
 * Parses a PE image held in memory, going from the DOS header to the PE header, the section table
 * and finally the export names. The order matters, because export data is addressed by RVA and
 * file_offset needs the sections to turn an RVA into a position in the file. Cursor supplies the
 * range test and the raw reads. Faults come back as text that a caller can put after a file name,
 * and on a fault the image may be partly filled. entry_dll_problem then judges an image that has
 * been read.
 */
#include "packer/pe_reader.h"

#include <cstring>

namespace zorvan {

namespace {

// Bounds-checked little-endian reads over the image.
class Cursor {
 public:
  Cursor(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  // Subtracts instead of adding offset and n, so that huge values cannot wrap round and pass.
  bool has(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
  // The reads below check nothing themselves; has() must have accepted the range first.
  uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8); }
  uint32_t u32(uint64_t offset) const {
    return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
           static_cast<uint32_t>(data_[offset + 2]) << 16 | static_cast<uint32_t>(data_[offset + 3]) << 24;
  }
  const unsigned char* at(uint64_t offset) const { return data_ + offset; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_;
  size_t size_;
};

// The file offset of an RVA, when the sections hold n bytes from it.
std::optional<uint64_t> file_offset(const PeImage& image, uint32_t rva, uint64_t n) {
  for (const auto& s : image.sections) {
    // The usable extent is the smaller of the two sizes, or the raw size when the virtual size is
    // zero. With raw size 0x200 and virtual size 0x1A4, only 0x1A4 bytes count.
    const uint64_t extent = s.raw_size < s.virtual_size || s.virtual_size == 0 ? s.raw_size : s.virtual_size;
    // For a section at RVA 0x1000 with raw offset 0x400, RVA 0x1010 becomes file offset 0x410.
    if (rva >= s.virtual_address && rva - s.virtual_address <= extent && n <= extent - (rva - s.virtual_address))
      return uint64_t{s.raw_offset} + (rva - s.virtual_address);
  }
  return std::nullopt;
}

// Needs image.sections to be filled already. Names are appended in table order, and those read
// before a fault stay in the image.
std::optional<std::string> read_exports(const Cursor& c, uint32_t rva, uint32_t size, PeImage& image) {
  if (rva == 0 || size == 0) return std::nullopt;  // exports nothing
  constexpr uint64_t directory_bytes = 40;
  const auto dir = file_offset(image, rva, directory_bytes);
  if (!dir || !c.has(*dir, directory_bytes)) return "its export directory lies outside the file";
  // Offset 24 holds the number of names, offset 32 the RVA of a table with one 4-byte name RVA for
  // each.
  const uint32_t name_count = c.u32(*dir + 24);
  const uint32_t names_rva = c.u32(*dir + 32);
  if (name_count == 0) return std::nullopt;
  // The count comes from the file, so it is widened before multiplying; in 32 bits a large count
  // could wrap to a small table size.
  const auto names = file_offset(image, names_rva, uint64_t{name_count} * 4);
  if (!names || !c.has(*names, uint64_t{name_count} * 4)) return "its export name table lies outside the file";
  for (uint32_t i = 0; i < name_count; ++i) {
    const auto name = file_offset(image, c.u32(*names + 4 * i), 1);
    if (!name || !c.has(*name, 1)) return "an export name lies outside the file";
    // The search for the terminator stops at the end of the file; reaching that limit means there
    // is none.
    const size_t limit = c.size() - *name;
    const auto* start = reinterpret_cast<const char*>(c.at(*name));
    const size_t length = strnlen(start, limit);
    if (length == limit) return "an export name has no end";
    image.export_names.emplace_back(start, length);
  }
  return std::nullopt;
}

}  // namespace

// The pointer refers into sections, so it holds only while that vector is unchanged.
const PeSection* PeImage::find_section(const std::string& name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<std::string> read_pe_image(const unsigned char* data, size_t size, PeImage& image) {
  const Cursor c(data, size);
  // The 64 bytes cover the DOS header, including the PE header's offset, read from byte 60 next.
  if (!c.has(0, 64) || data[0] != 'M' || data[1] != 'Z') return "it is not a Windows executable (no MZ header)";
  const uint32_t pe = c.u32(60);
  // 24 bytes are the signature and the file header, which hold the fields read below.
  if (!c.has(pe, 24) || std::memcmp(c.at(pe), "PE\0\0", 4) != 0) return "it is not a PE image (no PE signature)";
  image.machine = c.u16(pe + 4);
  const uint16_t section_count = c.u16(pe + 6);
  const uint16_t optional_bytes = c.u16(pe + 20);
  image.characteristics = c.u16(pe + 22);
  const uint64_t optional = pe + 24;
  if (!c.has(optional, optional_bytes) || optional_bytes < 2) return "its optional header is cut short";
  const uint16_t magic = c.u16(optional);
  image.pe32_plus = magic == 0x20B;

  // The section table follows the optional header, whose size the file states for itself, so it
  // cannot be taken as a constant.
  const uint64_t table = optional + optional_bytes;
  if (!c.has(table, uint64_t{section_count} * 40)) return "its section table is cut short";
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t h = table + 40 * i;
    PeSection s;
    const auto* name = reinterpret_cast<const char*>(c.at(h));
    // A name that fills all 8 bytes has no terminator, so the length is capped.
    s.name.assign(name, strnlen(name, 8));
    s.virtual_size = c.u32(h + 8);
    s.virtual_address = c.u32(h + 12);
    s.raw_size = c.u32(h + 16);
    s.raw_offset = c.u32(h + 20);
    if (!c.has(s.raw_offset, s.raw_size)) return "section " + s.name + " lies outside the file";
    image.sections.push_back(s);
  }

  // The export directory is data directory 0; its place in the optional
  // header differs between PE32 and PE32+.
  const uint64_t directories = optional + (image.pe32_plus ? 112 : 96);
  // The directory count is the 4 bytes just before the directories: offset 108 in PE32+, 92 in
  // PE32.
  const uint64_t count_at = directories - 4;
  // With another magic the directories' place is unknown, so the image is accepted with its
  // sections and no export names.
  if (magic != 0x20B && magic != 0x10B) return std::nullopt;
  // The first test must come before the count is read, since it shows that the count lies inside
  // the optional header. A header without room for entry 0 means no exports, not an error.
  if (optional_bytes < directories - optional || c.u32(count_at) == 0 || optional_bytes < directories - optional + 8)
    return std::nullopt;
  return read_exports(c, c.u32(directories), c.u32(directories + 4), image);
}

std::optional<std::string> entry_dll_problem(const PeImage& image) {
  if (!image.is_dll()) return "it is not a DLL";
  if (image.machine != machine_x86_64 || !image.pe32_plus) return "it is not a 64-bit x86-64 DLL";
  // The match is exact, including letter case, and a function exported by ordinal alone is not
  // found.
  for (const auto& name : image.export_names)
    if (name == "run_code") return std::nullopt;
  return "it does not export run_code";
}

}  // namespace zorvan
