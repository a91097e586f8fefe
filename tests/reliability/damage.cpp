#include "damage.h"

#include <zstd.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "fuzz/container_codec.h"

namespace reliability {

using fuzzkit::Record;

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::success: return "success";
    case Outcome::header: return "header";
    case Outcome::memory: return "memory";
    case Outcome::decode: return "decode";
    case Outcome::open_failed: return "open_failed";
    case Outcome::write_failed: return "write_failed";
    case Outcome::load_failed: return "load_failed";
    case Outcome::no_entry_point: return "no_entry_point";
    case Outcome::no_application: return "no_application";
    case Outcome::abnormal: return "abnormal";
    case Outcome::child_start_failed: return "child_start_failed";
    case Outcome::timeout: return "timeout";
    case Outcome::unexpected: return "unexpected";
  }
  return "?";
}

namespace {

std::string without_cr(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// One line, ending in a line feed.
bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

}  // namespace

Outcome classify(uint32_t code, const std::string& raw_out, const std::string& raw_err) {
  std::string out = without_cr(raw_out), err = without_cr(raw_err);
  if (code == 0 && out.empty() && err.empty()) return Outcome::success;
  if (code == 3 && out.empty() && err.empty()) return Outcome::abnormal;
  if (code != 2) return Outcome::unexpected;
  if (err.empty()) {
    if (out == "Error, couldn't find attached data header.\n") return Outcome::header;
    if (out == "Error, couldn't allocate memory.\n") return Outcome::memory;
    if (out == "Error, couldn't decode attached data.\n") return Outcome::decode;
    if (out == "Error, DLL entry point not found.\n") return Outcome::no_entry_point;
    if (out == "Error, the attached data holds no application to run.\n") {
      return Outcome::no_application;
    }
    return Outcome::unexpected;
  }
  if (!out.empty() || !one_line(err)) return Outcome::unexpected;
  const std::string open_tail = "' for writing.\n";
  if (starts_with(err, "Error, failed to open '") && err.size() > 23 + open_tail.size() &&
      err.compare(err.size() - open_tail.size(), open_tail.size(), open_tail) == 0) {
    return Outcome::open_failed;
  }
  if (starts_with(err, "Error, couldn't unpack file to target path. ([Error ")) {
    return Outcome::write_failed;
  }
  if (starts_with(err, "Error, load DLL. ([Error ")) return Outcome::load_failed;
  if (starts_with(err, "Error, couldn't launch child ([Error ")) return Outcome::child_start_failed;
  return Outcome::unexpected;
}

const std::set<Outcome>& any_failure_or_success() {
  static const std::set<Outcome> all = {
      Outcome::success,      Outcome::header,       Outcome::memory,
      Outcome::decode,       Outcome::open_failed,  Outcome::write_failed,
      Outcome::load_failed,  Outcome::no_entry_point, Outcome::no_application,
      Outcome::abnormal};
  return all;
}

namespace {

using Rng = std::mt19937_64;

size_t below(Rng& rng, size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

struct Base {
  std::string container, frame, stream;
  std::vector<Record> records;
};

Base take_apart(const std::string& container) {
  Base b;
  b.container = container;
  auto frame = fuzzkit::frame_of(container);
  if (!frame) throw std::runtime_error("the base is no container");
  b.frame = *frame;
  auto stream = fuzzkit::decompress_frame(b.frame);
  if (!stream) throw std::runtime_error("the base's frame does not decode");
  b.stream = *stream;
  auto records = fuzzkit::parse_stream(b.stream);
  if (!records || records->size() < 2) throw std::runtime_error("the base needs two or more entries");
  b.records = *records;
  return b;
}

std::string pack(const std::string& stream) {
  return fuzzkit::container(fuzzkit::compress_frame(stream));
}

std::string records_bytes(const std::vector<Record>& records, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += fuzzkit::record_bytes(records[i]);
  return s;
}

// Offset in the stream where record |k| starts.
size_t record_offset(const Base& b, size_t k) { return records_bytes(b.records, 0, k).size(); }

const std::set<Outcome> kDecode = {Outcome::decode};
const std::set<Outcome> kHeader = {Outcome::header};
const std::set<Outcome> kSuccess = {Outcome::success};
const std::set<Outcome> kAbnormal = {Outcome::abnormal};
const std::set<Outcome> kLoad = {Outcome::load_failed};

using Maker = std::function<Variant(const Base&, Rng&)>;

Variant bit_flip(const Base& b, Rng& rng) {
  std::string c = b.container;
  size_t flips = 1 + below(rng, 3);
  std::string where;
  bool magic = false, frame = false;
  for (size_t i = 0; i < flips; ++i) {
    size_t at = below(rng, c.size());
    int bit = static_cast<int>(below(rng, 8));
    c[at] = static_cast<char>(c[at] ^ (1 << bit));
    where += (where.empty() ? "" : ",") + std::to_string(at) + ":" + std::to_string(bit);
    if (at < 3) magic = true;
    else if (at < c.size() - 8) frame = true;
  }
  std::set<Outcome> allowed = any_failure_or_success();
  if (c == b.container) allowed = kSuccess;  // two flips of one bit
  else if (magic) allowed = kHeader;
  else if (!frame) allowed = kSuccess;  // only the trailer, which is never read
  return {"bit_flip", "byte:bit " + where, c, allowed};
}

Variant truncate(const Base& b, Rng& rng) {
  size_t keep = below(rng, b.container.size());
  std::string c = b.container.substr(0, keep);
  size_t frame_end = 3 + b.frame.size();
  std::set<Outcome> allowed;
  if (keep < 3) allowed = kHeader;
  else if (keep >= frame_end) allowed = kSuccess;  // a cut trailer
  // A cut inside the frame's closing checksum leaves every record readable:
  // the reader stops after the end record and never asks for the checksum.
  else if (keep >= frame_end - 4) allowed = {Outcome::decode, Outcome::success};
  else allowed = kDecode;
  return {"truncate", "kept " + std::to_string(keep) + " of " + std::to_string(b.container.size()), c,
          allowed};
}

Variant wrong_magic(const Base& b, Rng& rng) {
  std::string c = b.container;
  size_t at = below(rng, 3);
  char old = c[at];
  do c[at] = static_cast<char>(rng()); while (c[at] == old);
  return {"wrong_magic", "byte " + std::to_string(at), c, kHeader};
}

Variant no_trailer(const Base& b, Rng&) {
  return {"no_trailer", "", "ZXQ" + b.frame, kSuccess};
}

Variant end_record_missing(const Base& b, Rng&) {
  return {"end_record_missing", "", pack(b.stream.substr(0, b.stream.size() - 2)), kDecode};
}

// The stream ends inside a name: its terminator is never reached.
Variant name_without_terminator(const Base& b, Rng& rng) {
  size_t k = below(rng, b.records.size());
  size_t units = 1 + below(rng, b.records[k].name.size());
  std::string s = records_bytes(b.records, 0, k) +
                  fuzzkit::record_bytes(b.records[k]).substr(0, 2 * units);
  return {"name_without_terminator", "record " + std::to_string(k) + ", " + std::to_string(units) + " units",
          pack(s), kDecode};
}

// A name that runs past the reader's 1,024 units before any terminator.
Variant name_overflow(const Base& b, Rng& rng) {
  size_t k = below(rng, b.records.size());
  size_t units = 1024 + below(rng, 3000);
  std::u16string name(units, u'n');
  for (auto& u : name) u = static_cast<char16_t>(u'a' + below(rng, 26));
  bool terminated = rng() % 2 == 0;
  std::string s = records_bytes(b.records, 0, k);
  if (terminated) s += fuzzkit::record_bytes(name, 1, "x") + fuzzkit::end_record();
  else s += fuzzkit::record_bytes(name, 0, "").substr(0, 2 * units);
  return {"name_overflow", "record " + std::to_string(k) + ", " + std::to_string(units) + " units" +
                               (terminated ? ", terminated" : ""),
          pack(s), kAbnormal};
}

// The longest name that fits: it must be unpacked, or refused by the
// system as a path it cannot open.
Variant longest_name(const Base& b, Rng& rng) {
  std::vector<Record> r = b.records;
  std::u16string name;
  while (name.size() < 1023) {
    name += static_cast<char16_t>(u'a' + below(rng, 26));
    if (name.size() % 100 == 99 && name.size() < 1022) name += u'\\';
  }
  r.push_back({name.substr(0, 1023), "long"});
  return {"longest_name", "", pack(fuzzkit::stream_of(r)),
          {Outcome::success, Outcome::open_failed}};
}

Variant size_past_frame(const Base& b, Rng& rng) {
  size_t k = below(rng, b.records.size());
  size_t offset = record_offset(b, k) + 2 * (b.records[k].name.size() + 1);
  uint64_t left = b.stream.size() - offset - 8;
  uint64_t size;
  switch (below(rng, 3)) {
    case 0: size = left + 1; break;
    case 1: size = ~0ull - below(rng, 1000); break;
    default: size = left + 1 + (rng() >> below(rng, 64)); break;
  }
  std::string s = b.stream;
  s.replace(offset, 8, fuzzkit::le64(size));
  return {"size_past_frame", "record " + std::to_string(k) + " size " + std::to_string(size), pack(s),
          kDecode};
}

Variant frame_of_another_kind(const Base& b, Rng& rng) {
  const std::string skippable = std::string("\x50\x2a\x4d\x18", 4) + fuzzkit::le64(8).substr(0, 4) +
                                "skipped!";
  switch (below(rng, 8)) {
    case 0:
      return {"other_frame", "skippable frame alone", fuzzkit::container(skippable), kDecode};
    case 1:
      return {"other_frame", "legacy v0.7 magic",
              fuzzkit::container(std::string("\x27\xb5\x2f\xfd", 4) + b.frame.substr(4)), kDecode};
    case 2: {
      std::string garbage(16 + below(rng, 2000), '\0');
      for (char& c : garbage) c = static_cast<char>(rng());
      garbage[0] = 'G';  // never a frame magic
      return {"other_frame", "garbage of " + std::to_string(garbage.size()), fuzzkit::container(garbage),
              kDecode};
    }
    case 3:
      return {"other_frame", "magic alone", "ZXQ", kDecode};
    case 4:
      return {"other_frame", "skippable frame first", fuzzkit::container(skippable + b.frame), kSuccess};
    case 5: {
      // The records split over two frames: the decoder goes on into the second.
      size_t cut = 1 + below(rng, b.stream.size() - 1);
      return {"other_frame", "stream split in two frames at " + std::to_string(cut),
              fuzzkit::container(fuzzkit::compress_frame(b.stream.substr(0, cut)) +
                                 fuzzkit::compress_frame(b.stream.substr(cut))),
              kSuccess};
    }
    case 6: {
      // A window above the decoder's limit of 2^27 bytes.
      ZSTD_CCtx* cctx = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
      std::string f(ZSTD_compressBound(b.stream.size()), '\0');
      size_t n = ZSTD_compress2(cctx, f.data(), f.size(), b.stream.data(), b.stream.size());
      ZSTD_freeCCtx(cctx);
      if (ZSTD_isError(n)) throw std::runtime_error("compression failed");
      f.resize(n);
      f[5] = static_cast<char>(0xF8);  // window descriptor: exponent 31, 2^41 bytes
      return {"other_frame", "window of 2^41 bytes", fuzzkit::container(f), kDecode};
    }
    default:
      return {"other_frame", "empty payload", "", kHeader};
  }
}

// Damage inside the record stream under a valid frame: the decoder is
// satisfied and the record loop gets the damaged bytes.
Variant stream_bit_flip(const Base& b, Rng& rng) {
  std::string s = b.stream;
  size_t flips = 1 + below(rng, 4);
  std::string where;
  for (size_t i = 0; i < flips; ++i) {
    // Mostly in the names and size fields, where the loop makes decisions.
    size_t k = below(rng, b.records.size());
    size_t start = record_offset(b, k);
    size_t header = 2 * (b.records[k].name.size() + 1) + 8;
    size_t at = rng() % 4 == 0 ? below(rng, s.size()) : start + below(rng, header);
    int bit = static_cast<int>(below(rng, 8));
    s[at] = static_cast<char>(s[at] ^ (1 << bit));
    where += (where.empty() ? "" : ",") + std::to_string(at) + ":" + std::to_string(bit);
  }
  return {"stream_bit_flip", "stream byte:bit " + where, pack(s), any_failure_or_success()};
}

Variant first_entry_damaged(const Base& b, Rng& rng) {
  std::vector<Record> r = b.records;
  switch (below(rng, 3)) {
    case 0:
      r[0].data.clear();
      return {"first_entry", "empty", pack(fuzzkit::stream_of(r)), kLoad};
    case 1:
      r[0].data = "this is text, not a DLL";
      return {"first_entry", "text", pack(fuzzkit::stream_of(r)), kLoad};
    default:
      r[0].data.resize(r[0].data.size() / 2);
      return {"first_entry", "cut in half", pack(fuzzkit::stream_of(r)), kLoad};
  }
}

Variant no_entries(const Base&, Rng&) {
  return {"no_entries", "end record alone", pack(fuzzkit::end_record()), {Outcome::no_application}};
}

Variant odd_names(const Base& b, Rng& rng) {
  static const std::u16string kNames[] = {
      u"a:b",      u"con",   u"nul.txt", u"x*y",  u"q?",  u"trailing.", u"trailing ",
      u"\\lead",   u"a\\\\b", u"a/b",    u"<>",   u"|",   u"\x01\x02",  u"\xD800",
  };
  std::vector<Record> r = b.records;
  size_t i = below(rng, std::size(kNames));
  r.push_back({kNames[i], "odd"});
  return {"odd_name", "name " + std::to_string(i), pack(fuzzkit::stream_of(r)),
          {Outcome::success, Outcome::open_failed, Outcome::write_failed}};
}

}  // namespace

std::vector<Variant> escape_variants(const std::string& base) {
  Base b = take_apart(base);
  // Names that climb one, two or three levels: into TEMP, the run's own
  // folder, the folder of all runs. Checked for there.
  const std::u16string kNames[] = {
      u"..\\up1.txt", u"..\\..\\up2.txt", u"..\\..\\..\\up3.txt", u"sub\\..\\..\\up1b.txt",
      u"../up1c.txt", u"sub/../../up1d.txt",
  };
  std::vector<Variant> out;
  for (const auto& name : kNames) {
    std::vector<Record> r = b.records;
    r.push_back({name, "escaped"});
    std::string printable(name.begin(), name.end());
    // Refused with the open-failure message before anything of it is made.
    out.push_back({"escape", printable, pack(fuzzkit::stream_of(r)), {Outcome::open_failed}});
  }
  return out;
}

std::vector<Variant> make_variants(const std::string& base, uint64_t seed, size_t count) {
  Base b = take_apart(base);
  Rng rng(seed);
  // Weights: the random kinds carry most of the runs, the structural ones
  // fewer, and the fixed ones (no_trailer, no_entries) a handful.
  const std::vector<std::pair<int, Maker>> kinds = {
      {30, bit_flip},          {12, truncate},           {4, wrong_magic},
      {1, no_trailer},         {3, end_record_missing},  {5, name_without_terminator},
      {4, name_overflow},      {6, size_past_frame},
      {8, frame_of_another_kind}, {20, stream_bit_flip}, {3, first_entry_damaged},
      {1, no_entries},         {2, longest_name},        {4, odd_names},
  };
  int total = 0;
  for (const auto& k : kinds) total += k.first;
  std::vector<Variant> out;
  while (out.size() < count) {
    int pick = static_cast<int>(below(rng, total));
    for (const auto& [weight, make] : kinds) {
      if (pick < weight) {
        out.push_back(make(b, rng));
        break;
      }
      pick -= weight;
    }
  }
  return out;
}

}  // namespace reliability
