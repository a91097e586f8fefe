// Helpers shared by the packer's host tests: a temporary folder per test,
// files written and read whole, and running the packer as a user would.
#pragma once

#include <string>
#include <vector>

namespace zorvan_test {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes bytes to path, making the folders above it.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in folder (not recursive), sorted, without "." and "..".
std::vector<std::string> folder_names(const std::string& folder);

// Bytes from a seeded generator (the seed is part of every failure message
// through SCOPED_TRACE in the callers). `compressible` repeats short runs.
std::string seeded_bytes(unsigned seed, size_t size, bool compressible);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with arguments; env entries "NAME=value" are added to the
// environment (an entry "NAME=" removes NAME).
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs the zorvan-pack under test with the installed kit.
RunResult run_packer(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Paths given by the build.
std::string packer_path();
std::string kit_dir();
std::string test_apps_dir();  // the cross build's test DLLs: probe.dll, no_run_code.dll

}  // namespace zorvan_test
