// The packer's commands. Each returns the exit code on success and throws
// PackError on failure (main prints it).
#pragma once

#include <string>

namespace zorvan {

struct BuildOptions {
  std::string root;         // folder to pack (tree mode)
  std::string entry;        // entry DLL, relative to root, '/' or '\' separated
  std::string raw_payload;  // file embedded unchanged as the container (raw mode)
  std::string output;
  std::string icon;         // optional .ico
  int level = 0;            // 0: default
  bool console = false;
  bool quiet = false;
};

int build_command(const BuildOptions& options);

// Prints "size<TAB>name" per entry, in payload order, to standard output.
int list_command(const std::string& executable);

// Writes every entry below folder as the launcher would unpack it.
int extract_command(const std::string& executable, const std::string& folder, bool quiet);

}  // namespace zorvan
