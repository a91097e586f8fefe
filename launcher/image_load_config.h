// The image's load configuration. Included once per executable, by its entry
// file, so that the linker always sees it. It sits alone in the section
// .ldcfg: GNU ld does not record a load configuration directory itself, so
// the packer points the directory at that section after the link.
//
// Its only purpose is the dependent-load flags: the loader then resolves the
// executable's own imports from the system directory alone, never from the
// folder the executable was started from (a Downloads folder, say, where
// anyone may have left a DLL of the same name). All of the launcher's imports
// are KnownDLLs as well; this holds even for a system that lacks one.
#pragma once

#include <windows.h>

// In current SDKs the field after CSDVersion is named DependentLoadFlags;
// MinGW's headers still call it Reserved1.
extern "C" __attribute__((section(".ldcfg"), used))
const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),  // Size
    0, 0, 0, 0, 0, 0,                       // time stamp, versions, global flags, timeout
    0, 0, 0, 0, 0, 0,                       // heap and affinity settings, lock prefixes
    0,                                      // ProcessHeapFlags
    0,                                      // CSDVersion
    LOAD_LIBRARY_SEARCH_SYSTEM32,           // DependentLoadFlags
    0, 0, 0, 0,                             // edit list, security cookie, SEH table
};
