// Reporting a failed Windows call.
#pragma once

#include <cstdint>

// Writes "|message| ([Error |code|] |system text|)" and a line feed to
// standard error; the system text is FormatMessage's for |code| (US English),
// without its trailing line breaks, and empty when the system has none.
// Returns to the caller, which then exits with code 2.
void report_system_error(const char* message, uint32_t code);
