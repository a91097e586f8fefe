// The compressor and the decoder together: the frame is one the launcher can
// take (window, single frame) and the same whatever the machine's core count.
#include <gtest/gtest.h>

// For ZSTD_getFrameHeader, to read the window the frame asks for.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "packer/frame_compressor.h"
#include "packer/frame_decoder.h"
#include "packer/pack_error.h"
#include "test_support.h"

namespace zorvan {
namespace {

std::string compress(const std::string& input, CompressionOptions options) {
  std::string out;
  FrameCompressor compressor(options, [&](const char* data, size_t n) { out.append(data, n); });
  // Written in uneven pieces, as files and headers arrive.
  for (size_t pos = 0; pos < input.size();) {
    const size_t n = std::min<size_t>(input.size() - pos, 1 + pos % 70001);
    compressor.write(input.data() + pos, n);
    pos += n;
  }
  compressor.finish();
  EXPECT_EQ(compressor.bytes_in(), input.size());
  EXPECT_EQ(compressor.bytes_out(), out.size());
  return out;
}

TEST(Frame, OutputDoesNotDependOnTheWorkerCount) {
  const unsigned seed = 20261218;
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Large enough for several compression jobs at level 3.
  const std::string input = zorvan_test::seeded_bytes(seed, 24 << 20, true) +
                            zorvan_test::seeded_bytes(seed + 1, 4 << 20, false);
  CompressionOptions options;
  options.level = 3;
  options.workers = 1;
  const std::string one = compress(input, options);
  options.workers = 7;
  const std::string seven = compress(input, options);
  EXPECT_TRUE(one == seven) << "sizes " << one.size() << " and " << seven.size();
}

TEST(Frame, IsOneFrameWithinTheLaunchersWindowAndDecodesBack) {
  const unsigned seed = 7;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string input = zorvan_test::seeded_bytes(seed, 3 << 20, true);
  for (const bool pledged : {false, true}) {
    CompressionOptions options;
    options.level = 19;
    if (pledged) options.content_size = input.size();
    const std::string frame = compress(input, options);

    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    EXPECT_LE(header.windowSize, uint64_t{1} << max_window_log);
    // With the size known, the window shrinks to the content: the launcher
    // then needs no more memory than the payload's size.
    if (pledged) EXPECT_LE(header.windowSize, uint64_t{4} << 20);
    EXPECT_EQ(header.frameContentSize, pledged ? input.size() : ZSTD_CONTENTSIZE_UNKNOWN);

    FrameDecoder decoder(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
    std::string back(input.size(), '\0');
    decoder.read_exact(back.data(), back.size());
    EXPECT_TRUE(back == input);
    EXPECT_TRUE(decoder.at_end());
  }
}

TEST(Frame, AWrongPledgedSizeFails) {
  CompressionOptions options;
  options.level = 1;
  options.content_size = 10;
  EXPECT_THROW(compress(std::string(11, 'x'), options), PackError);
}

TEST(Frame, DecoderFailsOnCutAndDamagedFramesWithoutHanging) {
  CompressionOptions options;
  options.level = 1;
  const std::string input = zorvan_test::seeded_bytes(3, 1 << 20, false);
  const std::string frame = compress(input, options);
  std::string out(input.size(), '\0');

  const std::string cut = frame.substr(0, frame.size() / 2);
  FrameDecoder cut_decoder(reinterpret_cast<const unsigned char*>(cut.data()), cut.size());
  EXPECT_THROW(cut_decoder.read_exact(out.data(), out.size()), PackError);

  std::string damaged = frame;
  damaged[0] ^= 0x01;  // frame magic
  FrameDecoder damaged_decoder(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size());
  EXPECT_THROW(damaged_decoder.read_exact(out.data(), 1), PackError);

  // Asking for more than the frame holds.
  FrameDecoder long_decoder(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  std::string more(input.size() + 1, '\0');
  EXPECT_THROW(long_decoder.read_exact(more.data(), more.size()), PackError);
}

}  // namespace
}  // namespace zorvan
