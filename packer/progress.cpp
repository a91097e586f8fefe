/*
 * Keeps a single status line up to date on standard error. update redraws it at most once every
 * 100 ms, note replaces it with a text, and finish draws the final figures regardless of the
 * interval and ends the line. When the object was made disabled, these three return without
 * output.
 */
#include "packer/progress.h"

#include <unistd.h>

#include <cstdio>

namespace zorvan {

namespace {

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

// Descriptor 2 is standard error; redrawing a line makes sense only on a terminal.
bool progress_wanted(bool quiet) { return !quiet && ::isatty(2); }

// last_ starts at start_, so update draws nothing in the first 100 ms.
Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()), last_(start_) {}

void Progress::update(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Returning before last_ changes measures the interval from the last drawing, not the last call.
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw(bytes_read, total_bytes, bytes_written);
}

void Progress::note(const char* text) {
  if (!enabled_) return;
  std::fprintf(stderr, "\rpacking: %s\033[K", text);
  std::fflush(stderr);
}

void Progress::finish(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written) {
  if (!enabled_) return;
  draw(bytes_read, total_bytes, bytes_written);
  std::fputc('\n', stderr);
}

void Progress::draw(uint64_t bytes_read, uint64_t total_bytes, uint64_t bytes_written) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Both divisions are guarded against zero: nothing read shows a ratio of 0%, and an empty total
  // counts as 100% done. 200 bytes read and 50 written give 25%.
  const double ratio = bytes_read ? 100.0 * static_cast<double>(bytes_written) / static_cast<double>(bytes_read) : 0.0;
  const double done = total_bytes ? 100.0 * static_cast<double>(bytes_read) / static_cast<double>(total_bytes) : 100.0;
  // \r and the clear-to-end sequence redraw the same line.
  std::fprintf(stderr, "\rpacking: %5.1f%%  %.1f MiB read, %.1f MiB written (%.1f%%), %.1f s\033[K", done,
               mib(bytes_read), mib(bytes_written), ratio, seconds);
  std::fflush(stderr);
}

}  // namespace zorvan
