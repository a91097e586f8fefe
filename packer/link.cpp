#include "packer/link.h"

#include "packer/load_config.h"
#include "packer/run_tool.h"

namespace zorvan {

std::vector<std::string> link_command(const Kit& kit, const std::string& gxx, const LinkInputs& inputs) {
  std::vector<std::string> argv{gxx, "-o", inputs.output};
  argv.insert(argv.end(), kit.flags.begin(), kit.flags.end());
  const auto& subsystem = inputs.console ? kit.console : kit.gui;
  // The subsystem flags come before the payload object, the entry object
  // after it, whatever order kit.txt lists them in.
  for (const auto& word : subsystem)
    if (word.empty() || word[0] == '-') argv.push_back(word);
  argv.push_back(inputs.payload_object);
  for (const auto& word : subsystem)
    if (!word.empty() && word[0] != '-') argv.push_back(word);
  argv.push_back(inputs.resources_object);
  argv.push_back("-L" + kit.dir);
  argv.insert(argv.end(), kit.libs.begin(), kit.libs.end());
  return argv;
}

void link_executable(const Kit& kit, const LinkInputs& inputs) {
  run_tool(link_command(kit, cross_tool(kit, kit.compiler_tool), inputs), "linking " + inputs.output);
  mark_load_configuration(inputs.output);
}

}  // namespace zorvan
