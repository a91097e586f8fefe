// One status line on standard error while a long pack runs: bytes read and
// written, the ratio so far and the time taken. Shown only when standard
// error is a terminal and the user did not ask for quiet.
#pragma once

#include <chrono>
#include <cstdint>

namespace zorvan {

class Progress {
 public:
  // enabled: whether to draw at all (see progress_wanted).
  explicit Progress(bool enabled);
  // Redraws, at most ten times a second.
  void update(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written);
  // Shows what is being done before the bytes start to flow.
  void note(const char* text);
  // Draws the final state and ends the line.
  void finish(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written);

 private:
  void draw(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written);

  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// True when standard error is a terminal and quiet is false.
bool progress_wanted(bool quiet);

}  // namespace zorvan
