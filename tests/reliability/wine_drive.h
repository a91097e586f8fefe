// A small file system of the test's own, reached from Wine through a drive
// letter: a tmpfs mounted for the test (we run as root) and a symlink in the
// prefix's dosdevices. Both go again when the object does.
#pragma once

#include <filesystem>
#include <string>

namespace reliability {

class WineDrive {
 public:
  // Mounts a tmpfs with |options| (e.g. "size=512k" or "ro") at |mountpoint|.
  // ok() is false, with why() saying why, if the mount or the letter failed.
  WineDrive(const std::filesystem::path& mountpoint, const std::string& options);
  ~WineDrive();
  WineDrive(const WineDrive&) = delete;
  WineDrive& operator=(const WineDrive&) = delete;

  bool ok() const { return letter_ != 0; }
  const std::string& why() const { return why_; }
  // "T:\" and the like.
  std::string root() const { return std::string(1, letter_) + ":\\"; }
  const std::filesystem::path& mountpoint() const { return mountpoint_; }

 private:
  std::filesystem::path mountpoint_;
  std::filesystem::path link_;
  bool mounted_ = false;
  char letter_ = 0;
  std::string why_;
};

// The Wine prefix the tests run in: WINEPREFIX, else ZORVAN_WINEPREFIX, else
// the project's default.
std::filesystem::path wine_prefix();

}  // namespace reliability
