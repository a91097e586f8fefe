# Cross toolchain: Windows x86-64 with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVAN_MINGW_TRIPLE x86_64-w64-mingw32 CACHE STRING "Target triple of the cross compiler")
# The posix-threads variant: its C++ runtime has std::mutex and std::thread,
# which GoogleTest needs; the launcher itself uses neither.
set(CMAKE_C_COMPILER ${ZORVAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVAN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORVAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# BOTH: packages such as ZorvanOnefile live on the host, not in the target root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Target programs (unit tests) run under Wine; the wrapper sets up the prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-run CACHE FILEPATH "")
