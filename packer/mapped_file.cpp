/*
 * Maps a regular file in the constructor and unmaps it in the destructor, closing the descriptor
 * in between because a mapping outlives it.
 */
#include "packer/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "packer/pack_error.h"

namespace zorvan {

MappedFile::MappedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw bad_input(with_errno("cannot open " + path, errno));
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw bad_input(path + " is not a regular file");
  }
  size_ = static_cast<size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file keeps a null data_ and the destructor has
  // nothing to unmap.
  if (size_ > 0) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) throw failure(with_errno("cannot map " + path, error));
    data_ = static_cast<const unsigned char*>(mapped);
  } else {
    ::close(fd);
  }
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace zorvan
