// The one way the packer reports a failure: a PackError carries the exit code
// and a one-line message that names the file or value at fault. Commands throw
// it where the fault is found; main() prints it and exits with its code.
#pragma once

#include <stdexcept>
#include <string>

namespace zorvan {

enum ExitCode : int {
  exit_success = 0,
  exit_failure = 1,    // anything that is not the user's fault: I/O, linker
  exit_bad_input = 2,  // bad usage, or input the packer refuses
};

class PackError : public std::runtime_error {
 public:
  // code: exit_failure or exit_bad_input. message: one line, no trailing
  // newline, naming the file or value at fault.
  PackError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// Shorthands for the two kinds.
inline PackError bad_input(const std::string& message) { return PackError(exit_bad_input, message); }
inline PackError failure(const std::string& message) { return PackError(exit_failure, message); }

// message + ": " + strerror(errno_value), for failed system calls.
std::string with_errno(const std::string& message, int errno_value);

}  // namespace zorvan
