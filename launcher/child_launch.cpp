/*
 * Starts a second instance of the executable with the same standard handles, waits for it and
 * returns its exit code after the cleanup. launch_child splits its own command line, puts the
 * module's full path in place of the first argument, and has append_quoted_argument rebuild the
 * line in the shared child_command_line, which must be cleared first.
 */
#include "launcher/child_launch.h"

#include "common/fatal.h"
#include "common/system_error.h"
#include "common/system_library.h"
#include "launcher/cleanup.h"

PathBuffer<kChildCommandLineCapacity> child_command_line;

namespace {

PathBuffer<kModulePathCapacity> module_path;

bool forces_quoting(wchar_t unit) {
  return unit == L' ' || unit == L'\t' || unit == L'\n' || unit == L'\v' || unit == L'"';
}

void append_backslashes(size_t count) {
  for (size_t i = 0; i < count; ++i) child_command_line.append_unit(L'\\');
}

}  // namespace

void append_quoted_argument(const wchar_t* argument) {
  bool quote = false;
  for (const wchar_t* p = argument; *p != 0; ++p) quote = quote || forces_quoting(*p);
  // An empty argument also goes this way and adds nothing, so the child does not receive it.
  if (!quote) {
    child_command_line.append(argument);
    return;
  }
  child_command_line.append_unit(L'"');
  // Backslashes are special only before a quote, so they are held back until the next unit is
  // known.
  size_t pending = 0;
  for (const wchar_t* p = argument; *p != 0; ++p) {
    if (*p == L'\\') {
      ++pending;
    } else if (*p == L'"') {
      // Doubled backslashes stand for themselves and the extra one escapes the quote: one
      // backslash before a quote becomes three.
      append_backslashes(2 * pending + 1);
      child_command_line.append_unit(L'"');
      pending = 0;
    } else {
      append_backslashes(pending);
      child_command_line.append_unit(*p);
      pending = 0;
    }
  }
  append_backslashes(2 * pending);
  child_command_line.append_unit(L'"');
}

int launch_child() {
  if (module_path.empty()) {
    DWORD length = GetModuleFileNameW(nullptr, module_path.data(), kModulePathCapacity);
    // A path that filled the buffer was cut: never start a child from it.
    if (length == 0 || length >= kModulePathCapacity) terminate_abnormally();
  }

  STARTUPINFOW startup = {};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.cb = sizeof startup;

  int count = 0;
  wchar_t** arguments = shell_command_line_to_argv(GetCommandLineW(), &count);
  if (arguments == nullptr) {
    report_system_error("Error, couldn't launch child", GetLastError());
    exit_with_code(kFailureExitCode);
  }
  child_command_line.clear();
  arguments[0] = module_path.data();
  for (int i = 0; i < count; ++i) {
    if (i > 0) child_command_line.append_unit(L' ');
    append_quoted_argument(arguments[i]);
  }

  PROCESS_INFORMATION process = {};
  // CreateProcessW may write to the command line, so it gets the mutable buffer; TRUE lets the
  // child inherit the standard handles set above.
  if (!CreateProcessW(module_path.c_str(), child_command_line.data(), nullptr, nullptr, TRUE,
                      NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
    report_system_error("Error, couldn't launch child", GetLastError());
    exit_with_code(kFailureExitCode);
  }
  CloseHandle(process.hThread);

  publish_child_process(process.hProcess);
  DWORD exit_code = 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
  retire_child_process();

  cleanup_run();
  return static_cast<int>(exit_code);
}
