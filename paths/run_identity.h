// Run identity values: the short texts that make a run directory unique and
// let a child process arrive at the same directory as its owner.
//
// Each value lives in an environment variable. PID is read from
// ZORVAN_ONEFILE_PARENT and never stored here. TIME (ZORVAN_ONEFILE_START),
// TIME_US (ZORVAN_ONEFILE_TIME_US) and RANDOM (ZORVAN_ONEFILE_RANDOM) are made
// the first time they are needed while their variable is absent, stored at
// once, and read back unchanged from then on, by this process and by every
// process started from it.
#pragma once

#include <cstdint>

#include "common/utf16.h"

enum class RunIdentity { pid, time, time_us, random };

// Capacity of a made TIME, TIME_US or RANDOM text, terminator included (an
// unsigned 64-bit number has at most 20 digits, a sign one more).
constexpr uint64_t kRunIdentityTextCapacity = 24;

// Number of units of a RANDOM text, without its terminator.
constexpr uint64_t kRandomTextLength = 11;

// The text of |which| as a new heap copy owned by the caller (free it with
// free()). A variable that is set is used unchanged, except that a
// ZORVAN_ONEFILE_PARENT value that is not one or more decimal digits ends the
// process without a message. Never returns null.
utf16_unit* get_run_identity_value(RunIdentity which);

// Fills |out| with 8 bytes from a xorshift generator seeded from the
// performance counter, the counter variable's address and the process id.
// Not for secrets: it only keeps run directories apart.
void fill_random_bytes(uint8_t out[8]);

// The generator behind fill_random_bytes: from the starting |state| (0 counts
// as 1), one xorshift step (13, 17, 5) per byte, each byte the low 8 bits of
// the new state.
void xorshift_bytes_from_state(uint32_t state, uint8_t out[8]);

// Writes the unpadded base64url encoding of the 8 bytes |in| to |out|:
// kRandomTextLength characters and a terminator.
void encode_random_text(const uint8_t in[8], utf16_unit out[12]);

// TIME's text for the FILETIME value |filetime|, as a signed 64-bit decimal
// number, into |out| (kRunIdentityTextCapacity units).
void format_time_value(uint64_t filetime, utf16_unit out[kRunIdentityTextCapacity]);

// TIME_US's text for the FILETIME value |filetime|: the microsecond within its
// second, always 6 digits with leading zeros, into |out|.
void format_time_us_value(uint64_t filetime, utf16_unit out[kRunIdentityTextCapacity]);
