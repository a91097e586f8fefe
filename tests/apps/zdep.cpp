// zdep.dll: a dependency of probe_dep.dll, found only where the launcher
// lets the system look for DLLs.
extern "C" __declspec(dllexport) int zdep_value() { return 42; }
