// A file opened for reading, with reads that retry on EINTR.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "packer/pack_error.h"
#include "packer/utf.h"

namespace zorvan {

class InputFile {
 public:
  // Throws bad_input naming |path| when it cannot be opened.
  explicit InputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw bad_input(with_errno("cannot read " + printable(path), errno));
  }
  ~InputFile() { ::close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Bytes read, 0 at the end of the file. Throws failure on a read error.
  size_t read(char* buffer, size_t n) {
    while (true) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw failure(with_errno("cannot read " + printable(path_), errno));
    }
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace zorvan
