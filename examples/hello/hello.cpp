// The example application: a DLL whose run_code the launcher calls.
//
// It shows what an application gets: its arguments, where its executable
// lives, how it was started, and its own files in the run directory.
#include <windows.h>

#include <string>

#include "zorvan/run_code.h"

namespace {

// Writes UTF-16 text to standard output as UTF-8. A packed program has no
// console of its own, so it writes to whatever handle it was given.
void print(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length == 0 || length >= 32768 ? L"(not set)" : std::wstring(value, length);
}

// The folder of |path|, without the trailing backslash.
std::wstring folder_of(const wchar_t* path) {
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L'\\'));
}

bool read_file(const std::wstring& path, std::string* content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content->append(buffer, got);
  CloseHandle(file);
  return true;
}

}  // namespace

extern "C" ZORVAN_RUN_CODE_EXPORT int run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
  print(L"hello: " + std::to_wstring(argc) + L" argument(s)\n");
  for (int i = 0; i < argc; ++i) print(L"  argv[" + std::to_wstring(i) + L"] = " + argv[i] + L"\n");
  print(L"executable folder (ZORVAN_ONEFILE_DIRECTORY): " + variable(L"ZORVAN_ONEFILE_DIRECTORY") + L"\n");
  print(L"started as (ZORVAN_ORIGINAL_ARGV0): " + variable(L"ZORVAN_ORIGINAL_ARGV0") + L"\n");
  print(L"running from: " + folder_of(dll_path) + L"\n");

  std::string greeting;
  std::wstring data = folder_of(dll_path) + L"\\data\\greeting.txt";
  if (!read_file(data, &greeting)) {
    print(L"hello: cannot read " + data + L"\n");
    return 1;
  }
  print(L"data\\greeting.txt says:\n");
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), greeting.data(), static_cast<DWORD>(greeting.size()),
            &written, nullptr);
  // The exit code tells how many arguments came after the program name.
  return argc - 1;
}
