// DLL planting: the executable is started from a folder where anyone may have
// dropped DLLs (a Downloads folder), with another such folder as the current
// directory. Copies of plant.dll, named like each DLL that the launcher
// imports or that its processes load, lie in both. None may ever be loaded:
// a loaded copy leaves a mark file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>

#include "batch.h"
#include "harness.h"

namespace reliability {
namespace {

// The imports of |exe|, as objdump lists them.
std::set<std::string> imports_of(const fs::path& exe) {
  std::set<std::string> names;
  std::string command = std::string(ZORVAN_RELIABILITY_OBJDUMP) + " -p '" + exe.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run objdump");
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string s = line;
    size_t at = s.find("DLL Name: ");
    if (at == std::string::npos) continue;
    std::string name = s.substr(at + 10);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  return names;
}

// DLLs that the launcher's processes load besides their imports, under Wine
// or Windows: the imports' own dependencies and what the shell loads for a
// file operation. None of these is guaranteed to be a KnownDLL everywhere.
const char* const kLoadedAtRunTime[] = {
    "kernelbase.dll", "ucrtbase.dll", "version.dll",  "win32u.dll",   "shlwapi.dll",
    "shcore.dll",     "user32.dll",   "gdi32.dll",    "imm32.dll",    "sechost.dll",
    "ole32.dll",      "combase.dll",  "rpcrt4.dll",   "uxtheme.dll",  "cryptbase.dll",
    "userenv.dll",    "profapi.dll",  "propsys.dll",  "windows.storage.dll",
    "dwmapi.dll",     "cryptsp.dll",  "bcrypt.dll",   "comctl32.dll", "wldp.dll",
};

// Windows maps these from its KnownDLLs section, never from a folder, so a
// copy beside the executable cannot stand in for them (Windows 10 and 11).
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",
    "difxapi.dll",  "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll",    "msvcrt.dll",   "normaliz.dll", "nsi.dll",
    "ole32.dll",    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",   "sechost.dll",
    "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",  "user32.dll",
    "wldap32.dll",  "ws2_32.dll",
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t le(const std::string& b, size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("truncated PE image");
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The DependentLoadFlags of |exe|'s load configuration, or nullopt when the
// image has no load configuration directory.
std::optional<uint32_t> dependent_load_flags(const fs::path& exe) {
  std::string b = read_file(exe);
  size_t pe = le(b, 0x3c, 4);
  size_t sections = le(b, pe + 6, 2);
  size_t optional = pe + 24;
  size_t first_section = optional + le(b, pe + 20, 2);
  // PE32+: the data directories start 112 bytes into the optional header;
  // entry 10 is the load configuration.
  uint32_t rva = le(b, optional + 112 + 8 * 10, 4);
  if (rva == 0) return std::nullopt;
  for (size_t i = 0; i < sections; ++i) {
    size_t h = first_section + 40 * i;
    uint32_t va = le(b, h + 12, 4), raw_size = le(b, h + 16, 4), raw = le(b, h + 20, 4);
    if (rva >= va && rva < va + raw_size) {
      // IMAGE_LOAD_CONFIG_DIRECTORY64: DependentLoadFlags is the WORD at 78.
      return le(b, raw + (rva - va) + 78, 2);
    }
  }
  throw std::runtime_error("the load configuration lies in no section");
}

class Planting : public e2e::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    downloads_ = work_ / "downloads";
    cwd_ = work_ / "cwd";
    marks_ = work_ / "marks";
    for (const fs::path& d : {downloads_, cwd_, marks_}) fs::create_directories(d);
    e2e::PackOptions options;
    options.entry = "fault_app.dll";
    exe_ = downloads_ / "setup.exe";
    fs::copy_file(PackTree({}, options), exe_);
  }

  // Copies plant.dll, under the name of every import and of every DLL in
  // kLoadedAtRunTime, beside the executable and into the current directory.
  void PlantEverywhere() {
    names_ = imports_of(exe_);
    ASSERT_FALSE(names_.empty()) << "objdump found no imports in " << exe_;
    // KERNEL32 is mapped by the system in every process; a copy by that
    // name would only show whether the system is broken.
    for (auto it = names_.begin(); it != names_.end();) {
      it = lower(*it) == "kernel32.dll" ? names_.erase(it) : std::next(it);
    }
    for (const char* name : kLoadedAtRunTime) names_.insert(name);
    for (const std::string& name : names_) {
      fs::copy_file(plant_dll_path(), downloads_ / name);
      fs::copy_file(plant_dll_path(), cwd_ / name);
    }
  }

  e2e::RunResult Run(std::vector<std::string> args) {
    e2e::RunOptions options;
    options.cwd = cwd_;
    options.set_env = {{"ZORVAN_PLANT_MARKS", e2e::WindowsPath(marks_)}};
    options.args = std::move(args);
    return RunToEnd(exe_, options);
  }

  std::vector<std::string> Marks() { return list_tree(marks_); }

  fs::path downloads_, cwd_, marks_, exe_;
  std::set<std::string> names_;
};

// What keeps the load-time imports safe on Windows: each is a KnownDLL, and
// the image asks the loader to resolve its imports from the system directory.
TEST_F(Planting, ImportsAreKnownDllsAndTheImageAsksForTheSystemDirectory) {
  std::set<std::string> imports = imports_of(exe_);
  ASSERT_FALSE(imports.empty());
  for (const std::string& name : imports) {
    EXPECT_EQ(kKnownDlls.count(lower(name)), 1u) << name << " is no KnownDLL: bind it at run time "
                                                 << "from the system directory instead";
  }
  std::optional<uint32_t> flags = dependent_load_flags(exe_);
  ASSERT_TRUE(flags.has_value()) << "the executable has no load configuration";
  EXPECT_EQ(*flags, 0x800u) << "DependentLoadFlags should be LOAD_LIBRARY_SEARCH_SYSTEM32";
}

// The mark is real: a copy that the application loads on purpose leaves one.
TEST_F(Planting, ALoadedCopyLeavesItsMark) {
  fs::copy_file(plant_dll_path(), downloads_ / "loaded_on_purpose.dll");
  e2e::RunResult r =
      Run({"--load=" + e2e::WindowsPath(downloads_ / "loaded_on_purpose.dll"), "--exit=7"});
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 7u) << r;
  EXPECT_EQ(Marks(), std::vector<std::string>{"loaded_on_purpose.dll.loaded"});
}

TEST_F(Planting, NoPlantedCopyBesideTheExecutableOrInTheCurrentDirectoryIsLoaded) {
  PlantEverywhere();
  e2e::RunResult r = Run({"--exit=7"});
  ASSERT_FALSE(r.timed_out) << r;
  std::string planted;
  for (const std::string& n : names_) planted += " " + n;
  EXPECT_EQ(Marks(), std::vector<std::string>{}) << "planted:" << planted;
  EXPECT_EQ(r.exit_code, 7u) << r;
  EXPECT_TRUE(RunDirectories().empty());
}

}  // namespace
}  // namespace reliability
