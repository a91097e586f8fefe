// The executable's resources (manifest, version, icon). The kit carries them
// compiled; --icon recompiles the kit's resource script with another icon.
#pragma once

#include <optional>
#include <string>

#include "packer/kit.h"

namespace zorvan {

// Why the file at path is not a usable .ico file, or nullopt.
std::optional<std::string> icon_problem(const std::string& path);

// Compiles the kit's resources with the icon at icon_path into
// work_dir/resources.o and returns that path. Throws failure when the
// resource compiler fails.
std::string compile_resources_with_icon(const Kit& kit, const std::string& icon_path, const std::string& work_dir);

}  // namespace zorvan
