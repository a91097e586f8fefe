// The order of the entries in a payload: the entry DLL first (the launcher
// loads the first record), then the rest in one of two orders that put
// similar files near each other, so the compressor finds them within its
// window. Which one gives the smaller payload depends on the tree (a folder
// of sources with their compiled forms beside them compresses better by
// folder, a tree of many packages with the same kinds of files by
// extension); the build tries both (tree_compression.h).
#pragma once

#include <string>
#include <vector>

#include "packer/tree_scan.h"

namespace zorvan {

enum class EntryOrder {
  by_extension,  // extension, then file name, then full name
  by_folder,     // full name, so each folder's files stay together
};

// Moves the file named entry_name to the front and sorts the others as
// `order` says, names compared without regard to letter case and, for equal
// folded names, unit by unit. The result depends only on the names, never on
// the order of `files`. Precondition: entry_name is among the files.
void order_entries(std::vector<SourceFile>& files, const std::u16string& entry_name, EntryOrder order);

}  // namespace zorvan
