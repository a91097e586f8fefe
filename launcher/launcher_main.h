// The launcher's whole life, from the start of the process to its exit code.
#pragma once

// Runs the owner role (unpack, start the child, wait, clean up, return the
// child's exit code) or the child role (load the application's DLL from the
// owner's run directory and return what its run_code returns). |argc| and
// |argv| are the process start-up's split of the command line.
int launcher_main(int argc, wchar_t** argv);
