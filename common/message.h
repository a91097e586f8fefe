// Writing the launcher's messages.
#pragma once

#include <cstdio>

// Formats a message onto |stream| (stdout or stderr) and flushes it. Each
// line ends in a bare line feed, as the messages are defined: the stream is
// switched out of the runtime's text mode (which would write CR LF) first.
// Every message is followed by the end of the process, so the application
// never sees a stream in this mode.
void print_message(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
