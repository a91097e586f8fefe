// The ways the launcher ends on a failure. Each is reported where it happens;
// nothing is retried.
//
// The Windows build implements these in fatal_win32.cpp. A native build (the
// fuzzer) links its own versions, which unwind instead of ending the process.
#pragma once

// Exit code after every reported failure.
constexpr int kFailureExitCode = 2;

// Exit status of an abnormal termination: the status the C runtime's abort()
// gives on Windows.
constexpr unsigned kAbnormalTerminationStatus = 3;

// Ends the process at once with kAbnormalTerminationStatus and no message.
// Used for every overflow of a fixed buffer and every violated invariant.
[[noreturn]] void terminate_abnormally();

// Writes |line| and a line feed to standard output, then exits with code 2.
[[noreturn]] void fail_with_stdout_line(const char* line);

// Flushes what the runtime buffered and exits with |code|.
[[noreturn]] void exit_with_code(int code);
