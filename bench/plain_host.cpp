// The way to run a packaged application without the launcher: load its DLL
// from a folder where it already lies unpacked and call run_code, with the
// same DLL search settings as the launcher's child. The start-up benchmark
// compares a whole launcher run with this.
//
// Usage: bench_plain_host DLL [ARGS...]   (DLL: absolute path)
// Exit code: the result of run_code, or 3 on a failure.
#include <windows.h>

#include <string>

#include "bench_output.h"
#include "zorvan/run_code.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) fail("usage: bench_plain_host DLL [ARGS...]");
  SetDllDirectoryW(L"");
  std::wstring folder = argv[1];
  folder.resize(folder.rfind(L'\\'));
  AddDllDirectory(folder.c_str());
  HMODULE module = LoadLibraryExW(argv[1], nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                      LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) fail("cannot load the DLL");
  auto run_code = reinterpret_cast<zorvan_run_code_function>(
      reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
  if (run_code == nullptr) fail("the DLL has no run_code");
  // Like the launcher's child: argv[0] is the program, and the DLL's own
  // path is not an argument of the application.
  const wchar_t* dll_path = argv[1];
  argv[1] = argv[0];
  return run_code(argc - 1, argv + 1, dll_path);
}
