/*
 * Streams file headers and contents through a FrameCompressor, and at higher levels picks the
 * entry order by experiment. compress_tree works out the decoded total first, because it goes into
 * the options before the compressor is built; then it writes each header with exactly the
 * announced number of data bytes, and last the end record. choose_entry_order runs the same
 * function with a sink that drops its output, so only the frame sizes are compared.
 */
#include "packer/tree_compression.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "packer/input_file.h"
#include "packer/pack_error.h"
#include "packer/record_stream.h"
#include "packer/utf.h"

namespace zorvan {

namespace {

constexpr size_t read_chunk_bytes = 1 << 20;

}  // namespace

uint64_t record_stream_bytes(const std::vector<SourceFile>& files) {
  uint64_t bytes = end_record_bytes;
  for (const auto& file : files) bytes += record_bytes(file.name, file.size);
  return bytes;
}

uint64_t compress_tree(const std::vector<SourceFile>& files, const CompressionOptions& base,
                       const std::function<void(const char*, size_t)>& sink, Progress* progress) {
  const uint64_t stream_bytes = record_stream_bytes(files);
  CompressionOptions options = base;
  options.content_size = stream_bytes;
  FrameCompressor compressor(options, sink);
  std::unique_ptr<char[]> buffer(new char[read_chunk_bytes]);
  for (const auto& file : files) {
    const std::string header = record_header(file.name, file.size);
    compressor.write(header.data(), header.size());
    InputFile input(file.path);
    uint64_t remaining = file.size;
    while (remaining > 0) {
      // A file of 2.5 MiB is asked for as 1, 1 and 0.5 MiB; a short read only adds another round,
      // since remaining drops by got.
      const size_t want = remaining < read_chunk_bytes ? static_cast<size_t>(remaining) : read_chunk_bytes;
      const size_t got = input.read(buffer.get(), want);
      // The header with the full size has already been written, so missing bytes cannot be made up
      // for.
      if (got == 0) throw failure(printable(file.path) + " became shorter while it was packed");
      compressor.write(buffer.get(), got);
      remaining -= got;
      if (progress) progress->update(compressor.bytes_in(), stream_bytes, compressor.bytes_out());
    }
    char extra;
    // Tries one byte past the recorded size; getting one means the file grew. An empty file skips
    // the loop and comes straight here.
    if (input.read(&extra, 1) != 0) throw failure(printable(file.path) + " grew while it was packed");
  }
  const std::string end = end_record();
  compressor.write(end.data(), end.size());
  compressor.finish();
  if (progress) progress->finish(compressor.bytes_in(), stream_bytes, compressor.bytes_out());
  return compressor.bytes_out();
}

void choose_entry_order(std::vector<SourceFile>& files, const std::u16string& entry_name, int level,
                        Progress* progress) {
  // With the entry first, fewer than three files leave at most one other, so there is no order to
  // choose.
  if (level < order_trial_min_level || files.size() < 3) {
    order_entries(files, entry_name, EntryOrder::by_extension);
    return;
  }
  if (progress) progress->note("choosing the order of entries");
  CompressionOptions trial;
  trial.level = order_trial_level;
  const auto discard = [](const char*, size_t) {};
  std::vector<SourceFile> by_extension = files;
  order_entries(by_extension, entry_name, EntryOrder::by_extension);
  order_entries(files, entry_name, EntryOrder::by_folder);
  // files already holds the by-folder order, so it is replaced only when the other trial is
  // strictly smaller. Each trial reads the whole tree once.
  if (compress_tree(by_extension, trial, discard, nullptr) < compress_tree(files, trial, discard, nullptr))
    files = std::move(by_extension);
}

}  // namespace zorvan
