// Returns 7 for the application to print; without this DLL it prints -1.
extern "C" __declspec(dllexport) int extra_answer() { return 7; }
