// The order of the entries in a payload: the entry DLL first (the launcher
// loads the first record), then the rest grouped so that similar files sit
// next to each other, which lets the compressor match them within its window.
#pragma once

#include <string>
#include <vector>

#include "packer/tree_scan.h"

namespace zorvan {

// Moves the file named entry_name to the front and sorts the others by
// extension, then by file name, then by full name, each compared without
// regard to letter case and, for equal folded names, unit by unit. The order
// depends only on the names, never on the order of `files`. Precondition:
// entry_name is among the files.
void order_entries(std::vector<SourceFile>& files, const std::u16string& entry_name);

}  // namespace zorvan
