// plant.dll: a DLL that someone left in a Downloads folder. Copied under the
// name of a DLL that the launcher imports or loads; if the loader ever maps
// it, DllMain leaves a mark: an empty file named after the module in the
// folder that ZORVAN_PLANT_MARKS names (or beside the DLL itself).
//
// It imports nothing but kernel32 and exports nothing, so a process that
// resolves imports from it fails to start as well, which the tests see too.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  const wchar_t* base = self;
  for (const wchar_t* p = self; *p != 0; ++p) {
    if (*p == L'\\') base = p + 1;
  }
  wchar_t mark[2 * MAX_PATH];
  DWORD m = GetEnvironmentVariableW(L"ZORVAN_PLANT_MARKS", mark, MAX_PATH);
  if (m == 0 || m >= MAX_PATH) {
    lstrcpynW(mark, self, MAX_PATH);
    mark[base - self] = 0;
  } else {
    lstrcatW(mark, L"\\");
  }
  lstrcatW(mark, base);
  lstrcatW(mark, L".loaded");
  HANDLE h = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
