// no_run_code.dll: a valid DLL that exports something, but not run_code.
extern "C" __declspec(dllexport) int start_application(int argc, wchar_t** argv) {
  return argc + (argv != nullptr);
}
