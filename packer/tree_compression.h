// Turns the files of a tree into the compressed record stream, and chooses
// the order of entries that compresses best.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "packer/entry_order.h"
#include "packer/frame_compressor.h"
#include "packer/progress.h"
#include "packer/tree_scan.h"

namespace zorvan {

// The decoded size of the record stream of `files` (their records and the
// end record).
uint64_t record_stream_bytes(const std::vector<SourceFile>& files);

// Compresses the record stream of `files`, in their order, into one frame
// passed to sink. The content size is stored in the frame. Throws failure
// when a file changes size while it is read. Result: the frame's size.
uint64_t compress_tree(const std::vector<SourceFile>& files, const CompressionOptions& options,
                       const std::function<void(const char*, size_t)>& sink, Progress* progress);

// The levels from which the build compresses the tree once per order at
// trial_level, cheaply, and keeps the order with the smaller result; below
// it, the trial would cost as much as the packing itself.
constexpr int order_trial_min_level = 10;
constexpr int order_trial_level = 3;

// Orders `files` (entry first) in the order whose trial frame is smaller;
// on a tie, by folder. Below order_trial_min_level: by extension, no trial.
// progress, if not null, tells the user while the trial runs.
void choose_entry_order(std::vector<SourceFile>& files, const std::u16string& entry_name, int level,
                        Progress* progress);

}  // namespace zorvan
