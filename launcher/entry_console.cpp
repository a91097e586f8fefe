// Process entry of the console-subsystem launcher (packed with --console), so
// that console control events reach the owner and it can clean up on Ctrl-C.
#include "launcher/image_load_config.h"
#include "launcher/launcher_main.h"

int wmain(int argc, wchar_t** argv) { return launcher_main(argc, argv); }
