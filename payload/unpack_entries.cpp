#include "payload/unpack.h"

#include "launcher/launcher_state.h"
#include "payload/payload_reader.h"

PathBuffer<kTargetPathCapacity> target_path;
PathBuffer<kTargetPathCapacity> first_entry_path;

void build_target_path() {
  target_path.assign(run_directory.c_str());
  target_path.append_unit(U16('\\'));
  target_path.append(entry_name);
}

void unpack_entries() {
  while (read_entry_name()) {
    build_target_path();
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
