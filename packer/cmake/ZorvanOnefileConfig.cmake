# ZorvanOnefile: make one-file Windows executables from a project's own build.
#
#   find_package(ZorvanOnefile REQUIRED)
#   add_library(mydll SHARED main.cpp)                  # exports run_code
#   target_link_libraries(mydll PRIVATE ZorvanOnefile::run_code)
#   zorvan_add_onefile(myapp ENTRY mydll
#                      FILES readme.txt $<TARGET_FILE:helper>
#                      DIRECTORIES data)
#
# gives myapp.exe in the current binary folder. Provided here:
#   ZorvanOnefile::zorvan-pack  the packer (imported executable)
#   ZorvanOnefile::run_code     include folder with zorvan/run_code.h
#   zorvan_add_onefile()        see below
# The package is found relative to this file, so an installed tree can move.

get_filename_component(_zorvan_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET ZorvanOnefile::zorvan-pack)
  add_executable(ZorvanOnefile::zorvan-pack IMPORTED)
  # The kit's files go with the packer: a rebuilt launcher packs again.
  file(GLOB_RECURSE _zorvan_kit_files "${_zorvan_prefix}/lib/zorvan-onefile/kit/*")
  set_target_properties(ZorvanOnefile::zorvan-pack PROPERTIES
    IMPORTED_LOCATION "${_zorvan_prefix}/bin/zorvan-pack"
    ZORVAN_ONEFILE_KIT_FILES "${_zorvan_kit_files}")
endif()
if(NOT TARGET ZorvanOnefile::run_code)
  add_library(ZorvanOnefile::run_code INTERFACE IMPORTED)
  set_target_properties(ZorvanOnefile::run_code PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_zorvan_prefix}/include")
endif()
set(ZorvanOnefile_PACKER "${_zorvan_prefix}/bin/zorvan-pack")
if(NOT EXISTS "${ZorvanOnefile_PACKER}")
  set(ZorvanOnefile_FOUND FALSE)
  set(ZorvanOnefile_NOT_FOUND_MESSAGE "zorvan-pack is missing: ${ZorvanOnefile_PACKER}")
  return()
endif()

# zorvan_add_onefile(<name> ENTRY <dll target>
#                    [FILES <file>...] [DIRECTORIES <dir>...]
#                    [CONSOLE] [ICON <file.ico>] [LEVEL <1-22>])
#
# Makes <name>.exe in the current binary folder, built by the target <name>
# (part of ALL). Its run directory holds:
#   - the ENTRY DLL (the first entry, whose run_code the executable calls);
#   - every FILES item, under its own file name (generator expressions such
#     as $<TARGET_FILE:other> are allowed);
#   - every DIRECTORIES item as a folder of the same name, with everything
#     below it.
# Relative paths are taken from the current source folder. CONSOLE makes a
# console-subsystem executable, ICON replaces the icon, LEVEL sets the zstd
# level. The files are staged in <name>.onefile/ beside the executable.
function(zorvan_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE" "ENTRY;ICON;LEVEL" "FILES;DIRECTORIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorvan_add_onefile(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_ENTRY)
    message(FATAL_ERROR "zorvan_add_onefile(${name}): ENTRY <dll target> is required")
  endif()
  if(NOT TARGET ${arg_ENTRY})
    message(FATAL_ERROR "zorvan_add_onefile(${name}): ENTRY ${arg_ENTRY} is not a target")
  endif()
  get_target_property(entry_type ${arg_ENTRY} TYPE)
  if(NOT entry_type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    message(FATAL_ERROR "zorvan_add_onefile(${name}): ENTRY ${arg_ENTRY} is a ${entry_type}, not a DLL")
  endif()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${arg_ENTRY}>" "${stage}/")
  set(depends ${arg_ENTRY})

  set(files)
  foreach(file IN LISTS arg_FILES)
    if(NOT file MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    list(APPEND files "${file}")
  endforeach()
  if(files)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${files} "${stage}/")
    list(APPEND depends ${files})
  endif()

  foreach(dir IN LISTS arg_DIRECTORIES)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    endif()
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "zorvan_add_onefile(${name}): DIRECTORIES ${dir} is not a folder")
    endif()
    get_filename_component(dir_name "${dir}" NAME)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory "${dir}" "${stage}/${dir_name}")
    # Re-pack when a file below the folder changes, appears or goes away.
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(APPEND depends ${dir_files})
  endforeach()

  set(options)
  if(arg_CONSOLE)
    list(APPEND options --console)
  endif()
  if(arg_ICON)
    if(NOT IS_ABSOLUTE "${arg_ICON}")
      set(arg_ICON "${CMAKE_CURRENT_SOURCE_DIR}/${arg_ICON}")
    endif()
    list(APPEND options --icon "${arg_ICON}")
    list(APPEND depends "${arg_ICON}")
  endif()
  if(arg_LEVEL)
    list(APPEND options --level ${arg_LEVEL})
  endif()

  get_target_property(packer ZorvanOnefile::zorvan-pack IMPORTED_LOCATION)
  get_target_property(kit_files ZorvanOnefile::zorvan-pack ZORVAN_ONEFILE_KIT_FILES)
  add_custom_command(OUTPUT "${output}"
    ${commands}
    COMMAND ZorvanOnefile::zorvan-pack build --root "${stage}" --entry "$<TARGET_FILE_NAME:${arg_ENTRY}>"
            -o "${output}" ${options}
    DEPENDS ${depends} "${packer}" ${kit_files}
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES ZORVAN_ONEFILE_EXECUTABLE "${output}")
endfunction()
