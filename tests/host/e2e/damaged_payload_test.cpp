// Damaged payloads, embedded unchanged with --raw-payload: each fails with
// its message and exit code, and none hangs.
#include <functional>

#include "harness.h"

namespace e2e {
namespace {

const char kNoHeader[] = "Error, couldn't find attached data header.";
const char kCannotDecode[] = "Error, couldn't decode attached data.";

// Reads the DLL afresh on each call and throws if it is missing, so call it only while a test is
// running.
std::string ProbeBytes() { return ReadFile(AppPath("probe.dll")); }

// An undamaged stream of three entries, used where the damage lies in the container or the frame
// and not in the records. The fixed seed gives the same bytes on each call.
std::string GoodStream() {
  return RecordStream({{"probe.dll", ProbeBytes()},
                       {"data/a.bin", SeededBytes(3, 200000)},
                       {"data/b.txt", "bee"}});
}

// Changes one byte of an otherwise good container. Indexes 0 to 2 cover "ZXQ", and |value| must
// differ from the byte it replaces or the payload stays good.
std::string WithMagicByte(size_t index, char value) {
  std::string c = Container(CompressFrame(GoodStream()));
  c[index] = value;
  return c;
}

// The frame cut to |keep| bytes, with or without a trailer after it.
std::string CutFrame(double fraction, bool trailer) {
  std::string frame = CompressFrame(GoodStream());
  size_t keep = static_cast<size_t>(frame.size() * fraction);
  if (fraction >= 1.0) keep = frame.size() - 1;
  frame.resize(keep);
  // Container() would add the trailer, so the other branch puts the magic in front by hand.
  return trailer ? Container(frame) : "ZXQ" + frame;
}

std::u16string Units(size_t n, char16_t unit) { return std::u16string(n, unit); }

struct DamageCase {
  const char* name;
  // A function, not a string, so that the payload is built inside the running test. Built with the
  // table, a missing probe.dll would throw during static initialisation, before any test could
  // report it.
  std::function<std::string()> container;
  std::string out;     // message line on standard output; empty for none
  uint32_t exit_code;
  bool leaves_run_directory;  // the owner had begun unpacking
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// LauncherTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DamagedPayloadTest : public LauncherTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPayloadTest, FailsWithItsMessageAndCode) {
  const DamageCase& c = GetParam();
  fs::path exe = PackRaw(c.container());
  RunOptions options;
  options.timeout = std::chrono::milliseconds(30000);
  RunResult r = RunToEnd(exe, options);
  // Fatal, because a run that timed out has no exit code to compare.
  ASSERT_FALSE(r.timed_out) << "the launcher hung on a damaged payload";
  EXPECT_EQ(r.exit_code, c.exit_code) << r;
  if (c.out.empty()) {
    EXPECT_EQ(r.out, "") << r;
  } else {
    // Compares the whole output, so an extra line fails too; either line ending will do.
    EXPECT_TRUE(r.out == c.out + "\n" || r.out == c.out + "\r\n") << r;
  }
  EXPECT_EQ(r.err, "") << r;
  EXPECT_EQ(r.leftover, 0u) << "no child may be started from a damaged payload";
  // The temp folder is new for each test, so the count belongs to this run alone.
  EXPECT_EQ(RunDirectories().size(), c.leaves_run_directory ? 1u : 0u);
}

// Three outcomes are expected: wrong magic gives kNoHeader and no run directory; damage behind the
// magic gives kCannotDecode and leaves the directory; an overlong name gives no message, an
// abnormal exit and a directory.
const DamageCase kDamage[] = {
    {"magic_byte_0", [] { return WithMagicByte(0, 'z'); }, kNoHeader, 2, false},
    {"magic_byte_1", [] { return WithMagicByte(1, 'x'); }, kNoHeader, 2, false},
    {"magic_byte_2", [] { return WithMagicByte(2, 'R'); }, kNoHeader, 2, false},
    {"magic_byte_2_zero", [] { return WithMagicByte(2, '\0'); }, kNoHeader, 2, false},
    {"magic_only", [] { return std::string("ZXQ"); }, kCannotDecode, 2, true},
    {"not_a_frame", [] { return Container("this is no zstd frame at all, just text"); },
     kCannotDecode, 2, true},
    {"empty_stream", [] { return Container(CompressFrame("")); }, kCannotDecode, 2, true},
    {"frame_cut_at_a_quarter", [] { return CutFrame(0.25, true); }, kCannotDecode, 2, true},
    {"frame_cut_at_half_no_trailer", [] { return CutFrame(0.5, false); }, kCannotDecode, 2, true},
    {"frame_cut_by_one_byte", [] { return CutFrame(1.0, true); }, kCannotDecode, 2, true},
    {"frame_cut_by_one_byte_no_trailer", [] { return CutFrame(1.0, false); }, kCannotDecode, 2,
     true},
    {"no_end_record",
     [] {
       // Both records are whole and the frame is valid; ending on a record boundary without the
       // end record still counts as damage.
       return Container(CompressFrame(Record({"probe.dll", ProbeBytes()}) + Record({"x", "y"})));
     },
     kCannotDecode, 2, true},
    {"stream_ends_inside_a_name",
     [] {
       return Container(CompressFrame(Record({"probe.dll", ProbeBytes()}) +
                                      RawNameUnits(u"half")));
     },
     kCannotDecode, 2, true},
    {"stream_ends_inside_a_size",
     [] {
       return Container(CompressFrame(Record({"probe.dll", ProbeBytes()}) + RawNameUnits(u"n") +
                                      EndRecord() + "\x05\x00\x00"));
     },
     kCannotDecode, 2, true},
    {"data_shorter_than_its_size",
     [] {
       // The record promises 100 bytes for "big", but cutting 40 leaves 60.
       std::string r = Record({"probe.dll", ProbeBytes()}) + Record({"big", std::string(100, 'b')});
       r.resize(r.size() - 40);
       return Container(CompressFrame(r));
     },
     kCannotDecode, 2, true},
    {"garbage_after_the_frame_instead_of_records",
     [] {
       return Container(CompressFrame(Record({"probe.dll", ProbeBytes()})) + "garbage garbage");
     },
     kCannotDecode, 2, true},
    // A name needs its zero unit within 1,024 units; without it the process
    // ends by abnormal termination, silently.
    {"no_terminator_within_1024_units",
     [] { return Container(CompressFrame(RawNameUnits(Units(1100, u'n')))); }, "",
     kAbnormalTermination, true},
    {"name_of_1024_units_then_terminator",
     [] { return Container(CompressFrame(RawNameUnits(Units(1024, u'n')) + EndRecord())); }, "",
     kAbnormalTermination, true},
    {"second_name_of_5000_units",
     [] {
       // The first record is good, so this shows that the limit holds for later names too. The
       // terminator comes only after 5,000 units.
       return Container(CompressFrame(Record({"probe.dll", ProbeBytes()}) +
                                      RawNameUnits(Units(5000, u'q')) + EndRecord()));
     },
     "", kAbnormalTermination, true},
};

// GoogleTest needs unique suffixes of letters, digits and underscores here, so the case names must
// keep to that.
INSTANTIATE_TEST_SUITE_P(Payloads, DamagedPayloadTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// What was written before the damage stays on disk: the failure paths never
// remove the run directory.
TEST_F(LauncherTest, EntriesBeforeTheDamageStayOnDisk) {
  std::string probe = ProbeBytes();
  std::string good = Record({"probe.dll", probe}) + Record({"kept/one", "1"});
  fs::path exe = PackRaw(Container(CompressFrame(good + RawNameUnits(u"lost"))));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  std::vector<fs::path> dirs = RunDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  Snapshot got = TakeSnapshot(dirs[0]);
  Snapshot want = ExpectedSnapshot({{"probe.dll", probe}, {"kept/one", "1"}});
  EXPECT_EQ(got.directories, want.directories) << Describe(got);
  // A plain comparison, since EXPECT_EQ would print the contents of the files.
  EXPECT_TRUE(got.files == want.files) << Describe(got);
}

}  // namespace
}  // namespace e2e
