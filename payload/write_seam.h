// The one place where tests may stand in for WriteFile: a short write (fewer
// bytes than asked, reported as success) cannot be produced on demand.
#pragma once

#include <windows.h>

extern BOOL(WINAPI* unpack_write_file)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                       LPOVERLAPPED overlapped);
