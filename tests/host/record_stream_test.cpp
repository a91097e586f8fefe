#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "packer/name_rules.h"
#include "packer/pack_error.h"
#include "packer/record_reader.h"
#include "packer/record_stream.h"

namespace zorvan {
namespace {

// A RecordReader over bytes in memory; running out of them is an error, as
// a frame that ends early is.
struct MemoryStream {
  std::string bytes;
  size_t pos = 0;
  RecordReader reader() {
    return RecordReader([this](char* dst, size_t n) {
      if (bytes.size() - pos < n) throw bad_input("stream ends early");
      std::memcpy(dst, bytes.data() + pos, n);
      pos += n;
    });
  }
};

TEST(RecordStream, HeaderBytesAreNameZeroUnitAndLittleEndianSize) {
  const std::string header = record_header(u"a\\\u00e9", 0x0102030405060708ull);
  const std::string expected("a\0\\\0\xe9\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01", 16);
  EXPECT_EQ(header, expected);
  EXPECT_EQ(record_bytes(u"a\\\u00e9", 5), 16u + 5u);
  EXPECT_EQ(end_record(), std::string(2, '\0'));
}

TEST(RecordStream, ReaderReturnsWhatTheWriterWrote) {
  const std::u16string long_name(max_name_units, u'n');
  const struct {
    std::u16string name;
    std::string data;
  } entries[] = {{u"app.dll", "MZ..."}, {u"empty", ""}, {u"sub\\\U0001F600.bin", std::string(300, '\0')},
                 {long_name, "x"}};
  MemoryStream stream;
  for (const auto& e : entries) stream.bytes += record_header(e.name, e.data.size()) + e.data;
  stream.bytes += end_record();

  RecordReader reader = stream.reader();
  std::u16string name;
  uint64_t size;
  for (const auto& e : entries) {
    ASSERT_TRUE(reader.next(name, size));
    EXPECT_EQ(name, e.name);
    ASSERT_EQ(size, e.data.size());
    std::string data(size, '?');
    reader.read_data(data.data(), data.size());
    EXPECT_EQ(data, e.data);
  }
  EXPECT_FALSE(reader.next(name, size));
  EXPECT_EQ(stream.pos, stream.bytes.size()) << "nothing is read after the end record";
}

TEST(RecordStream, ReaderRefusesWhatTheLauncherRefuses) {
  // A name without its zero unit within 1,023 units.
  MemoryStream overlong;
  overlong.bytes = record_header(std::u16string(max_name_units + 1, u'n'), 0) + end_record();
  RecordReader overlong_reader = overlong.reader();
  std::u16string name;
  uint64_t size;
  EXPECT_THROW(overlong_reader.next(name, size), PackError);

  // A stream that stops after an entry, without its end record.
  MemoryStream unended;
  unended.bytes = record_header(u"a", 1) + "x";
  RecordReader unended_reader = unended.reader();
  ASSERT_TRUE(unended_reader.next(name, size));
  unended_reader.skip_data(size);
  EXPECT_THROW(unended_reader.next(name, size), PackError);
}

}  // namespace
}  // namespace zorvan
