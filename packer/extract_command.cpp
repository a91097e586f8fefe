// extract: writes every entry below a folder, as the launcher unpacks it into
// its run directory, and runs nothing. Names are checked against the same
// rules the packer applies, so a crafted payload cannot write outside the
// folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "packer/commands.h"
#include "packer/embedded_payload.h"
#include "packer/name_rules.h"
#include "packer/pack_error.h"
#include "packer/record_reader.h"
#include "packer/utf.h"

namespace zorvan {

namespace {

constexpr size_t write_chunk_bytes = 1 << 20;

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return;
  const int error = errno;
  struct stat info;
  if (error == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw failure(with_errno("cannot make folder " + printable(path), error == EEXIST ? ENOTDIR : error));
}

// The host path of a payload name below folder, its folders made.
std::string prepare_target(const std::string& folder, const std::u16string& name, const std::string& executable) {
  if (auto problem = name_problem(name)) {
    const auto utf8 = utf16_to_utf8(name);
    throw bad_input(executable + ": refused payload name " + printable(utf8 ? *utf8 : "?") + ", " + *problem);
  }
  const auto utf8 = utf16_to_utf8(name);
  if (!utf8) throw bad_input(executable + ": a payload name is not valid UTF-16");
  std::string path = folder;
  size_t start = 0;
  while (true) {
    const size_t slash = utf8->find('\\', start);
    if (slash == std::string::npos) break;
    path += "/" + utf8->substr(start, slash - start);
    make_folder(path);
    start = slash + 1;
  }
  return path + "/" + utf8->substr(start);
}

void write_entry(RecordReader& records, const std::string& path, uint64_t size, char* buffer) {
  // O_NOFOLLOW: a link planted in the folder must not redirect the write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw failure(with_errno("cannot write " + printable(path), errno));
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) { ::close(*f); delete f; });
  while (size > 0) {
    const size_t n = size < write_chunk_bytes ? static_cast<size_t>(size) : write_chunk_bytes;
    records.read_data(buffer, n);
    for (size_t done = 0; done < n;) {
      const ssize_t wrote = ::write(fd, buffer + done, n - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throw failure(with_errno("cannot write " + printable(path), errno));
      done += static_cast<size_t>(wrote);
    }
    size -= n;
  }
}

}  // namespace

int extract_command(const std::string& executable, const std::string& folder, bool quiet) {
  EmbeddedPayload payload(executable);
  FrameDecoder& decoder = payload.decoder();
  RecordReader records([&](char* dst, size_t n) { decoder.read_exact(dst, n); });
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The folder given and its parents, as `mkdir -p` makes them.
  try {
    for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1))
      make_folder(root.substr(0, slash));
    make_folder(root);
  } catch (const PackError& e) {
    throw bad_input(e.what());
  }
  std::unique_ptr<char[]> buffer(new char[write_chunk_bytes]);
  std::u16string name;
  uint64_t size;
  try {
    while (records.next(name, size)) write_entry(records, prepare_target(root, name, executable), size, buffer.get());
    if (!decoder.at_end() && !quiet)
      std::fprintf(stderr, "zorvan-pack: warning: %s: the payload holds data after its end record; ignored\n",
                   executable.c_str());
  } catch (const PackError& e) {
    const std::string message = e.what();
    if (message.compare(0, executable.size(), executable) == 0) throw;
    throw PackError(e.code(), executable + ": " + message);
  }
  return exit_success;
}

}  // namespace zorvan
