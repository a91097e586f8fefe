// Prints what it finds beside itself, so the test can see that every FILES
// and DIRECTORIES item arrived where the function promises.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "zorvan/run_code.h"

namespace {

std::wstring folder_of(const wchar_t* path) {
  std::wstring p = path;
  return p.substr(0, p.rfind(L'\\'));
}

void print_file(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) {
    std::printf("missing %ls\n", path.c_str());
    return;
  }
  char buffer[256];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  buffer[n] = 0;
  std::fclose(f);
  std::printf("%s", buffer);
}

}  // namespace

extern "C" ZORVAN_RUN_CODE_EXPORT int run_code(int, wchar_t**, const wchar_t* dll_path) {
  const std::wstring here = folder_of(dll_path);
  print_file(here + L"\\notes.txt");
  print_file(here + L"\\assets\\hello.txt");
  print_file(here + L"\\assets\\sub\\deeper.txt");
  HMODULE extra = LoadLibraryW((here + L"\\extra.dll").c_str());
  auto answer = extra ? reinterpret_cast<int (*)()>(GetProcAddress(extra, "extra_answer")) : nullptr;
  std::printf("extra says %d\n", answer ? answer() : -1);
  std::fflush(stdout);
  return 42;
}
