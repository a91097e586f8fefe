// Unpacking the payload's entries into the run directory.
//
// The record loop (unpack_entries.cpp) makes no Windows calls; the directory
// and file operations below are the seam that the Windows build implements in
// file_output_win32.cpp (and a native fuzzing build replaces).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/path_buffer.h"

constexpr size_t kTargetPathCapacity = 4096;

// Run directory, one backslash, entry name: rebuilt for every entry.
extern PathBuffer<kTargetPathCapacity> target_path;
// Target path of the first entry, the application's DLL. Written once.
extern PathBuffer<kTargetPathCapacity> first_entry_path;

// Reads every record through the payload reader. In the owner role each entry
// is written below the run directory, in payload order, and the reader is
// closed after the end record. In the child role it returns as soon as the
// first entry's path is in first_entry_path, having read nothing more.
void unpack_entries();

// True when |name| names a file below the run directory: every level, split
// at backslashes and at the slashes that Windows also takes as separators, is
// a real name (not empty, "." or ".."), and there is no colon (a drive or an
// alternate data stream). The packer never writes anything else; a damaged
// payload must not write outside the run directory.
bool entry_name_stays_inside(const utf16_unit* name);

// Sets target_path to the run directory, a backslash and entry_name. A result
// longer than 4,095 units ends the process.
void build_target_path();

// --- Implemented by the platform -------------------------------------------

// Creates the missing directories above the last component of |path| (at most
// 4,095 units). Failures are not reported here; they show when the file is
// opened.
void create_containing_directories(const utf16_unit* path);

// Ends the process with "Error, failed to open '<target_path>' for writing."
// on standard error and exit code 2: for a file that cannot be opened, and
// for an entry whose name would leave the run directory, which is refused
// before anything of it is created.
[[noreturn]] void fail_to_open_target();

// Creates or replaces the file at target_path and copies |size| bytes from the
// payload reader into it. Failures end the process with their message.
void write_entry(uint64_t size);
