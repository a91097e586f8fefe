// A whole file mapped read-only, for parsing executables without reading
// hundreds of megabytes into memory.
#pragma once

#include <cstddef>
#include <string>

namespace zorvan {

class MappedFile {
 public:
  // Maps path; throws bad_input naming it when it cannot be opened or is not
  // a regular file.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zorvan
