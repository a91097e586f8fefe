/*
 * Finds and validates the launcher kit, and locates the cross tools that go with it. load_kit()
 * picks the folder and read_kit() parses its kit.txt and checks that the needed objects exist, so
 * an incomplete kit fails here, before linking. cross_tool() then uses the kit's triple to build
 * tool names.
 */
#include "packer/kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "packer/pack_error.h"

namespace zorvan {

namespace {

// Splits on whitespace alone, with no quoting, so a single flag or path in kit.txt cannot contain
// a space.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool is_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_executable(const std::string& path) { return is_file(path) && ::access(path.c_str(), X_OK) == 0; }

std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw failure("cannot find the packer's own executable (/proc/self/exe)");
  // readlink adds no terminating zero, so the length must come from its result.
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

Kit read_kit(const std::string& dir) {
  const std::string file = dir + "/kit.txt";
  std::ifstream in(file);
  if (!in) throw failure("launcher kit not found: " + file + " (set ZORVAN_KIT_DIR to the kit folder)");
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so "flags=-std=c++17" keeps "-std=c++17" as its value. A
    // repeated key replaces the earlier value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw failure(file + ": line without '=': " + line);
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The line must be present, but its value may be empty.
  for (const char* key : {"triple", "flags", "gui", "console", "libs"})
    if (!values.count(key)) throw failure(file + ": no " + key + "= line");
  Kit kit;
  kit.dir = dir;
  kit.triple = values["triple"];
  kit.flags = split_words(values["flags"]);
  kit.gui = split_words(values["gui"]);
  kit.console = split_words(values["console"]);
  kit.libs = split_words(values["libs"]);
  // Optional: a missing line leaves this empty.
  kit.company = values["company"];
  // The driver that built the kit links it too (its thread model must match).
  const std::string compiler = values.count("compiler") ? values["compiler"] : kit.triple + "-g++";
  const std::string prefix = kit.triple + "-";
  // Drops the triple, since cross_tool() puts a prefix in front of the name it gets: for triple T,
  // "T-g++-posix" becomes "g++-posix". A name without that prefix is kept whole.
  kit.compiler_tool = compiler.compare(0, prefix.size(), prefix) == 0 ? compiler.substr(prefix.size()) : compiler;
  // Objects named in the kit lie in the kit folder.
  for (auto* list : {&kit.gui, &kit.console})
    for (auto& word : *list)
      if (word.size() > 2 && word.compare(word.size() - 2, 2, ".o") == 0) {
        word = dir + "/" + word;
        if (!is_file(word)) throw failure("launcher kit is incomplete: " + word + " is missing");
      }
  // Checked separately because it is required even when no list in kit.txt names it.
  if (!is_file(dir + "/resources.o")) throw failure("launcher kit is incomplete: " + dir + "/resources.o is missing");
  return kit;
}

Kit load_kit() {
  const char* override_dir = std::getenv("ZORVAN_KIT_DIR");
  // An empty variable counts as unset.
  if (override_dir && *override_dir) return read_kit(override_dir);
  // <prefix>/bin/zorvan-pack -> <prefix>/lib/zorvan-onefile/kit; the
  // executable's path is already free of links.
  const std::string bin = own_folder();
  const size_t slash = bin.rfind('/');
  // With the packer in "/bin", the prefix is empty and the path becomes "/lib/zorvan-onefile/kit".
  return read_kit((slash == std::string::npos || slash == 0 ? "" : bin.substr(0, slash)) + "/lib/zorvan-onefile/kit");
}

std::string cross_tool(const Kit& kit, const std::string& tool) {
  const char* prefix_env = std::getenv("ZORVAN_MINGW_PREFIX");
  // The variable is used as literal text and no dash is added: "/opt/x/bin/T-" with tool "g++"
  // gives "/opt/x/bin/T-g++". The slash in that result then bypasses the PATH search.
  const std::string name = (prefix_env && *prefix_env ? std::string(prefix_env) : kit.triple + "-") + tool;
  if (name.find('/') != std::string::npos) {
    if (is_executable(name)) return name;
    throw failure("cross tool not found: " + name + " (from ZORVAN_MINGW_PREFIX)");
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH element means the current folder, as in the shell.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (is_executable(candidate)) return candidate;
  }
  throw failure("cross tool not found on PATH: " + name + " (install MinGW-w64 or set ZORVAN_MINGW_PREFIX)");
}

}  // namespace zorvan
