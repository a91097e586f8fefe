// Process-wide state shared by the main sequence, the unpacker and cleanup.
// Every item exists, zero-filled, from the start of the process until it ends.
#pragma once

#include <cstddef>

#include "common/path_buffer.h"

constexpr size_t kRunDirectoryCapacity = 4096;

// Absolute path of the run directory. Written before the console handler is
// registered, read-only afterwards; every unit after its terminator is NUL.
extern PathBuffer<kRunDirectoryCapacity> run_directory;

// True in the owner role, false in the child role.
extern bool is_owner;

// Set to 1 once, right after the payload reader is opened: from then on the
// run directory may exist on disk and cleanup may remove it.
extern volatile unsigned char unpack_started;
