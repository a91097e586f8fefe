// Files the packer makes on its way to the output, and the promise that none
// of them outlives a failed or interrupted run: the output is linked to a
// hidden temporary name in its own folder and renamed into place only when
// complete, so OUT.exe is either the whole new executable or untouched.
#pragma once

#include <string>

namespace zorvan {

// Removes every registered scratch path when SIGINT, SIGTERM or SIGHUP
// arrives, then dies of the signal as it would have. Call once, early.
void install_scratch_cleanup();

// A private folder under $TMPDIR (or /tmp) for intermediate files. The
// folder and the files made through file() are removed by the destructor.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file in the folder, registered for removal.
  std::string file(const std::string& name);

 private:
  std::string path_;
};

// The temporary file that becomes `final_path`. Created at once (so an
// unwritable folder is found before the long work starts); removed by the
// destructor unless commit() moved it into place.
class PendingOutput {
 public:
  // Throws bad_input naming the folder when it cannot be written.
  explicit PendingOutput(const std::string& final_path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& temp_path() const { return temp_path_; }
  // Gives the file the mode of a new executable and renames it over
  // final_path. Throws failure.
  void commit();

 private:
  std::string final_path_;
  std::string temp_path_;
  bool committed_ = false;
};

}  // namespace zorvan
