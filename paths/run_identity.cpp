#include "paths/run_identity.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "common/environment.h"
#include "common/fatal.h"

namespace {

const char kPidVariable[] = "ZORVAN_ONEFILE_PARENT";
const char kTimeVariable[] = "ZORVAN_ONEFILE_START";
const char kTimeUsVariable[] = "ZORVAN_ONEFILE_TIME_US";
const char kRandomVariable[] = "ZORVAN_ONEFILE_RANDOM";

const char kRandomAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const char* variable_of(RunIdentity which) {
  switch (which) {
    case RunIdentity::pid:
      return kPidVariable;
    case RunIdentity::time:
      return kTimeVariable;
    case RunIdentity::time_us:
      return kTimeUsVariable;
    case RunIdentity::random:
      break;
  }
  return kRandomVariable;
}

// Formats with the runtime's narrow printf and widens the ASCII result.
void format_ascii(utf16_unit out[kRunIdentityTextCapacity], const char* format, long long value) {
  char text[kRunIdentityTextCapacity];
  int length = std::snprintf(text, sizeof text, format, value);
  if (length < 0 || static_cast<uint64_t>(length) >= kRunIdentityTextCapacity) {
    terminate_abnormally();
  }
  out[0] = 0;
  append_ascii(out, text, kRunIdentityTextCapacity);
}

uint64_t system_time_as_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

utf16_unit* heap_copy(const utf16_unit* text) {
  utf16_unit* copy = _wcsdup(text);
  if (copy == nullptr) terminate_abnormally();
  return copy;
}

bool all_decimal_digits(const utf16_unit* text) {
  if (text[0] == 0) return false;
  for (const utf16_unit* p = text; *p != 0; ++p) {
    if (*p < U16('0') || *p > U16('9')) return false;
  }
  return true;
}

}  // namespace

utf16_unit* get_run_identity_value(RunIdentity which) {
  utf16_unit* stored = get_environment_value(variable_of(which));
  if (stored != nullptr) {
    if (which == RunIdentity::pid && !all_decimal_digits(stored)) terminate_abnormally();
    return stored;
  }

  utf16_unit made[kRunIdentityTextCapacity];
  switch (which) {
    case RunIdentity::pid:
      // Unsigned, so that no process id can come out with a sign that the
      // digit check above would refuse in a child.
      format_ascii(made, "%llu", static_cast<long long>(GetCurrentProcessId()));
      return heap_copy(made);
    case RunIdentity::time:
      format_time_value(system_time_as_filetime(), made);
      break;
    case RunIdentity::time_us:
      // A clock reading of its own: TIME_US never derives from a stored TIME.
      format_time_us_value(system_time_as_filetime(), made);
      break;
    case RunIdentity::random: {
      uint8_t bytes[8];
      fill_random_bytes(bytes);
      encode_random_text(bytes, made);
      break;
    }
  }
  // Stored before it is used, so that every later expansion and every child
  // reads the same text. A failed store is of no consequence here.
  set_environment_value(variable_of(which), made);
  return heap_copy(made);
}

void xorshift_bytes_from_state(uint32_t state, uint8_t out[8]) {
  if (state == 0) state = 1;  // 0 is the generator's fixed point
  for (int i = 0; i < 8; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    out[i] = static_cast<uint8_t>(state);
  }
}

void fill_random_bytes(uint8_t out[8]) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // The counter's own address adds what address-space randomisation gives.
  uint64_t x = static_cast<uint64_t>(counter.QuadPart) ^
               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
  uint32_t state = static_cast<uint32_t>(GetCurrentProcessId()) ^ static_cast<uint32_t>(x) ^
                   static_cast<uint32_t>(x >> 32);
  xorshift_bytes_from_state(state, out);
}

void encode_random_text(const uint8_t in[8], utf16_unit out[12]) {
  // Two full groups of three bytes, then two bytes that give three characters.
  uint32_t groups[3] = {
      (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2],
      (uint32_t{in[3]} << 16) | (uint32_t{in[4]} << 8) | in[5],
      (uint32_t{in[6]} << 16) | (uint32_t{in[7]} << 8),
  };
  int n = 0;
  for (int g = 0; g < 3; ++g) {
    int characters = g < 2 ? 4 : 3;
    for (int c = 0; c < characters; ++c) {
      out[n++] = static_cast<utf16_unit>(kRandomAlphabet[(groups[g] >> (18 - 6 * c)) & 0x3F]);
    }
  }
  out[n] = 0;
}

void format_time_value(uint64_t filetime, utf16_unit out[kRunIdentityTextCapacity]) {
  format_ascii(out, "%lld", static_cast<long long>(filetime));
}

void format_time_us_value(uint64_t filetime, utf16_unit out[kRunIdentityTextCapacity]) {
  format_ascii(out, "%06lld", static_cast<long long>((filetime / 10) % 1000000));
}
