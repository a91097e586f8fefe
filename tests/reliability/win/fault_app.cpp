// fault_app.dll: a packaged application for the reliability tests. Silent
// unless asked: run without arguments it returns 0 at once, which is what a
// damaged payload whose first entry still loads should run.
//
// Arguments (after argv[0]):
//   --exit=N         return N (decimal or 0x-hex, all 32 bits)
//   --ready=PATH     create PATH once running
//   --sleep-ms=N     sleep N ms before returning
//   --crash          write through a null pointer (an access violation)
//   --report=PATH    write the DLL's own path (UTF-16LE) to PATH
//   --load=PATH      load the DLL at PATH (for the tests' own control runs)
#include <windows.h>

#include <cwchar>

#include "zorvan/run_code.h"

namespace {

const wchar_t* option_value(const wchar_t* arg, const wchar_t* name) {
  size_t n = wcslen(name);
  return wcsncmp(arg, name, n) == 0 ? arg + n : nullptr;
}

void write_wide(const wchar_t* path, const wchar_t* text) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text, static_cast<DWORD>(wcslen(text) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
  DWORD code = 0;
  DWORD sleep_ms = 0;
  bool crash = false;
  for (int i = 1; i < argc; ++i) {
    if (const wchar_t* v = option_value(argv[i], L"--exit=")) {
      code = static_cast<DWORD>(wcstoul(v, nullptr, 0));
    } else if (const wchar_t* v = option_value(argv[i], L"--ready=")) {
      write_wide(v, L"");
    } else if (const wchar_t* v = option_value(argv[i], L"--sleep-ms=")) {
      sleep_ms = static_cast<DWORD>(wcstoul(v, nullptr, 10));
    } else if (const wchar_t* v = option_value(argv[i], L"--report=")) {
      write_wide(v, dll_path);
    } else if (const wchar_t* v = option_value(argv[i], L"--load=")) {
      LoadLibraryW(v);
    } else if (wcscmp(argv[i], L"--crash") == 0) {
      crash = true;
    }
  }
  if (sleep_ms != 0) Sleep(sleep_ms);
  if (crash) {
    // Through a volatile pointer, so the compiler cannot turn the store into
    // a trap instruction of its own: this must be a real access violation.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  return static_cast<int>(code);
}
