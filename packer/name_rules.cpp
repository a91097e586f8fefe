/*
 * Decides whether names can be written on Windows and whether two of them would collide there.
 * name_problem checks the name as a whole, then cuts it at backslashes and passes each level to
 * component_problem; both return a message for the first fault found. NameSet::add expects names
 * that have passed those checks and compares them in the form fold_case gives. It keeps files and
 * folders in separate maps, so it can also tell when one name uses as a folder what another uses
 * as a file.
 */
#include "packer/name_rules.h"

#include <clocale>
#include <cwctype>

#include "packer/utf.h"

namespace zorvan {

namespace {

// For messages only: text that cannot be converted gets a placeholder, so a bad name can still be
// reported.
std::string quoted(std::u16string_view text) {
  auto utf8 = utf16_to_utf8(text);
  return "'" + (utf8 ? printable(*utf8) : std::string("<not UTF-16>")) + "'";
}

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// The device names that Windows opens instead of a file, in every folder,
// whatever extension follows (the superscript digits count as digits).
bool is_reserved_device_name(std::u16string_view component) {
  // Only the part before the first dot counts, and trailing spaces are dropped from it:
  // "con.tar.gz" is tested as "con" and "nul .txt" as "nul".
  std::u16string_view base = component.substr(0, component.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  static const std::u16string_view plain[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (auto reserved : plain)
    if (equals_ignoring_ascii_case(base, reserved)) return true;
  // Exactly one digit must follow: "COM1" and "lpt9.txt" are reserved, while "COM" and "COM10" are
  // ordinary names.
  if (base.size() == 4 && (equals_ignoring_ascii_case(base.substr(0, 3), u"COM") ||
                           equals_ignoring_ascii_case(base.substr(0, 3), u"LPT"))) {
    const char16_t digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  }
  return false;
}

}  // namespace

std::optional<std::string> component_problem(std::u16string_view component) {
  if (component.empty()) return "it has an empty level";
  // The two dot levels are tested ahead of the trailing-dot rule, which would also refuse them but
  // with a less exact message.
  if (component == u"..") return "it has a '..' level";
  if (component == u".") return "it has a '.' level";
  for (char16_t c : component) {
    if (c < 0x20) return "it has a control character in " + quoted(component);
    switch (c) {
      case u'\\':
        return quoted(component) + " has a backslash, which Windows takes as a folder separator";
      case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*': {
        // The cases above are all ASCII, so narrowing to char loses nothing.
        const char ascii = static_cast<char>(c);
        return quoted(component) + " has '" + std::string(1, ascii) + "', which Windows names cannot hold";
      }
      default:
        break;
    }
  }
  if (component.back() == u'.' || component.back() == u' ')
    return quoted(component) + " ends in a " + (component.back() == u'.' ? "dot" : "space") +
           ", which Windows drops";
  if (is_reserved_device_name(component)) return quoted(component) + " is a reserved device name on Windows";
  return std::nullopt;
}

std::optional<std::string> name_problem(std::u16string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > max_name_units)
    return "it is " + std::to_string(name.size()) + " UTF-16 units long; the launcher holds at most " +
           std::to_string(max_name_units);
  if (name.front() == u'\\') return "it starts with a backslash";
  // Catches both "C:\x" and "c:x". A colon anywhere else is left to component_problem.
  if (name.size() >= 2 && name[1] == u':' && ascii_upper(name[0]) >= u'A' && ascii_upper(name[0]) <= u'Z')
    return "it starts with a drive";
  size_t start = 0;
  // Each pass checks one level. Doubled and trailing backslashes show up as empty levels: for "a\"
  // the second pass starts at the end of the name and gets an empty view.
  while (true) {
    const size_t end = name.find(u'\\', start);
    const auto level = name.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (auto problem = component_problem(level)) return problem;
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The sizes are converted to long before subtracting, because unsigned arithmetic would wrap where
// the result should be negative. The extra 1 is the backslash before the name: 100 units leave
// 4095 - 38 - 1 - 100 = 3956.
long temp_room_units(size_t name_units) {
  return static_cast<long>(max_target_path_units) - static_cast<long>(run_directory_suffix_units) - 1 -
         static_cast<long>(name_units);
}

std::u16string fold_case(std::u16string_view name) {
  // Windows upper-cases each unit through a table of simple mappings; the
  // C library's Unicode tables give the same simple mappings.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // The result has as many units as the name, one for one. NameSet::add depends on this when it
  // cuts the folded name at positions found in the original.
  std::u16string out(name);
  for (auto& c : out) {
    if (c < 0x80) {
      // ASCII does not depend on the locale, so it is folded even when the locale could not be
      // created; other letters then stay as they are.
      c = ascii_upper(c);
    } else if ((c < 0xD800 || c > 0xDFFF) && utf8_locale) {
      const auto upper = towupper_l(static_cast<wint_t>(c), utf8_locale);
      // A mapping that does not fit one UTF-16 unit is ignored, which keeps the length unchanged.
      if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
    }
  }
  return out;
}

// All checks come before the first insertion, so a refused name leaves both maps as they were. An
// exact duplicate is refused as well, by the first check.
std::optional<std::string> NameSet::add(std::u16string_view name) {
  const std::u16string folded = fold_case(name);
  if (auto it = files_.find(folded); it != files_.end())
    return "names " + quoted(it->second) + " and " + quoted(name) +
           " differ only in letter case; on Windows the second would overwrite the first";
  // With "Lib\a.dll" already added, a file "LIB" stops here, since "LIB" is a known folder key.
  if (auto it = folders_.find(folded); it != folders_.end())
    return "file " + quoted(name) + " has the name of folder " + quoted(it->second) +
           " (letter case aside), which Windows cannot hold both";
  std::vector<std::pair<std::u16string, std::u16string>> new_folders;
  // Visits every parent folder: "a\b\c.txt" gives "a" and then "a\b".
  for (size_t pos = name.find(u'\\'); pos != std::u16string_view::npos; pos = name.find(u'\\', pos + 1)) {
    std::u16string folder_folded = folded.substr(0, pos);
    // The opposite order of the clash above: a file "lib" came first and "Lib\a.dll" now needs a
    // folder of that name.
    if (auto it = files_.find(folder_folded); it != files_.end())
      return "file " + quoted(it->second) + " has the name of folder " + quoted(name.substr(0, pos)) +
             " (letter case aside), which Windows cannot hold both";
    new_folders.emplace_back(std::move(folder_folded), std::u16string(name.substr(0, pos)));
  }
  // emplace does nothing for a key already present, so a folder keeps the spelling it was first
  // seen with.
  for (auto& [key, original] : new_folders) folders_.emplace(std::move(key), std::move(original));
  files_.emplace(folded, std::u16string(name));
  return std::nullopt;
}

}  // namespace zorvan
