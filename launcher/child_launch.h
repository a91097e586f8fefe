// Starting the child instance and waiting for it.
#pragma once

#include <windows.h>

#include <cstddef>

#include "common/path_buffer.h"

constexpr size_t kModulePathCapacity = 4096;
constexpr size_t kChildCommandLineCapacity = 32769;

// The command line handed to the child (at most 32,768 units of text).
extern PathBuffer<kChildCommandLineCapacity> child_command_line;

// Appends |argument| to child_command_line so that the system's splitter
// gives it back unchanged: quoted only when it holds a space, tab, line feed,
// vertical tab or double quote; backslashes doubled only before a quote. An
// empty argument appends nothing. Overflow ends the process.
void append_quoted_argument(const wchar_t* argument);

// Owner role, last step: starts this executable again as the child with the
// owner's command line (first element replaced by the module path), standard
// handles and environment; waits for it; reads its exit code (1 when that
// fails); removes the run directory; returns the exit code. A child that
// cannot be started ends the process with "Error, couldn't launch child" and
// code 2.
int launch_child();
