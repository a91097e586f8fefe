// The launcher kit: the prebuilt Windows objects and libraries that every
// packed executable is linked from, and the cross tools that link them.
//
// The kit lives at <folder of zorvan-pack>/../lib/zorvan-onefile/kit, so an
// installed tree can be moved as a whole. Two environment variables change
// where things are found:
//   ZORVAN_KIT_DIR       the kit folder itself;
//   ZORVAN_MINGW_PREFIX  what goes before the tool names ("g++-posix",
//                        "windres") to name the cross tools, e.g.
//                        "/opt/mingw/bin/x86_64-w64-mingw32-"; by default
//                        "<triple>-", looked up on PATH.
#pragma once

#include <string>
#include <vector>

namespace zorvan {

struct Kit {
  std::string dir;
  std::string triple;
  std::string compiler_tool;         // the linking driver without "<triple>-", e.g. "g++-posix"
  std::vector<std::string> flags;    // link flags
  std::vector<std::string> gui;      // subsystem flag and entry object, GUI launcher
  std::vector<std::string> console;  // the same, console launcher
  std::vector<std::string> libs;
  std::string company;
};

// Finds and reads the kit (its kit.txt); entry objects become full paths.
// Throws failure naming the folder or file that is missing.
Kit load_kit();

// Reads a kit from dir; what load_kit does once it has found the folder.
Kit read_kit(const std::string& dir);

// The full path of a cross tool (kit.compiler_tool, "windres"). Throws failure when it is
// not there, naming what was looked for and the variable that changes it.
std::string cross_tool(const Kit& kit, const std::string& tool);

}  // namespace zorvan
