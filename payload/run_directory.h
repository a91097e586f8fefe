// Creating the run directory.
#pragma once

// Creates the run directory (launcher_state.h) as a new directory that only
// the current user can access; files and folders made below it inherit that.
// The directory must not exist yet: one that does (planted by someone else in
// a shared temporary folder, say) or that cannot be created this way is a
// failure, reported on standard error with exit code 2.
void create_run_directory();
