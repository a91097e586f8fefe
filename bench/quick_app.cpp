// A packaged application that returns at once: a run of a large payload is
// then all unpacking, starting the child and cleaning up.
#include <windows.h>

#include "zorvan/run_code.h"

int run_code(int, wchar_t**, const wchar_t*) { return 0; }
