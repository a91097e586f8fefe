# The launcher: its core library, the two entry points (GUI and console
# subsystem), the resources, and the kit that the packer links executables
# from. Everything here is built with the cross compiler.

set(ZORVAN_COMPANY "Vantorelline" CACHE STRING "Company and product name compiled into the launcher")

# The launcher needs neither exceptions nor RTTI; its failures end the process.
set(ZORVAN_LAUNCHER_OPTIONS -Wall -Wextra -fno-exceptions -fno-rtti)

add_library(zorvan_launcher_core STATIC
  common/environment_win32.cpp
  common/fatal_win32.cpp
  common/message_win32.cpp
  common/path_buffer.cpp
  common/system_error_win32.cpp
  common/system_library_win32.cpp
  paths/spec_expansion.cpp
  paths/run_identity.cpp
  paths/executable_path.cpp
  payload/payload_reader.cpp
  payload/unpack_entries.cpp
  payload/file_output_win32.cpp
  payload/run_directory_win32.cpp
  payload/embedded_payload.cpp
  launcher/launcher_state.cpp
  launcher/role_detection.cpp
  launcher/launcher_main.cpp
  launcher/child_launch.cpp
  launcher/cleanup.cpp
  launcher/delete_tree.cpp)
target_compile_options(zorvan_launcher_core PRIVATE ${ZORVAN_LAUNCHER_OPTIONS})
target_compile_definitions(zorvan_launcher_core PRIVATE ZORVAN_COMPANY_NAME="${ZORVAN_COMPANY}")
target_include_directories(zorvan_launcher_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
# No shell32 here: it is bound at run time (common/system_library.h).
target_link_libraries(zorvan_launcher_core PUBLIC zstd_decompress advapi32)
target_compile_definitions(zorvan_launcher_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                                                      _WIN32_WINNT=0x0601)

add_library(zorvan_entry_gui OBJECT launcher/entry_gui.cpp)
add_library(zorvan_entry_console OBJECT launcher/entry_console.cpp)
foreach(entry zorvan_entry_gui zorvan_entry_console)
  target_compile_options(${entry} PRIVATE ${ZORVAN_LAUNCHER_OPTIONS})
  target_include_directories(${entry} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${entry} PRIVATE UNICODE _UNICODE)
endforeach()

# Resources: manifest, version and icon. The icon is drawn by a script at
# build time, so no binary asset lives in the tree.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZORVAN_ICON ${CMAKE_BINARY_DIR}/resources/launcher.ico)
add_custom_command(OUTPUT ${ZORVAN_ICON}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/make_icon.py ${ZORVAN_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/make_icon.py
  COMMENT "Drawing the launcher icon")
configure_file(resources/launcher.rc.in ${CMAKE_BINARY_DIR}/resources/launcher.rc @ONLY)
configure_file(resources/launcher.manifest ${CMAKE_BINARY_DIR}/resources/launcher.manifest COPYONLY)
set(ZORVAN_RESOURCES_OBJ ${CMAKE_BINARY_DIR}/resources/resources.o)
add_custom_command(OUTPUT ${ZORVAN_RESOURCES_OBJ}
  COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
          -I ${CMAKE_BINARY_DIR}/resources ${CMAKE_BINARY_DIR}/resources/launcher.rc ${ZORVAN_RESOURCES_OBJ}
  DEPENDS ${CMAKE_BINARY_DIR}/resources/launcher.rc ${CMAKE_BINARY_DIR}/resources/launcher.manifest ${ZORVAN_ICON}
  COMMENT "Compiling the launcher resources")
add_custom_target(zorvan_resources ALL DEPENDS ${ZORVAN_RESOURCES_OBJ})

# How an executable is linked from the kit. The packer reads this file, so the
# flags live in one place: here.
set(ZORVAN_LINK_FLAGS
  -municode -static -s
  -Wl,--stack,16777216
  -Wl,--no-insert-timestamp
  # Sections on page boundaries in the file as well as in memory: Wine can
  # then map the image from the file, instead of reading it, payload and all,
  # into private memory of every launcher process.
  -Wl,--file-alignment,4096
  -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va
  -Wl,--build-id=none)
set(ZORVAN_LINK_LIBS -lzorvan_launcher_core -lzstd_decompress -ladvapi32 -lkernel32)
get_filename_component(_compiler "${CMAKE_CXX_COMPILER}" NAME)
string(REPLACE ";" " " _flags "${ZORVAN_LINK_FLAGS}")
string(REPLACE ";" " " _libs "${ZORVAN_LINK_LIBS}")
file(WRITE ${CMAKE_BINARY_DIR}/kit/kit.txt
  "# Linking a launcher executable: <compiler> -o OUT <flags> <subsystem> payload.o <entry> resources.o -L<kit> <libs>\n"
  "triple=${ZORVAN_MINGW_TRIPLE}\n"
  "# The compiler driver that links; the launcher's objects were built with it.\n"
  "compiler=${_compiler}\n"
  "flags=${_flags}\n"
  "gui=-mwindows entry_gui.o\n"
  "console=-mconsole entry_console.o\n"
  "libs=${_libs}\n"
  "company=${ZORVAN_COMPANY}\n")

set(ZORVAN_KIT_DIR lib/zorvan-onefile/kit)
install(TARGETS zorvan_launcher_core zstd_decompress ARCHIVE DESTINATION ${ZORVAN_KIT_DIR})
install(FILES $<TARGET_OBJECTS:zorvan_entry_gui> DESTINATION ${ZORVAN_KIT_DIR} RENAME entry_gui.o)
install(FILES $<TARGET_OBJECTS:zorvan_entry_console> DESTINATION ${ZORVAN_KIT_DIR} RENAME entry_console.o)
install(FILES ${ZORVAN_RESOURCES_OBJ} ${CMAKE_BINARY_DIR}/kit/kit.txt DESTINATION ${ZORVAN_KIT_DIR})
install(FILES ${CMAKE_BINARY_DIR}/resources/launcher.rc ${CMAKE_BINARY_DIR}/resources/launcher.manifest
              ${ZORVAN_ICON} DESTINATION ${ZORVAN_KIT_DIR}/resources)
install(FILES include/zorvan/run_code.h DESTINATION include/zorvan)
