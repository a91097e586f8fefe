/*
 * Defines the launcher's process-wide variables; until unpack_started is 1, cleanup_run deletes
 * nothing.
 */
#include "launcher/launcher_state.h"

PathBuffer<kRunDirectoryCapacity> run_directory;
bool is_owner = false;
volatile unsigned char unpack_started = 0;
