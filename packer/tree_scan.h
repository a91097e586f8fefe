// Finds the files of a packed application: every regular file below a root
// folder, with its payload name. Symbolic links to files are followed; links
// to folders, dangling links and anything that is not a regular file or a
// folder are refused, and so is a name that the launcher cannot write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvan {

struct SourceFile {
  std::string path;     // host path: root + "/" + relative path
  std::string display;  // relative path as given on disk (UTF-8), for messages
  std::u16string name;  // payload name: UTF-16, backslash-separated
  uint64_t size = 0;
  uint64_t device = 0;  // of the file itself (links followed), to recognise it
  uint64_t inode = 0;
};

// Scans root (which must be a folder). Throws bad_input naming the path at
// fault for the first refused file or name. The result's order is not
// specified; see entry_order.h.
std::vector<SourceFile> scan_tree(const std::string& root);

}  // namespace zorvan
