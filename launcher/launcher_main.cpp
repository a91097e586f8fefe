#include "launcher/launcher_main.h"

#include <windows.h>

#include <cstdio>

#include "common/environment.h"
#include "common/fatal.h"
#include "common/system_error.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/launcher_state.h"
#include "launcher/role_detection.h"
#include "paths/spec_expansion.h"
#include "payload/embedded_payload.h"
#include "payload/run_directory.h"
#include "payload/unpack.h"

#include "zorvan/run_code.h"

namespace {

constexpr wchar_t kDefaultSpec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
constexpr size_t kOwnPathCapacity = 4097;

PathBuffer<kOwnPathCapacity> plain_own_path;

void take_owner_role() {
  set_environment_value("ZORVAN_ONEFILE_START", nullptr);
  set_environment_value("ZORVAN_ONEFILE_TIME_US", nullptr);
  set_environment_value("ZORVAN_ONEFILE_RANDOM", nullptr);
  char id[128];
  std::snprintf(id, sizeof id, "%ld", static_cast<long>(GetCurrentProcessId()));
  wchar_t wide_id[128] = {};
  append_ascii(wide_id, id, 128);
  set_environment_value("ZORVAN_ONEFILE_PARENT", wide_id);
  is_owner = true;
}

// Expands the default spec into the run directory and makes it absolute.
void fix_run_directory() {
  bool expanded = expand_path_spec(run_directory.data(), kDefaultSpec, kRunDirectoryCapacity);
  static wchar_t full[kRunDirectoryCapacity];
  DWORD length = GetFullPathNameW(run_directory.c_str(), kRunDirectoryCapacity, full, nullptr);
  if (length == 0 || length > kRunDirectoryCapacity - 1) terminate_abnormally();
  // Zero the whole buffer first: nothing of a longer text that the expansion
  // left may stay behind the terminator.
  for (size_t i = 0; i < kRunDirectoryCapacity; ++i) run_directory.data()[i] = 0;
  run_directory.assign(full);
  // After the full-path step: a partial text without a full path ends the
  // process silently above.
  if (!expanded) report_spec_failure(kDefaultSpec);
}

[[noreturn]] void run_application(int argc, wchar_t** argv) {
  if (first_entry_path.empty()) {
    // Going on would start a further child, and that one another.
    fail_with_stdout_line("Error, the attached data holds no application to run.");
  }
  AddDllDirectory(run_directory.c_str());
  HMODULE module = LoadLibraryExW(first_entry_path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                      LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    report_system_error("Error, load DLL.", GetLastError());
    exit_with_code(kFailureExitCode);
  }
  auto run_code = reinterpret_cast<zorvan_run_code_function>(
      reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
  if (run_code == nullptr) fail_with_stdout_line("Error, DLL entry point not found.");
  exit_with_code(run_code(argc, argv, first_entry_path.c_str()));
}

// Publishes the folder that holds the executable, as the system reports it.
void publish_executable_directory() {
  if (plain_own_path.empty()) {
    DWORD length = GetModuleFileNameW(nullptr, plain_own_path.data(), kOwnPathCapacity);
    if (length == 0 || length >= kOwnPathCapacity) terminate_abnormally();
  }
  PathBuffer<kOwnPathCapacity> directory;
  directory.assign(plain_own_path.c_str());
  size_t cut = directory.length();
  while (cut > 0 && directory.c_str()[cut - 1] != L'\\') --cut;
  if (cut > 0) directory.truncate(cut - 1);
  set_environment_value("ZORVAN_ONEFILE_DIRECTORY", directory.c_str());
}

}  // namespace

int launcher_main(int argc, wchar_t** argv) {
  // Libraries loaded without search flags from here on (the shell's
  // dependencies, the application's own later loads) come from the system
  // directory and the run directory (added for the child below), never from
  // the executable's folder, the current directory or PATH.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  SetDllDirectoryW(L"");

  if (detect_child_role()) {
    is_owner = false;
  } else {
    take_owner_role();
  }

  fix_run_directory();

  if (is_owner && !SetConsoleCtrlHandler(console_event_handler, TRUE)) {
    fail_with_stdout_line("Error, failed to register signal handler.");
  }

  open_payload();
  unpack_started = 1;
  if (is_owner) create_run_directory();
  unpack_entries();

  if (!is_owner) run_application(argc, argv);

  publish_executable_directory();
  set_environment_value("ZORVAN_ORIGINAL_ARGV0", argc > 0 ? argv[0] : nullptr);
  return launch_child();
}
