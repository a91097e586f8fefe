#include "paths/spec_expansion.h"

#include <windows.h>
#include <shlobj.h>

#include "common/system_library.h"

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/message.h"
#include "common/path_buffer.h"
#include "paths/run_identity.h"

#ifndef ZORVAN_COMPANY_NAME
#error "ZORVAN_COMPANY_NAME must name the company of the version resource"
#endif

namespace {

// Two levels, so that a macro argument is expanded before it is widened.
#define ZORVAN_WIDE_TEXT(text) U16(text)

// The same texts as the version resource, whose company and product names
// come from the same build setting; the versions are its 2.1.0.0, shortened.
const utf16_unit kCompanyName[] = ZORVAN_WIDE_TEXT(ZORVAN_COMPANY_NAME);
const utf16_unit kVersionText[] = U16("2.1");

// Capacity of the buffer the shell writes a folder path into (at least
// MAX_PATH, which SHGetFolderPathW requires).
constexpr uint64_t kScratchCapacity = 1024;

ProgramNameSource program_name_source = runtime_program_name;

enum class Placeholder {
  unknown,
  temp,
  program,
  program_base,
  program_dir,
  pid,
  home,
  cache_dir,
  company,
  product,
  version,
  file_version,
  product_version,
  random,
  time_us,
  time,
};

struct PlaceholderName {
  const char* name;  // upper case
  Placeholder placeholder;
};

const PlaceholderName kPlaceholders[] = {
    {"TEMP", Placeholder::temp},
    {"PROGRAM", Placeholder::program},
    {"PROGRAM_BASE", Placeholder::program_base},
    {"PROGRAM_DIR", Placeholder::program_dir},
    {"PID", Placeholder::pid},
    {"HOME", Placeholder::home},
    {"CACHE_DIR", Placeholder::cache_dir},
    {"COMPANY", Placeholder::company},
    {"PRODUCT", Placeholder::product},
    {"VERSION", Placeholder::version},
    {"FILE_VERSION", Placeholder::file_version},
    {"PRODUCT_VERSION", Placeholder::product_version},
    {"RANDOM", Placeholder::random},
    {"TIME_US", Placeholder::time_us},
    {"TIME", Placeholder::time},
};

utf16_unit ascii_upper(utf16_unit unit) {
  return (unit >= U16('a') && unit <= U16('z')) ? static_cast<utf16_unit>(unit - 32) : unit;
}

// Whole-name match; only ASCII letters fold, every other unit must be equal.
Placeholder find_placeholder(const utf16_unit* name) {
  for (const PlaceholderName& entry : kPlaceholders) {
    size_t i = 0;
    while (entry.name[i] != 0 &&
           ascii_upper(name[i]) == static_cast<utf16_unit>(entry.name[i])) {
      ++i;
    }
    if (entry.name[i] == 0 && name[i] == 0) return entry.placeholder;
  }
  return Placeholder::unknown;
}

bool ends_with_exe(const utf16_unit* text, size_t length) {
  if (length < 4) return false;
  const utf16_unit* tail = text + length - 4;
  return tail[0] == U16('.') && ascii_upper(tail[1]) == U16('E') &&
         ascii_upper(tail[2]) == U16('X') && ascii_upper(tail[3]) == U16('E');
}

// The text being built: |units| holds |length| units and a terminator within
// |capacity|. Remaining capacity is capacity - length, never below 1.
struct Target {
  utf16_unit* units;
  uint64_t capacity;
  uint64_t length;

  utf16_unit* end() { return units + length; }
  uint64_t remaining() const { return capacity - length; }

  // Appends a value; one that does not fit with its terminator ends the process.
  void append_value(const utf16_unit* text) {
    size_t count = utf16_length(text);
    path_append_units(end(), remaining(), text, count);
    length += count;
  }

  void cut_to(uint64_t new_length) {
    length = new_length;
    units[length] = 0;
  }

  // After a system directory: the text built so far loses every trailing
  // backslash, also ones that were there before the placeholder.
  void remove_trailing_backslashes() {
    while (length > 0 && units[length - 1] == U16('\\')) cut_to(length - 1);
  }
};

void append_temp_directory(Target& target) {
  uint64_t remaining = target.remaining();
  DWORD count = remaining > MAXDWORD ? MAXDWORD : static_cast<DWORD>(remaining);
  // A path that does not fit is written not at all, so the result need not
  // be examined; what was written is found by its terminator, which must lie
  // within the count given.
  GetTempPathW(count, target.end());
  uint64_t written = 0;
  while (written < count && target.end()[written] != 0) ++written;
  if (written == count) terminate_abnormally();
  target.length += written;
}

bool append_shell_folder(Target& target, int folder) {
  utf16_unit scratch[kScratchCapacity] = {};
  if (shell_get_folder_path(folder, scratch) != S_OK) return false;
  target.append_value(scratch);
  return true;
}

void append_run_identity(Target& target, RunIdentity which) {
  utf16_unit* value = get_run_identity_value(which);
  target.append_value(value);
  std::free(value);
}

// Appends the value of the placeholder |name|; false when the expansion fails.
bool append_placeholder(Target& target, const utf16_unit* name) {
  const Placeholder placeholder = find_placeholder(name);
  switch (placeholder) {
    case Placeholder::temp:
      append_temp_directory(target);
      target.remove_trailing_backslashes();
      return true;
    case Placeholder::program: {
      const utf16_unit* program = program_name_source();
      if (program == nullptr) terminate_abnormally();
      target.append_value(program);
      return true;
    }
    case Placeholder::program_base:
    case Placeholder::program_dir: {
      // Expanded into the end of the target, so that the cut below can only
      // touch the program name, never text before it.
      uint64_t start = target.length;
      if (!expand_path_spec(target.end(), U16("{PROGRAM}"), target.remaining())) return false;
      uint64_t added = utf16_length(target.end());
      if (placeholder == Placeholder::program_base) {
        if (ends_with_exe(target.units + start, added)) added -= 4;
      } else {
        for (uint64_t i = added; i > 0; --i) {
          if (target.units[start + i - 1] == U16('\\')) {
            added = i - 1;
            break;
          }
        }
      }
      target.cut_to(start + added);
      return true;
    }
    case Placeholder::home:
    case Placeholder::cache_dir:
      if (!append_shell_folder(
              target, placeholder == Placeholder::home ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA)) {
        return false;
      }
      target.remove_trailing_backslashes();
      return true;
    case Placeholder::company:
    case Placeholder::product:
      target.append_value(kCompanyName);
      return true;
    case Placeholder::version:
    case Placeholder::file_version:
    case Placeholder::product_version:
      target.append_value(kVersionText);
      return true;
    case Placeholder::pid:
      append_run_identity(target, RunIdentity::pid);
      return true;
    case Placeholder::time:
      append_run_identity(target, RunIdentity::time);
      return true;
    case Placeholder::time_us:
      append_run_identity(target, RunIdentity::time_us);
      return true;
    case Placeholder::random:
      append_run_identity(target, RunIdentity::random);
      return true;
    case Placeholder::unknown:
      break;
  }
  return false;
}

}  // namespace

bool expand_path_spec(utf16_unit* target_units, const utf16_unit* spec, uint64_t capacity) {
  if (capacity == 0) terminate_abnormally();
  Target target{target_units, capacity, 0};
  target.cut_to(0);

  utf16_unit name[kPlaceholderNameCapacity];
  uint64_t name_length = 0;
  bool placeholder_open = false;

  for (const utf16_unit* p = spec; *p != 0; ++p) {
    utf16_unit unit = *p;
    if (unit == U16('{')) {
      // Opens a placeholder, or restarts the open one.
      placeholder_open = true;
      name_length = 0;
    } else if (unit == U16('}')) {
      // No spec the launcher holds has a stray "}"; failing shows the mistake
      // in the spec's message instead of hiding it.
      if (!placeholder_open) return false;
      placeholder_open = false;
      name[name_length] = 0;
      if (!append_placeholder(target, name)) return false;
    } else if (placeholder_open) {
      // Units beyond the buffer are dropped: the name that remains has 1,023
      // units, far beyond every known name, so it fails as an unknown one.
      if (name_length + 1 < kPlaceholderNameCapacity) name[name_length++] = unit;
    } else {
      if (target.remaining() < 2) return false;
      target.units[target.length++] = unit;
      target.units[target.length] = 0;
    }
  }
  // A placeholder still open at the end is dropped with its partial name.
  return true;
}

void report_spec_failure(const utf16_unit* spec) {
  print_message(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
  terminate_abnormally();
}

const utf16_unit* runtime_program_name() {
  // Filled by the start-up of a -municode program; a program with a narrow
  // main may have no wide vector at all.
  if (__wargv == nullptr) return nullptr;
  return __wargv[0];
}

void set_program_name_source(ProgramNameSource source) {
  program_name_source = source != nullptr ? source : runtime_program_name;
}
