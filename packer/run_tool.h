// Runs an external tool (the cross linker, the resource compiler) without a
// shell, its output sent to our standard error so standard output stays the
// packer's own.
#pragma once

#include <string>
#include <vector>

namespace zorvan {

// argv[0] is the program's full path. Throws failure when it cannot be
// started or does not exit with 0, naming the tool (`what`).
void run_tool(const std::vector<std::string>& argv, const std::string& what);

}  // namespace zorvan
