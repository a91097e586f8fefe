// Small helpers shared by the timed programs.
#pragma once

#include <cstdint>

// Writes |text| to standard output with WriteFile: a GUI-subsystem program
// has no console, only the handle that the driver passed down.
void write_stdout(const char* text);

// Writes "name=value\n" to standard output.
void report_value(const char* name, uint64_t value);

// Prints "error: <what> (<GetLastError()>)" and ends the process with code 3.
[[noreturn]] void fail(const char* what);
