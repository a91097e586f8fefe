// DLL planting: the executable is started from a folder where anyone may have
// dropped DLLs (a Downloads folder), with another such folder as the current
// directory. Copies of plant.dll, named like each DLL that the launcher
// imports or that its processes load, lie in both. None may ever be loaded:
// a loaded copy leaves a mark file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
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
      std::string lower = *it;
      for (char& c : lower) c = static_cast<char>(std::tolower(c));
      it = lower == "kernel32.dll" ? names_.erase(it) : std::next(it);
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
