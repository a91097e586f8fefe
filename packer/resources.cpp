#include "packer/resources.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "packer/pack_error.h"
#include "packer/run_tool.h"

namespace zorvan {

namespace {

std::vector<unsigned char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw bad_input("cannot read " + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw failure("cannot read " + from);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  if (!out.flush()) throw failure("cannot write " + to);
}

uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

std::optional<std::string> icon_problem(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return "cannot be read";
  const auto bytes = read_all(path);
  // ICONDIR: reserved 0, type 1 (icon), count; then 16-byte entries whose
  // images (size, offset) must lie within the file.
  if (bytes.size() < 6 || bytes[0] || bytes[1] || bytes[2] != 1 || bytes[3]) return "is not an .ico file";
  const size_t count = bytes[4] | bytes[5] << 8;
  if (count == 0) return "holds no image";
  if (bytes.size() < 6 + 16 * count) return "is cut short";
  for (size_t i = 0; i < count; ++i) {
    const uint64_t size = u32(bytes, 6 + 16 * i + 8);
    const uint64_t offset = u32(bytes, 6 + 16 * i + 12);
    if (size == 0 || offset + size > bytes.size()) return "is cut short";
  }
  return std::nullopt;
}

std::string compile_resources_with_icon(const Kit& kit, const std::string& icon_path, const std::string& work_dir) {
  // The script names its icon and manifest relative to its own folder; give
  // it a folder of its own with the user's icon under the expected name.
  const std::string source = kit.dir + "/resources";
  copy_file(source + "/launcher.rc", work_dir + "/launcher.rc");
  copy_file(source + "/launcher.manifest", work_dir + "/launcher.manifest");
  copy_file(icon_path, work_dir + "/launcher.ico");
  const std::string output = work_dir + "/resources.o";
  run_tool({cross_tool(kit, "windres"), "--input-format=rc", "--output-format=coff", "-I", work_dir,
            work_dir + "/launcher.rc", output},
           "compiling resources with icon " + icon_path);
  return output;
}

}  // namespace zorvan
