// Damaged variants of a valid container, each with what the launcher may do
// with it. The kinds follow what a disk, a download or a bad copy does to a
// file (bit flips, truncation) and what a broken producer writes (a wrong
// magic, a missing end record, a name without terminator, a size far past the
// frame, a frame of another kind).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace reliability {

// How a run ended, as read from its output and exit code.
enum class Outcome {
  success,       // exit 0, no output: the application ran (a harmless damage)
  header,        // "Error, couldn't find attached data header." (stdout, 2)
  memory,        // "Error, couldn't allocate memory." (stdout, 2)
  decode,        // "Error, couldn't decode attached data." (stdout, 2)
  open_failed,   // "Error, failed to open '...' for writing." (stderr, 2)
  write_failed,  // "Error, couldn't unpack file to target path." + system text (stderr, 2)
  load_failed,   // "Error, load DLL." + system text (stderr, 2)
  no_entry_point,  // "Error, DLL entry point not found." (stdout, 2)
  no_application,  // "Error, the attached data holds no application to run." (stdout, 2)
  abnormal,      // status 3, no output: an overflow
  child_start_failed,  // "Error, couldn't launch child" + system text (stderr, 2): the
                       // system refused the start, which Wine does now and then under load
  timeout,       // never acceptable
  unexpected,    // anything else: never acceptable
};
const char* name_of(Outcome outcome);
Outcome classify(uint32_t exit_code, const std::string& out, const std::string& err);

// Every outcome that a damaged payload may end with.
const std::set<Outcome>& any_failure_or_success();

struct Variant {
  std::string kind;         // e.g. "bit_flip", "truncate"
  std::string detail;       // where and what, for the failure message
  std::string container;    // the bytes to embed
  std::set<Outcome> allowed;
};

// |count| variants of |base| (a container whose first entry is a DLL that
// returns 0 silently and whose other entries are plain files), drawn from a
// generator seeded with |seed|.
std::vector<Variant> make_variants(const std::string& base, uint64_t seed, size_t count);

// Names with ".." levels (by backslash and by slash) or that climb out from a
// folder of their own: each must be refused before anything is written.
std::vector<Variant> escape_variants(const std::string& base);

}  // namespace reliability
