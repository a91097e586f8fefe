// Runs the launcher's payload reader and record loop over one container held
// in memory, the way the owner or the child role does, and reports how the
// run ended. Used by the fuzzer and by the regression test over the corpus
// of damaged inputs (tests/reliability/corpus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HarnessOutcome {
  // "ok", "header", "memory", "decode", "abnormal", "open" (a name that would
  // leave the run directory), or "exit <n>" / "line <text>" for an ending
  // that the reader and the record loop should never produce.
  std::string end;
  uint64_t entries = 0;
  uint64_t data_bytes = 0;
  bool escaped = false;
  bool first_entry_found = false;
  bool owner = true;
};

// |owner| true: every entry is read to the end record and the reader closed.
// false: the child role, which stops after the first entry's name. The
// reader's state is reset before and after, so calls may follow each other.
HarnessOutcome run_container(const uint8_t* data, size_t size, bool owner);

// One line: the end, and for "ok" in the owner role what was written
// ("ok entries=3 bytes=120"), in the child role whether a first entry was
// found ("ok first" or "ok none").
std::string describe(const HarnessOutcome& outcome);
