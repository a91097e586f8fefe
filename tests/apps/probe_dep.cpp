// probe_dep.dll: a packaged application that imports from zdep.dll, so it
// loads only when the system finds that dependency. run_code returns
// zdep_value() (42).
#include "zorvan/run_code.h"

extern "C" __declspec(dllimport) int zdep_value();

extern "C" ZORVAN_RUN_CODE_EXPORT int run_code(int, wchar_t**, const wchar_t*) {
  return zdep_value();
}
