// list: the entries of a packed executable, in payload order.
#include <cinttypes>
#include <cstdio>

#include "packer/commands.h"
#include "packer/embedded_payload.h"
#include "packer/pack_error.h"
#include "packer/record_reader.h"
#include "packer/utf.h"

namespace zorvan {

int list_command(const std::string& executable) {
  EmbeddedPayload payload(executable);
  FrameDecoder& decoder = payload.decoder();
  // Each read the record reader asks for is passed on to the payload's decoder.
  RecordReader records([&](char* dst, size_t n) { decoder.read_exact(dst, n); });
  std::u16string name;
  uint64_t size;
  try {
    while (records.next(name, size)) {
      const auto utf8 = utf16_to_utf8(name);
      std::printf("%" PRIu64 "\t%s\n", size, utf8 ? utf8->c_str() : "<name not valid UTF-16>");
      // Only names and sizes are printed, so the entry's data is stepped over to reach the next
      // record.
      records.skip_data(size);
    }
  } catch (const PackError& e) {
    // Entries printed before the fault are pushed out first; the rethrown error keeps its exit
    // code and gains the executable's name.
    std::fflush(stdout);
    throw PackError(e.code(), executable + ": " + e.what());
  }
  // Output is buffered, so a write error such as a full disk may show only here.
  if (std::fflush(stdout) != 0) throw failure("cannot write the list to standard output");
  return exit_success;
}

}  // namespace zorvan
