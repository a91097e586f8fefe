#include "wine_drive.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace reliability {

namespace fs = std::filesystem;

fs::path wine_prefix() {
  for (const char* name : {"WINEPREFIX", "ZORVAN_WINEPREFIX"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) return v;
  }
  return ZORVAN_RELIABILITY_DEFAULT_PREFIX;
}

WineDrive::WineDrive(const fs::path& mountpoint, const std::string& options)
    : mountpoint_(mountpoint) {
  fs::create_directories(mountpoint_);
  unsigned long flags = 0;
  std::string data = options;
  if (options == "ro" || options.rfind("ro,", 0) == 0) {
    flags |= MS_RDONLY;
    data = options.size() > 2 ? options.substr(3) : "";
  }
  if (data.empty()) data = "size=64k";
  data += ",mode=0777";
  if (mount("zorvan_reliability", mountpoint_.c_str(), "tmpfs", flags, data.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + "); needs root";
    return;
  }
  mounted_ = true;
  fs::path devices = wine_prefix() / "dosdevices";
  // Letters that Wine does not hand out by itself; parallel tests take
  // different ones, since creating the link fails once it exists.
  for (char letter : std::string("tuvwxyrsq")) {
    fs::path link = devices / (std::string(1, letter) + ":");
    std::error_code error;
    fs::create_symlink(mountpoint_, link, error);
    if (!error) {
      link_ = link;
      letter_ = static_cast<char>(letter - 'a' + 'A');
      return;
    }
  }
  why_ = "no free drive letter in " + devices.string();
}

WineDrive::~WineDrive() {
  std::error_code ignored;
  if (!link_.empty()) fs::remove(link_, ignored);
  // Lazily: a Wine process that has not quite let go must not keep it.
  if (mounted_) umount2(mountpoint_.c_str(), MNT_DETACH);
}

}  // namespace reliability
