/*
 * Appends the system's description of an errno value to a message.
 */
#include "packer/pack_error.h"

#include <cstring>

namespace zorvan {

std::string with_errno(const std::string& message, int errno_value) {
  return message + ": " + std::strerror(errno_value);
}

}  // namespace zorvan
