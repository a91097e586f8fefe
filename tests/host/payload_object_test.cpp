// The payload object and the container inside it, read back field by field
// the way the linker and the packer's own list command read them.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>

#include "packer/coff_object.h"
#include "packer/container.h"
#include "test_support.h"

namespace zorvan {
namespace {

uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct Symbol {
  std::string name;
  uint32_t value;
  uint16_t section;
  uint8_t storage_class;
};

std::vector<Symbol> symbols_of(const std::string& object) {
  const size_t table = le(object, 8, 4);
  const size_t count = le(object, 12, 4);
  const size_t strings = table + 18 * count;
  std::vector<Symbol> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = table + 18 * i;
    Symbol s;
    if (le(object, at, 4) == 0) {
      s.name = object.c_str() + strings + le(object, at + 4, 4);
    } else {
      s.name = object.substr(at, 8).c_str();
    }
    s.value = static_cast<uint32_t>(le(object, at + 8, 4));
    s.section = static_cast<uint16_t>(le(object, at + 12, 2));
    s.storage_class = static_cast<uint8_t>(object[at + 16]);
    out.push_back(s);
  }
  return out;
}

TEST(PayloadObject, LayoutForEveryPaddingCase) {
  zorvan_test::TempFolder folder;
  // Container lengths that leave each possible remainder before the length
  // field, including one where the 3 zero bytes end exactly at a multiple of 8.
  for (size_t length = 0; length <= 16; ++length) {
    SCOPED_TRACE("container length " + std::to_string(length));
    std::string container;
    for (size_t i = 0; i < length; ++i) container.push_back(static_cast<char>(0xA0 + i));
    const std::string path = folder / ("p" + std::to_string(length) + ".o");
    {
      PayloadObjectWriter writer(path);
      writer.append(container.data(), container.size() / 2);
      writer.append(container.data() + container.size() / 2, container.size() - container.size() / 2);
      writer.finish();
    }
    const std::string object = zorvan_test::read_file(path);

    EXPECT_EQ(le(object, 0, 2), 0x8664u);  // machine
    EXPECT_EQ(le(object, 2, 2), 1u);       // one section
    EXPECT_EQ(le(object, 4, 4), 0u);       // no time stamp
    EXPECT_EQ(le(object, 16, 2), 0u);      // no optional header
    EXPECT_EQ(object.substr(20, 8), std::string(".rdata\0\0", 8));
    EXPECT_EQ(le(object, 20 + 36, 4), 0x40500040u);  // initialized data, align 16, read
    const size_t raw_size = le(object, 20 + 16, 4);
    const size_t raw_at = le(object, 20 + 20, 4);
    EXPECT_EQ(le(object, 20 + 32, 2), 0u);  // no relocations

    const size_t length_at = (length + 3 + 7) / 8 * 8;
    ASSERT_EQ(raw_size, length_at + 8);
    EXPECT_EQ(object.substr(raw_at, length), container);
    EXPECT_EQ(object.substr(raw_at + length, length_at - length), std::string(length_at - length, '\0'));
    EXPECT_GE(length_at - length, 3u);
    EXPECT_EQ(le(object, raw_at + length_at, 8), length);

    const auto symbols = symbols_of(object);
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0].name, "zorvan_payload");
    EXPECT_EQ(symbols[0].value, 0u);
    EXPECT_EQ(symbols[1].name, "zorvan_payload_length");
    EXPECT_EQ(symbols[1].value, length_at);
    for (const auto& s : symbols) {
      EXPECT_EQ(s.section, 1u);
      EXPECT_EQ(s.storage_class, 2u);  // external
    }
  }
}

std::string container_around(const std::string& frame) {
  return std::string(container_magic, 3) + frame + container_trailer(frame.size());
}

// A real frame of 5 bytes of content, made with the library.
std::string small_frame() {
  std::string out(64, '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), "hello", 5, 1));
  return out;
}

TEST(Container, IsFoundAndCheckedAgainstItsTrailer) {
  const std::string frame = small_frame();
  // Followed by section padding, as in an image.
  const std::string good = container_around(frame) + std::string(100, '\0');
  ContainerView view;
  ASSERT_FALSE(locate_container(reinterpret_cast<const unsigned char*>(good.data()), good.size(), view));
  EXPECT_EQ(view.frame_bytes, frame.size());
  EXPECT_EQ(std::memcmp(view.frame, frame.data(), frame.size()), 0);

  struct Case {
    const char* what;
    std::string bytes;
  } damaged[] = {
      {"wrong magic", "ZXR" + frame + container_trailer(frame.size())},
      {"trailer off by one", std::string("ZXQ") + frame + container_trailer(frame.size() + 1)},
      {"no trailer", std::string("ZXQ") + frame + "\x01\x02"},
      {"frame cut", std::string("ZXQ") + frame.substr(0, frame.size() - 2)},
      {"too short for the magic", "ZX"},
  };
  for (const auto& c : damaged) {
    ContainerView v;
    EXPECT_TRUE(locate_container(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), v))
        << c.what;
  }
}

}  // namespace
}  // namespace zorvan
