/*
 * Looks up shell32 functions at run time: each wrapper asks system_function for the address on
 * every call and checks it for null before calling through it.
 */
#include "common/system_library.h"

FARPROC system_function(const wchar_t* library, const char* function) {
  // No FreeLibrary matches this load, so repeated calls only add references and an address handed
  // out earlier stays valid.
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, function);
}

wchar_t** shell_command_line_to_argv(const wchar_t* command_line, int* count) {
  using Split = wchar_t** (WINAPI*)(const wchar_t*, int*);
  auto split = reinterpret_cast<Split>(
      reinterpret_cast<void*>(system_function(L"shell32.dll", "CommandLineToArgvW")));
  if (split == nullptr) return nullptr;
  return split(command_line, count);
}

HRESULT shell_get_folder_path(int folder, wchar_t* path) {
  using Lookup = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);
  auto lookup = reinterpret_cast<Lookup>(
      reinterpret_cast<void*>(system_function(L"shell32.dll", "SHGetFolderPathW")));
  if (lookup == nullptr) return E_FAIL;
  return lookup(nullptr, folder, nullptr, 0 /* SHGFP_TYPE_CURRENT */, path);
}
