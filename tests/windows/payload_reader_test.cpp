#include "payload/payload_reader.h"

#include <io.h>

#include <gtest/gtest.h>

#include <string>

#include "container_builder.h"

namespace {

using namespace zorvan_test;

// The reader keeps pointers into the container, so each test keeps its bytes
// alive here until the next one opens.
Bytes current;

void open(const Bytes& bytes) {
  current = bytes;
  open_payload_region(current.data(), current.size());
}

struct ReadBack {
  std::u16string name;
  Bytes data;
};

// Reads every record the way the unpacker does, data in 32 KiB pieces.
std::vector<ReadBack> read_all() {
  std::vector<ReadBack> out;
  while (read_entry_name()) {
    ReadBack r;
    for (const utf16_unit* p = entry_name; *p; ++p) r.name.push_back(static_cast<char16_t>(*p));
    uint64_t size = read_entry_size();
    r.data.resize(size);
    for (uint64_t done = 0; done < size;) {
      uint64_t n = size - done < 32768 ? size - done : 32768;
      read_payload_bytes(r.data.data() + done, n);
      done += n;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Stdout messages are the reader's failure channel; death tests only see
// stderr, so the dying statement sends its stdout there.
#define EXPECT_FAILS_WITH(statement, code, message) \
  EXPECT_EXIT(                                      \
      {                                             \
        _dup2(2, 1);                                \
        statement;                                  \
      },                                            \
      ::testing::ExitedWithCode(code), message)

constexpr char kDecode[] = "Error, couldn't decode attached data\\.";

TEST(PayloadReader, ReadsEntriesBackWhateverTheBlockBoundaries) {
  std::vector<Entry> entries = {
      {u"app.dll", pattern(1000, 1)},
      {u"empty", {}},
      {u"dir\\one.bin", pattern(32768, 2)},
      {u"dir\\sub\\two.bin", pattern(32769, 3)},
      {u"large.bin", pattern(3 * 131072 + 17, 4)},
      {u"\u00e9t\u00e9\\\u65e5\u672c.txt", pattern(65536, 5)},
  };
  // Small blocks split names, sizes and data across decoder outputs at many
  // places; 1-byte blocks split every 2-byte name unit as well.
  for (size_t block : {131072u, 4096u, 7u, 1u}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    open(container(raw_frame(record_stream(entries), block)));
    std::vector<ReadBack> got = read_all();
    ASSERT_EQ(got.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(got[i].name == entries[i].name) << "entry " << i;
      EXPECT_TRUE(got[i].data == entries[i].data) << "entry " << i;
    }
    close_payload();
  }
}

TEST(PayloadReader, UnitsAndSizesSplitAtTheDecodeBufferEnd) {
  // The decoder hands out at most 128 KiB per call. Place the second record's
  // name so that one of its units straddles that boundary (1 + 1 bytes), and
  // the third record's size field so that it does.
  Bytes filler_a = pattern(131071 - (4 + 8), 6);  // name "a" (4) + size (8) + data
  Bytes filler_c = pattern(131072 - 6 - 8 - 3, 7);
  std::vector<Entry> entries = {{u"a", filler_a}, {u"b", filler_c}, {u"c", pattern(10, 8)}};
  open(container(raw_frame(record_stream(entries))));
  std::vector<ReadBack> got = read_all();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[1].name == u"b");
  EXPECT_TRUE(got[1].data == filler_c);
  EXPECT_TRUE(got[2].data == entries[2].data);
  close_payload();
}

TEST(PayloadReader, StreamThatEndsExactlyAtABufferEnd) {
  // 131072 decoded bytes in all: the end record's last byte is the buffer's
  // last byte, so the reader must stop without asking for more.
  size_t data = 131072 - (6 + 8) - 2;
  open(container(raw_frame(record_stream({{u"ab", pattern(data, 9)}}))));
  EXPECT_EQ(read_all().size(), 1u);
  close_payload();
}

TEST(PayloadReader, OnlyTheEndRecordYieldsNoEntries) {
  open(container(raw_frame(record_stream({}))));
  EXPECT_FALSE(read_entry_name());
  close_payload();
}

TEST(PayloadReader, NameOfMaximumLengthFits) {
  std::u16string name(1023, u'n');
  open(container(raw_frame(record_stream({{name, {}}}))));
  ASSERT_TRUE(read_entry_name());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(entry_name)), name);
  close_payload();
}

TEST(PayloadReaderDeath, NameWithoutTerminatorWithinTheBufferAborts) {
  std::u16string name(1024, u'n');
  Bytes stream = record_stream({{name, {}}});
  EXPECT_FAILS_WITH(
      {
        open(container(raw_frame(stream)));
        read_entry_name();
      },
      3, "");
}

TEST(PayloadReaderDeath, EachWrongMagicByteIsAHeaderFailure) {
  Bytes good = container(raw_frame(record_stream({})));
  for (size_t i = 0; i < 3; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x20;
    EXPECT_FAILS_WITH(open(bad), 2, "Error, couldn't find attached data header\\.");
  }
  EXPECT_FAILS_WITH(open(Bytes{'Z', 'X'}), 2, "header");
}

TEST(PayloadReaderDeath, DamagedStreamsFailToDecode) {
  Bytes stream = record_stream({{u"a.dll", pattern(300000, 10)}});
  Bytes frame = raw_frame(stream);

  Bytes no_end = container(raw_frame(record_stream({{u"a.dll", pattern(10, 11)}}, false)));
  EXPECT_FAILS_WITH(
      {
        open(no_end);
        read_all();
      },
      2, kDecode);

  Bytes cut(frame.begin(), frame.begin() + frame.size() / 2);
  EXPECT_FAILS_WITH(
      {
        open(container(cut));
        read_all();
      },
      2, kDecode);

  Bytes not_zstd = frame;
  not_zstd[0] ^= 0xFF;
  EXPECT_FAILS_WITH(
      {
        open(container(not_zstd));
        read_entry_name();
      },
      2, kDecode);

  // A size far past the frame: the data runs out.
  Bytes huge;
  put_name(huge, u"a.dll");
  put_u64(huge, 1ull << 40);
  EXPECT_FAILS_WITH(
      {
        open(container(raw_frame(huge)));
        read_entry_name();
        static unsigned char piece[32768];
        for (uint64_t left = read_entry_size(); left > 0; left -= sizeof piece) {
          read_payload_bytes(piece, sizeof piece);
        }
      },
      2, kDecode);
}

}  // namespace
