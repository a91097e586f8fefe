// Writes inputs for the payload fuzzer and its regression corpus.
//
//   make_inputs seeds DIR    valid containers of many shapes: a starting
//                            corpus, generated afresh for every fuzzing run
//   make_inputs golden DIR   the hand-made damaged containers of
//                            tests/reliability/corpus, with EXPECTED; they
//                            are committed, so this only matters when a case
//                            is added
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/container_codec.h"

using namespace fuzzkit;

namespace {

// The directory must exist, as ofstream creates only the file; an existing file is replaced.
// Binary mode keeps newline bytes in the data from being translated on Windows.
void write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_inputs: cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
}

// Repeatable noise from a xorshift generator, the low byte of each step: the same |n| and |seed|
// give the same bytes. The + 1 gives seed 0 a start state of 1, since a zero state would stay
// zero.
std::string filler(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// A stand-in for the application's DLL: only its bytes matter here.
const Record kDll = {u"app.dll", "MZ" + filler(300, 1)};

// Relies on the defaults of compress_frame, level 3 and a content checksum; cases that need a
// broken stream or no checksum build their container themselves.
std::string pack(const std::vector<Record>& records) {
  return container(compress_frame(stream_of(records)));
}

// In split_unit the first record takes 2 + 2 + 8 + 131,059 = 131,071 bytes, so the low byte of 'b'
// is the last of the first buffer and its high byte the first of the second.
void seeds(const std::string& dir) {
  write(dir, "one_entry", pack({kDll}));
  write(dir, "tree", pack({kDll, {u"data\\a.txt", "alpha"}, {u"data\\sub\\b.bin", filler(5000, 2)},
                           {u"empty", ""}, {u"data\\a.txt", "replaced"}}));
  // A name unit split 1 + 1 across two decode buffers of 131,072 bytes.
  write(dir, "split_unit", pack({{u"a", filler(131072 - 2 - 2 - 8 - 1, 3)}, {u"bc", "x"}}));
  // kDll's record is 14 + 2 + 8 + 302 = 326 bytes and this one's name and size take 16, so the
  // data starts at offset 342 and runs on into a second buffer.
  write(dir, "buffer_sized_entry", pack({kDll, {u"big", std::string(131072, 'b')}}));
  // One unit shorter than the names that golden() expects to end in "abnormal".
  write(dir, "longest_name", pack({kDll, {std::u16string(1023, u'n'), "x"}}));
  write(dir, "no_checksum", container(compress_frame(stream_of({kDll, {u"x\\y", "z"}}), 3, false)));
  write(dir, "end_record_only", pack({}));
  write(dir, "many_small", [] {
    std::vector<Record> r = {kDll};
    for (int i = 0; i < 200; ++i) {
      // Names repeat after 130 entries, the least common multiple of 26 and 10, so entry 130 has
      // the name of entry 0. The data grows from 0 to 199 bytes, so the first of these entries is
      // empty.
      std::u16string name = u"d" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"\\f";
      name += static_cast<char16_t>(u'0' + i % 10);
      r.push_back({name, filler(i, i)});
    }
    return pack(r);
  }());
}

// One damaged container with its two outcomes; |name| is both the file name and the first column
// of EXPECTED.
struct Golden {
  const char* name;
  std::string bytes;
  const char* owner;  // as describe() prints it
  const char* child;
};

// The outcomes are typed in by hand and no reader runs here, so a wrong one goes into EXPECTED
// unnoticed.
void golden(const std::string& dir) {
  std::string good_frame = compress_frame(stream_of({kDll, {u"dir\\f", "data"}}));
  std::string checksum_damaged = good_frame;
  // The frame ends in its content checksum, so this flips one bit of the checksum and leaves the
  // compressed data whole.
  checksum_damaged[checksum_damaged.size() - 1] ^= 0x40;
  std::string no_end = compress_frame(record_bytes(kDll) + record_bytes({u"x", "y"}));
  // Magic, a 4-byte little-endian length and that many bytes: le64(4) cut to four bytes is the
  // length of "skip".
  std::string skippable = "\x50\x2a\x4d\x18" + le64(4).substr(0, 4) + "skip";
  // A legacy (v0.7) frame magic in front of otherwise valid frame bytes.
  std::string legacy = "\x27\xb5\x2f\xfd" + good_frame.substr(4);
  std::string cut = good_frame.substr(0, good_frame.size() / 2);

  // The child stops after the first name, so damage past it can still give "ok first". Literals
  // with embedded NULs need an explicit length, or they would end at the first one.
  // size_one_past_the_data states 303 for 302 bytes: the end record's first byte fills the gap,
  // and the single byte left cannot form a name unit. The 306 bytes of the "ok" cases are kDll's
  // 302 plus the 4 of "data".
  const std::vector<Golden> cases = {
      {"empty_payload", "", "header", "header"},
      {"two_bytes", "ZX", "header", "header"},
      {"magic_byte_0", "zXQ" + good_frame + le64(3 + good_frame.size()), "header", "header"},
      {"magic_byte_1", std::string("Z\0Q", 3) + good_frame, "header", "header"},
      {"magic_byte_2", "ZXR" + good_frame, "header", "header"},
      {"magic_only", "ZXQ", "decode", "decode"},
      {"not_a_frame", container("no zstd frame, only text"), "decode", "decode"},
      {"skippable_frame_only", container(skippable), "decode", "decode"},
      {"legacy_frame", container(legacy), "decode", "decode"},
      {"empty_stream", container(compress_frame("")), "decode", "decode"},
      {"frame_cut_in_half", container(cut), "decode", "ok first"},
      {"frame_cut_no_trailer", "ZXQ" + cut, "decode", "ok first"},
      {"checksum_damaged", container(checksum_damaged), "decode", "decode"},
      {"no_end_record", container(no_end), "decode", "ok first"},
      {"stream_ends_in_a_name",
       container(compress_frame(record_bytes(kDll) + std::string("h\0a\0l\0f\0", 8))), "decode",
       "ok first"},
      {"first_name_unterminated", container(compress_frame(std::string("a\0p\0p\0", 6))), "decode",
       "decode"},
      {"stream_ends_in_a_size",
       container(compress_frame(record_bytes(kDll) + std::string("n\0\0\0\x05\0\0", 7))),
       "decode", "ok first"},
      {"size_far_past_the_frame",
       container(compress_frame(record_bytes(kDll) + record_bytes(u"huge", ~0ull, "tail") +
                                end_record())),
       "decode", "ok first"},
      {"size_one_past_the_data",
       container(compress_frame(record_bytes(u"app.dll", kDll.data.size() + 1, kDll.data) +
                                end_record())),
       "decode", "ok first"},
      {"name_of_1024_units",
       container(compress_frame(record_bytes(kDll) + record_bytes({std::u16string(1024, u'n'), "x"}) +
                                end_record())),
       "abnormal", "ok first"},
      {"first_name_of_1024_units",
       container(compress_frame(record_bytes({std::u16string(1024, u'n'), "x"}) + end_record())),
       "abnormal", "abnormal"},
      {"name_of_5000_units_unterminated",
       container(compress_frame(record_bytes(kDll) + std::string(10000, 'q'))),
       "abnormal", "ok first"},
      // Names that would leave the run directory: refused in both roles
      // before anything of them is created.
      {"name_climbs_out",
       container(compress_frame(record_bytes(kDll) + record_bytes({u"..\\..\\up.txt", "x"}) +
                                end_record())),
       "open", "ok first"},
      {"first_name_climbs_out",
       container(compress_frame(record_bytes({u"sub/../../app.dll", "x"}) + end_record())), "open",
       "open"},
      {"name_with_a_drive",
       container(compress_frame(record_bytes(kDll) + record_bytes({u"C:\\evil.dll", "x"}) +
                                end_record())),
       "open", "ok first"},
      // Damage the reader never looks at, or reads past without harm.
      {"trailer_missing", "ZXQ" + good_frame, "ok entries=2 bytes=306", "ok first"},
      {"trailer_damaged", "ZXQ" + good_frame + "\xff\xff\xff\xff\xff\xff\xff\xff",
       "ok entries=2 bytes=306", "ok first"},
      {"garbage_after_the_end_record", container(good_frame + "garbage after the frame"),
       "ok entries=2 bytes=306", "ok first"},
      {"skippable_frame_first", container(skippable + good_frame), "ok entries=2 bytes=306", "ok first"},
      {"end_record_only", container(compress_frame(end_record())), "ok entries=0 bytes=0", "ok none"},
  };
  std::string expected =
      "# Damaged containers and how the payload reader must end on them, in the\n"
      "# owner role and in the child role: <file> <owner outcome> | <child outcome>\n";
  // A line reads, for example, "no_end_record decode | ok first".
  for (const Golden& g : cases) {
    write(dir, g.name, g.bytes);
    expected += std::string(g.name) + " " + g.owner + " | " + g.child + "\n";
  }
  write(dir, "EXPECTED", expected);
}

}  // namespace

// Returns 2 on wrong usage, while a failed write exits with 1 from inside write().
int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "seeds") != 0 && std::strcmp(argv[1], "golden") != 0)) {
    std::fprintf(stderr, "usage: make_inputs seeds|golden DIR\n");
    return 2;
  }
  if (std::strcmp(argv[1], "seeds") == 0) seeds(argv[2]);
  else golden(argv[2]);
  return 0;
}
