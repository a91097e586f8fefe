// The rules a payload name must follow so that the launcher can write it on
// Windows, and the check for names that Windows would take as the same file.
//
// A name is relative to the run directory, its levels separated by single
// backslashes, UTF-16. The launcher writes it to
//   <TEMP>\onefile_<pid>_<6 digits>_<11 characters>\<name>
// in a path buffer of 4,095 units, and reads it into a buffer of 1,023 units.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan {

// The launcher's name buffer holds 1,024 units with the terminator.
constexpr size_t max_name_units = 1023;
// Longest target path the launcher can form.
constexpr size_t max_target_path_units = 4095;
// "\onefile_" + process id (at most 10 digits) + "_" + 6 digits + "_" + 11.
constexpr size_t run_directory_suffix_units = 9 + 10 + 1 + 6 + 1 + 11;
// A name that leaves less room than this for the temporary directory gets a
// warning: a user's TEMP can be long (redirected profiles, long user names).
constexpr size_t temp_room_warning_units = 260;

// Windows without long paths enabled refuses paths of more than 259 units,
// whatever the launcher declares. With a typical TEMP
// ("C:\Users\<name>\AppData\Local\Temp", about 40 units), names up to
// this length stay within it; longer ones get a warning.
constexpr size_t legacy_path_units = 259;
constexpr size_t typical_temp_units = 40;
constexpr size_t legacy_safe_name_units = legacy_path_units - typical_temp_units - run_directory_suffix_units - 1;

// Why one level of a name (a file or folder name, no backslash expected)
// cannot be written on Windows, or nullopt when it can.
std::optional<std::string> component_problem(std::u16string_view component);

// Why a whole backslash-separated name cannot be written, or nullopt: empty,
// leading backslash, drive, empty levels, over max_name_units, and every
// level through component_problem.
std::optional<std::string> name_problem(std::u16string_view name);

// Units left for the temporary directory's path when the launcher unpacks a
// name of name_units units (negative when none are left).
long temp_room_units(size_t name_units);

// The name as Windows compares file names: each UTF-16 unit upper-cased on
// its own, surrogates unchanged.
std::u16string fold_case(std::u16string_view name);

// Collects the names of one payload and finds pairs that would be the same
// path on Windows: a second file that differs only in letter case (it would
// overwrite the first), or a file whose name is, in any letter case, a folder
// that another name needs.
class NameSet {
 public:
  // Adds name (already valid by name_problem). Result: nullopt, or a message
  // naming both names. A refused name is not added.
  std::optional<std::string> add(std::u16string_view name);

 private:
  std::map<std::u16string, std::u16string> files_;    // folded -> as given
  std::map<std::u16string, std::u16string> folders_;  // folded -> as first seen
};

}  // namespace zorvan
