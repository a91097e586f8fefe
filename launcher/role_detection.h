// Which role this instance of the launcher takes.
#pragma once

#include <cstddef>

// Capacity of both executable paths compared by role detection. The same for
// both, and as large as any path the system can report, so that an owner is
// recognised whatever the length of the path it runs from.
constexpr size_t kExecutablePathCapacity = 32768;

// True when ZORVAN_ONEFILE_PARENT names a live process whose executable,
// resolved and with its directory shortened, equals this process's own
// executable in the same form: this instance is then that owner's child.
// Every failure on the way (no or malformed variable, a process that cannot
// be opened or queried) means the owner role; none is reported.
bool detect_child_role();
