// Process entry of the GUI-subsystem launcher (the default).
#include <windows.h>

#include <cstdlib>

#include "launcher/image_load_config.h"
#include "launcher/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return launcher_main(__argc, __wargv); }
