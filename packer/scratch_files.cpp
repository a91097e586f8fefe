/*
 * Keeps one table of scratch paths that the destructors and the signal handler both work from.
 * ScratchFolder and PendingOutput enter the paths they make; their destructors clean up and blank
 * the slots, while the handler deletes what is still listed. scratch_count is a high-water mark
 * that does not go down, so blank slots below it are skipped or used again.
 */
#include "packer/scratch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "packer/pack_error.h"

namespace zorvan {

namespace {

// Registered paths in fixed storage, so the signal handler can read them
// without allocating. Folders are registered before their files and removed
// after them (the handler walks backwards).
constexpr int max_scratch_paths = 32;
constexpr size_t max_scratch_path_bytes = 4096;
char scratch_paths[max_scratch_paths][max_scratch_path_bytes];
bool scratch_is_folder[max_scratch_paths];
volatile sig_atomic_t scratch_count = 0;

void register_path(const std::string& path, bool folder) {
  // The terminator must fit too, so 4095 bytes is the longest path accepted.
  if (path.size() >= max_scratch_path_bytes) throw failure("scratch path too long: " + path);
  int slot = -1;
  for (int i = 0; i < scratch_count; ++i)
    if (scratch_paths[i][0] == '\0') slot = i;
  if (slot < 0) {
    if (scratch_count == max_scratch_paths) throw failure("too many scratch files");
    slot = scratch_count;
  }
  std::memcpy(scratch_paths[slot], path.c_str(), path.size() + 1);
  scratch_is_folder[slot] = folder;
  // Raised only for an appended slot, after its path and folder flag are filled in, because the
  // handler walks the slots below this count.
  if (slot == scratch_count) scratch_count = slot + 1;
}

void unregister_path(const std::string& path) {
  for (int i = 0; i < scratch_count; ++i)
    if (path == scratch_paths[i]) scratch_paths[i][0] = '\0';
}

void remove_path(const char* path, bool folder) { folder ? ::rmdir(path) : ::unlink(path); }

extern "C" void remove_scratch_and_die(int signal_number) {
  for (int i = scratch_count - 1; i >= 0; --i)
    if (scratch_paths[i][0]) remove_path(scratch_paths[i], scratch_is_folder[i]);
  // With the default action restored, the raised signal ends the process, and the parent sees a
  // death by signal instead of an ordinary exit.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// "out.exe" gives ".", "/out.exe" gives "/" and "a/b/out.exe" gives "a/b".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void install_scratch_cleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, remove_scratch_and_die);
}

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvan-pack.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw failure(with_errno("cannot make a scratch folder in " + folder_of(pattern), errno));
  // mkdtemp has replaced the X's in pattern, so it now holds the real folder name.
  path_ = pattern;
  register_path(path_, true);
}

std::string ScratchFolder::file(const std::string& name) {
  std::string path = path_ + "/" + name;
  register_path(path, false);
  return path;
}

ScratchFolder::~ScratchFolder() {
  // Files first (registered after the folder), then the folder.
  for (int i = scratch_count - 1; i >= 0; --i) {
    const std::string path = scratch_paths[i];
    // The slash in the prefix keeps a sibling out: "/tmp/x" must not match "/tmp/xy/f". It also
    // leaves out the folder itself, which is removed after the loop.
    if (!path.empty() && path.compare(0, path_.size() + 1, path_ + "/") == 0) {
      remove_path(path.c_str(), scratch_is_folder[i]);
      scratch_paths[i][0] = '\0';
    }
  }
  ::rmdir(path_.c_str());
  unregister_path(path_);
}

PendingOutput::PendingOutput(const std::string& final_path) : final_path_(final_path) {
  struct stat info;
  // rename cannot put a file over a folder, so this would otherwise surface only in commit().
  if (::stat(final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw bad_input("output " + final_path + " is a folder");
  const std::string folder = folder_of(final_path);
  // Without a slash, npos + 1 wraps to 0 and base is the whole path.
  const std::string base = final_path.substr(final_path.rfind('/') + 1);
  // In the same folder as the output because rename does not work across file systems.
  std::string pattern = folder + "/." + base + ".partial.XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw bad_input(with_errno("cannot write the output " + final_path, errno));
  ::close(fd);
  temp_path_ = pattern;
  register_path(temp_path_, false);
}

PendingOutput::~PendingOutput() {
  if (!committed_) ::unlink(temp_path_.c_str());
  unregister_path(temp_path_);
}

void PendingOutput::commit() {
  // The mask can be read only by setting it, so the second call puts it back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkstemp made the file with mode 0600; a mask of 022 turns this into 0755.
  if (::chmod(temp_path_.c_str(), 0777 & ~mask) != 0)
    throw failure(with_errno("cannot set the mode of " + temp_path_, errno));
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    throw failure(with_errno("cannot move " + temp_path_ + " to " + final_path_, errno));
  // Set last, so a throw above leaves the temporary file for the destructor to remove.
  committed_ = true;
}

}  // namespace zorvan
