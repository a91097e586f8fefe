// The tiny application of the start-up benchmark: it reads the data file
// that lies beside it and checks its first line, as a small real program
// reads its configuration. Returns 0 when the file is there and right, 1 if
// not, so a run that found nothing cannot pass for a fast one.
#include <windows.h>

#include <cstring>
#include <string>

#include "zorvan/run_code.h"

namespace {

constexpr char kFirstLine[] = "zorvan bench tiny data\n";

}  // namespace

int run_code(int, wchar_t**, const wchar_t* dll_path) {
  std::wstring path = dll_path;
  path.resize(path.rfind(L'\\') + 1);
  path += L"tiny_data.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  char data[4096];
  DWORD got = 0;
  BOOL ok = ReadFile(file, data, sizeof data, &got, nullptr);
  CloseHandle(file);
  if (!ok || got < sizeof kFirstLine - 1) return 1;
  return std::memcmp(data, kFirstLine, sizeof kFirstLine - 1) == 0 ? 0 : 1;
}
