// Directory specs: templates such as "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}"
// in which literal text alternates with placeholder names in braces.
//
// Placeholders (names compare without regard to ASCII case, whole names only):
//   TEMP, HOME, CACHE_DIR            system directories; trailing backslashes of
//                                    the text built so far are removed after them
//   PROGRAM, PROGRAM_BASE, PROGRAM_DIR
//                                    the program name as the command line gave it,
//                                    without a final ".exe", cut at its last "\"
//   COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION
//                                    texts compiled into the launcher
//   PID, TIME, TIME_US, RANDOM       run identity values (run_identity.h)
//
// There is no escape: a spec cannot produce a brace. A "}" outside a
// placeholder and a placeholder name longer than kPlaceholderNameCapacity - 1
// units both make the expansion fail, like any unknown name.
#pragma once

#include <cstdint>

#include "common/utf16.h"

// Capacity of the buffer that collects one placeholder name, terminator
// included; each expansion, nested ones too, has its own.
constexpr uint64_t kPlaceholderNameCapacity = 1024;

// Expands |spec| (NUL-terminated) into |target|, which holds |capacity| units
// including the terminator (capacity >= 1). The target is rewritten from its
// start and is NUL-terminated after every step, also on failure.
// Returns true when the whole spec was expanded. Returns false, with the text
// expanded so far left in |target|, when a literal unit does not fit with the
// terminator, a placeholder name is unknown (the empty name, an over-long name
// and a stray "}" included), or the shell cannot name HOME or CACHE_DIR.
// Ends the process without a message when a placeholder's value does not fit
// (TEMP excepted: it then adds nothing), when the process has no program name,
// or when a run identity value is refused.
bool expand_path_spec(utf16_unit* target, const utf16_unit* spec, uint64_t capacity);

// Writes "Error, couldn't runtime expand spec '<spec>'." and a line feed to
// standard error, with the template |spec| itself, then ends the process by
// abnormal termination.
[[noreturn]] void report_spec_failure(const utf16_unit* spec);

// Source of the value of PROGRAM: returns the program name (NUL-terminated,
// owned elsewhere, valid for the rest of the process) or null when the process
// has none.
using ProgramNameSource = const utf16_unit* (*)();

// The default source: the first element of the runtime's wide argument
// vector, or null when the runtime has no such vector or it is empty.
const utf16_unit* runtime_program_name();

// Replaces the source of PROGRAM; null restores runtime_program_name. The one
// hook that lets tests choose the program name; the launcher never calls it.
void set_program_name_source(ProgramNameSource source);
