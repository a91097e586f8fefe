// The entry point of a packaged application.
//
// The first file of a packed executable is a DLL that exports run_code. When
// the executable starts, it unpacks every file into a fresh run directory,
// starts a second instance of itself, and that instance loads the DLL from the
// run directory and calls run_code once, on its main thread. The value that
// run_code returns becomes the exit code of the executable.
//
//   argc       number of elements in argv.
//   argv       the command-line arguments as the process split them, then a
//              null entry. argv[0] is the full path of the executable; the
//              first argument exactly as the user gave it is in the
//              environment variable ZORVAN_ORIGINAL_ARGV0. Empty arguments
//              given to the executable do not arrive.
//   dll_path   absolute path of this DLL inside the run directory.
//
// All three stay valid until the process ends. The DLL is never unloaded.
//
// While run_code runs, the environment holds:
//   ZORVAN_ONEFILE_DIRECTORY  the folder that holds the executable (no
//                             trailing backslash), for files next to it;
//   ZORVAN_ORIGINAL_ARGV0     the executable's first argument, unchanged.
// The other files of the application lie beside the DLL, under the folder of
// dll_path, which is also searched for the DLL's own dependencies. The run
// directory is removed when the application has ended.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZORVAN_RUN_CODE_EXPORT __declspec(dllexport)
#else
#define ZORVAN_RUN_CODE_EXPORT
#endif

// Declare your entry point with this signature (the default calling
// convention of x64 Windows):
//   ZORVAN_RUN_CODE_EXPORT int run_code(int argc, wchar_t** argv, const wchar_t* dll_path);
typedef int (*zorvan_run_code_function)(int argc, wchar_t** argv, const wchar_t* dll_path);

ZORVAN_RUN_CODE_EXPORT int run_code(int argc, wchar_t** argv, const wchar_t* dll_path);

#ifdef __cplusplus
}
#endif
