// Points a linked executable's load configuration directory at its .ldcfg
// section, which holds the launcher's IMAGE_LOAD_CONFIG_DIRECTORY64 (with the
// dependent-load flags that keep the loader to the system directory). GNU ld
// leaves that directory empty, so the packer fills it in after the link.
#pragma once

#include <string>

namespace zorvan {

// Rewrites the data directory entry in place. Throws failure when the file
// cannot be read or written, or is not a PE32+ image with a .ldcfg section.
void mark_load_configuration(const std::string& executable);

}  // namespace zorvan
