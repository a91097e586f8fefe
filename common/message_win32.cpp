/*
 * Prints one formatted message in binary mode, flushing before the switch so earlier text keeps
 * its translation.
 */
#include "common/message.h"

#include <fcntl.h>
#include <io.h>

#include <cstdarg>

void print_message(std::FILE* stream, const char* format, ...) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
  std::fflush(stream);
}
