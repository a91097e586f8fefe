/*
 * Walks the payload record by record, turns each entry name into a path below the run directory
 * and writes the content there. The steps share target_path, rebuilt per entry, while
 * first_entry_path keeps the first result. Each record must be consumed in order: name, size,
 * content.
 */
#include "payload/unpack.h"

#include "launcher/launcher_state.h"
#include "payload/payload_reader.h"

PathBuffer<kTargetPathCapacity> target_path;
PathBuffer<kTargetPathCapacity> first_entry_path;

bool entry_name_stays_inside(const utf16_unit* name) {
  size_t level = 0;
  for (size_t i = 0;; ++i) {
    utf16_unit unit = name[i];
    if (unit == U16(':')) return false;
    if (unit == U16('\\') || unit == U16('/') || unit == 0) {
      size_t length = i - level;
      bool dots = (length == 1 && name[level] == U16('.')) ||
                  (length == 2 && name[level] == U16('.') && name[level + 1] == U16('.'));
      // In "a\..\b" the second level spans units 2 and 3, so length is 2 and the name is refused.
      if (length == 0 || dots) return false;
      if (unit == 0) return true;
      level = i + 1;
    }
  }
}

void build_target_path() {
  target_path.assign(run_directory.c_str());
  target_path.append_unit(U16('\\'));
  target_path.append(entry_name);
}

void unpack_entries() {
  while (read_entry_name()) {
    build_target_path();
    // Checked after the path is built, because the failure message quotes target_path.
    if (!entry_name_stays_inside(entry_name)) fail_to_open_target();
    // A built path holds at least the backslash, so empty means this is the first entry.
    if (first_entry_path.empty()) {
      first_entry_path.assign(target_path.c_str());
      // The child only needs to know where its owner put the DLL.
      if (!is_owner) return;
    }
    uint64_t size = read_entry_size();
    create_containing_directories(target_path.c_str());
    write_entry(size);
  }
  close_payload();
}
