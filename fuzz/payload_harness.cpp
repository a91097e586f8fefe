#include "fuzz/payload_harness.h"

#include "common/fatal.h"
#include "fuzz/native_platform.h"
#include "launcher/launcher_state.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"

namespace {

// A run directory as the launcher would form it; its length matters for the
// name overflow of target_path, so it is of a realistic size.
const char16_t kRunDirectory[] = u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\onefile_4242_1734567890123456_987654321";

std::string classify(const NativeEnd& end) {
  switch (end.kind) {
    case EndKind::abnormal:
      return "abnormal";
    case EndKind::stdout_line:
      if (end.line == "Error, couldn't find attached data header.") return "header";
      if (end.line == "Error, couldn't allocate memory.") return "memory";
      if (end.line == "Error, couldn't decode attached data.") return "decode";
      return "line " + end.line;
    case EndKind::exit_code:
      return "exit " + std::to_string(end.code);
    case EndKind::open_failed:
      return "open";
  }
  return "?";
}

}  // namespace

HarnessOutcome run_container(const uint8_t* data, size_t size, bool owner) {
  run_directory.assign(kRunDirectory);
  first_entry_path.clear();
  is_owner = owner;
  native_file_log = NativeFileLog{};
  HarnessOutcome outcome;
  outcome.owner = owner;
  try {
    open_payload_region(data, size);
    unpack_started = 1;
    unpack_entries();
    outcome.end = "ok";
  } catch (const NativeEnd& end) {
    outcome.end = classify(end);
  }
  // The launcher would have ended; here the next input follows, so free what
  // a failure left open (close_payload is safe on a reader never opened).
  close_payload();
  outcome.entries = native_file_log.entries;
  outcome.data_bytes = native_file_log.data_bytes;
  outcome.escaped = native_file_log.escaped;
  outcome.first_entry_found = !first_entry_path.empty();
  return outcome;
}

std::string describe(const HarnessOutcome& o) {
  std::string s = o.end;
  if (o.end == "ok" && o.owner) {
    s += " entries=" + std::to_string(o.entries) + " bytes=" + std::to_string(o.data_bytes);
  } else if (o.end == "ok") {
    s += o.first_entry_found ? " first" : " none";
  }
  if (o.escaped) s += " escaped";
  return s;
}
