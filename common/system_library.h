// Functions of system libraries that the launcher does not import.
//
// Every import of the executable is resolved by the loader before the first
// line of the launcher runs, and a library that is not a KnownDLL (or one of
// its dependencies) may then be found in the executable's own folder — a
// Downloads folder, say, where anyone may have dropped a DLL of that name.
// The shell's library pulls in such dependencies, so it is bound here, at
// run time and from the system directory alone.
#pragma once

#include <windows.h>

// The address of |function| in the system library |library| (loaded from the
// system directory only, with its dependencies), or null when either cannot
// be had. The library stays loaded.
FARPROC system_function(const wchar_t* library, const char* function);

// The shell's command-line splitter and folder lookup, bound on first use.
// Each fails like the shell's own call when the shell cannot be loaded:
// null, and E_FAIL.
wchar_t** shell_command_line_to_argv(const wchar_t* command_line, int* count);
HRESULT shell_get_folder_path(int folder, wchar_t* path);
