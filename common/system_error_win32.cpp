/*
 * Turns a Windows error code into one line on standard error, using text the system allocates and
 * this code frees.
 */
#include <windows.h>

#include <cstdio>

#include "common/message.h"
#include "common/system_error.h"

void report_system_error(const char* message, uint32_t code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    length = 0;
  }
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  // The precision hides the trimmed line breaks, which are still in the text: "Denied.\r\n" prints
  // 7 characters.
  print_message(stderr, "%s ([Error %ld] %.*s)\n", message, static_cast<long>(code),
               static_cast<int>(length), length > 0 ? text : "");
  if (text != nullptr) LocalFree(text);
}
