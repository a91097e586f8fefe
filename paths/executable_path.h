// Bringing executable paths into one comparable form, so that the same file
// reached through different spellings (a "\\?\" prefix, a short directory
// name, a link) compares equal unit by unit.
//
// Apply resolve_executable_path first, then shorten_directory_part. Both work
// in place, print nothing and leave the path unchanged when a platform call
// fails; only a result that does not fit the buffer, or a failed allocation,
// ends the process (abnormal termination).
#pragma once

#include <cstdint>

#include "common/utf16.h"

// Replaces |path| (NUL-terminated, |capacity| units including the terminator)
// by the final path of the file it names, as the file system reports it, and
// then removes a "\\?\" prefix before a drive letter and turns "\\?\UNC\"
// into "\\". A file that cannot be opened leaves the path exactly as it was;
// a final-path query that fails or is not offered by the system leaves it too,
// but the prefix removal still runs. Ends the process when the final path
// does not fit in |capacity|.
void resolve_executable_path(utf16_unit* path, uint32_t capacity);

// Replaces the directory part of |path| (everything before its last
// backslash, or the whole path when it has none) by its short 8.3 form and
// keeps the file name after it unchanged. |path| is NUL-terminated within
// |capacity| units. Only a backslash separates; a directory that cannot be
// shortened stays as it was. Ends the process when the result does not fit in
// |capacity| with its terminator.
void shorten_directory_part(utf16_unit* path, uint64_t capacity);
