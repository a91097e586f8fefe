// Unpacking: every archive entry lands in the run directory byte for byte,
// with the directories its name implies and nothing else.
//
// The packaged application is probe.dll, held at its start (--ready /
// --release) so the run directory can be inspected while it exists; the
// owner removes it once the application has ended.
#include <functional>
#include <regex>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

Entry ProbeEntry(const std::string& name = "probe.dll") {
  return {name, ReadFile(AppPath("probe.dll"))};
}

// Reports which names differ and, for a file whose content differs, where.
void ExpectSameTree(const Snapshot& got, const Snapshot& want) {
  EXPECT_EQ(got.directories, want.directories) << "got:\n" << Describe(got) << "want:\n"
                                                << Describe(want);
  for (const auto& [name, data] : want.files) {
    auto it = got.files.find(name);
    if (it == got.files.end()) {
      ADD_FAILURE() << "missing file " << name;
      continue;
    }
    if (it->second != data) {
      size_t at = 0;
      while (at < data.size() && at < it->second.size() && data[at] == it->second[at]) ++at;
      ADD_FAILURE() << name << ": " << it->second.size() << " bytes, want " << data.size()
                    << "; first difference at offset " << at;
    }
  }
  for (const auto& [name, data] : got.files) {
    if (!want.files.count(name)) ADD_FAILURE() << "unexpected file " << name;
  }
}

class UnpackTest : public LauncherTest {
 protected:
  // Runs |exe| held at the application's start, checks the run directory
  // against |want| and lets the application end.
  void ExpectUnpacked(const fs::path& exe, const Snapshot& want) {
    RunOptions options;
    options.args = {"--ready=" + WindowsPath(work_ / "ready"),
                    "--release=" + WindowsPath(work_ / "release")};
    auto run = Start(exe, options);
    if (!run->WaitForFile(work_ / "ready", 120s)) {
      FAIL() << "the application never started: " << run->Finish();
    }
    std::vector<fs::path> dirs = RunDirectories();
    ASSERT_EQ(dirs.size(), 1u);
    ExpectSameTree(TakeSnapshot(dirs[0]), want);
    WriteFile(work_ / "release", "");
    RunResult r = run->Finish();
    EXPECT_EQ(r.exit_code, 0u) << r;
    EXPECT_EQ(r.err, "") << r;
  }
};

// ---------------------------------------------------------------------------
// Trees packed with the packer.

struct TreeCase {
  const char* name;
  std::function<std::vector<Entry>()> entries;
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

std::vector<Entry> Sizes() {
  // Around the unpacker's 32,768-byte pieces and the reader's 131,072-byte
  // decode buffer.
  std::vector<Entry> e;
  for (size_t size : {0, 1, 32767, 32768, 32769, 65536, 131071, 131072, 131073, 300001}) {
    e.push_back({"size_" + std::to_string(size), SeededBytes(size, size)});
  }
  return e;
}

std::vector<Entry> ManyDirectories() {
  // More directories than the unpacker remembers (1,024): the later ones
  // must still be created.
  std::vector<Entry> e;
  for (int i = 0; i < 1100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04d/f", i);
    e.push_back({name, std::to_string(i)});
  }
  e.push_back({"d0007/second", "again"});
  return e;
}

std::vector<Entry> Deep() {
  std::string path;
  for (int i = 0; i < 60; ++i) path += "level" + std::to_string(i) + "/";
  return {{path + "bottom.txt", "deep"}, {path.substr(0, 42) + "middle", "m"}};
}

const TreeCase kTrees[] = {
    {"flat", [] { return std::vector<Entry>{{"a.txt", "hello\n"}, {"b.bin", "\x01"}}; }},
    {"nested",
     [] {
       return std::vector<Entry>{{"a/b/c/d/deep.txt", "four levels"},
                                 {"a/x.txt", "x"},
                                 {"a/b/sibling", "s"},
                                 {"z/y/w/v.bin", SeededBytes(1, 5000)}};
     }},
    {"empty_files",
     [] {
       return std::vector<Entry>{{"empty", ""}, {"e/m/p/t/y", ""}, {"e/full", "f"}};
     }},
    {"sizes", Sizes},
    {"large",
     [] {
       return std::vector<Entry>{{"random.bin", SeededBytes(7, 24 * 1024 * 1024 + 7)},
                                 {"data/repetitive.bin", std::string(48 * 1024 * 1024, 'r')}};
     }},
    {"unicode_names",
     [] {
       return std::vector<Entry>{{"\u00fcn\u00efc\u00f6d\u00e9/\u65e5\u672c\u8a9e.txt", "ja"},
                                 {"emoji \U0001F600/x.bin", "astral"},
                                 {"spaces in name/with.several.dots", "d"},
                                 {"\u0416\u0436/\u00df", "cyrillic"}};
     }},
    {"many_directories", ManyDirectories},
    {"deep", Deep},
    {"many_files",
     [] {
       std::vector<Entry> e;
       for (int i = 0; i < 3000; ++i) {
         e.push_back({"dir" + std::to_string(i % 3) + "/file" + std::to_string(i),
                      SeededBytes(i, i % 97)});
       }
       return e;
     }},
};

class PackedTreeTest : public UnpackTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(PackedTreeTest, UnpacksEveryFileByteForByte) {
  std::vector<Entry> entries = GetParam().entries();
  fs::path exe = PackTree(entries);
  entries.push_back(ProbeEntry());
  ExpectUnpacked(exe, ExpectedSnapshot(entries));
}

INSTANTIATE_TEST_SUITE_P(Trees, PackedTreeTest, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Record streams the packer would not write, built here.

TEST_F(UnpackTest, LaterEntryOfTheSameNameReplacesTheEarlierOne) {
  std::vector<Entry> entries = {ProbeEntry(), {"dup.txt", "the first, longer content"},
                                {"d/dup", "one"}, {"dup.txt", "second"}, {"d/dup", ""}};
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(entries))));
  ExpectUnpacked(exe, ExpectedSnapshot({ProbeEntry(), {"dup.txt", "second"}, {"d/dup", ""}}));
}

TEST_F(UnpackTest, DirectoriesDifferingOnlyInCaseAreOneDirectory) {
  // Windows names are case-insensitive: "dir" is the "Dir" already made.
  std::vector<Entry> entries = {ProbeEntry(), {"Dir/a", "1"}, {"dir/b", "2"},
                                {"DIR/sub/c", "3"}, {"dIR/SUB/d", "4"}};
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(entries))));
  ExpectUnpacked(exe, ExpectedSnapshot({ProbeEntry(), {"Dir/a", "1"}, {"Dir/b", "2"},
                                        {"Dir/sub/c", "3"}, {"Dir/sub/d", "4"}}));
}

TEST_F(UnpackTest, NameOfTheLongestLengthIsWritten) {
  // 1,023 units, the most a name may have; components stay within the
  // host's 255-byte limit.
  std::string name = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                     std::string(250, 'c') + "/" + std::string(250, 'd') + "/";
  name += std::string(1023 - name.size(), 'e');
  ASSERT_EQ(name.size(), 1023u);
  std::vector<Entry> entries = {ProbeEntry(), {name, "longest"}};
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(entries))));
  ExpectUnpacked(exe, ExpectedSnapshot(entries));
}

TEST_F(UnpackTest, FirstEntryInASubdirectory) {
  std::vector<Entry> entries = {ProbeEntry("bin/probe.dll"), {"data/x", "x"}};
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(entries))));
  ExpectUnpacked(exe, ExpectedSnapshot(entries));
}

TEST_F(UnpackTest, MissingTemporaryFolderIsCreated) {
  fs::path temp = work_ / "not" / "there" / "yet";
  std::vector<Entry> entries = {{"a/b", "b"}};
  fs::path exe = PackTree(entries);
  RunOptions options;
  options.temp = temp;
  options.args = {"--ready=" + WindowsPath(work_ / "ready"),
                  "--release=" + WindowsPath(work_ / "release")};
  auto run = Start(exe, options);
  ASSERT_TRUE(run->WaitForFile(work_ / "ready", 120s)) << run->Finish();
  std::vector<fs::path> dirs;
  for (const auto& item : fs::directory_iterator(temp)) dirs.push_back(item.path());
  ASSERT_EQ(dirs.size(), 1u);
  entries.push_back(ProbeEntry());
  ExpectSameTree(TakeSnapshot(dirs[0]), ExpectedSnapshot(entries));
  WriteFile(work_ / "release", "");
  RunResult r = run->Finish();
  EXPECT_EQ(r.exit_code, 0u) << r;
}

TEST_F(UnpackTest, RunDirectoryIsTheUsersAlone) {
  // Made by the owner with access for the current user only: nobody else may
  // plant or read files there. Wine keeps the descriptor as Unix permissions.
  fs::path exe = PackTree({{"sub/a.txt", "a"}});
  RunOptions options;
  options.args = {"--print-dacl=.", "--ready=" + WindowsPath(work_ / "ready"),
                  "--release=" + WindowsPath(work_ / "release")};
  auto run = Start(exe, options);
  ASSERT_TRUE(run->WaitForFile(work_ / "ready", 120s)) << run->Finish();
  std::vector<fs::path> dirs = RunDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  fs::perms mode = fs::status(dirs[0]).permissions();
  // Wine maps the DACL to the mode: no access for Everyone means none for
  // others (the group bits follow Wine's own account mapping).
  EXPECT_EQ(mode & fs::perms::others_all, fs::perms::none) << "other users can reach the run directory";
  WriteFile(work_ / "release", "");
  RunResult r = run->Finish();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("dacl \\.=D:(P?)(\\(.*\\))\nuser=(.*)\n")))
      << r;
  std::string aces = m[2], user = m[3];
  bool user_has_full_access = false;
  std::regex ace("\\(A;([A-Z]*);([A-Za-z0-9]+);;;([A-Z0-9-]+)\\)");
  for (auto it = std::sregex_iterator(aces.begin(), aces.end(), ace); it != std::sregex_iterator();
       ++it) {
    std::string sid = (*it)[3];
    // The system account may appear as Wine adds it; nobody else may.
    EXPECT_TRUE(sid == user || sid == "SY") << "access for " << sid << " in " << aces;
    if (sid == user && (*it)[2] == "FA") user_has_full_access = true;
  }
  EXPECT_TRUE(user_has_full_access) << aces;
}

// ---------------------------------------------------------------------------
// Files that cannot be written.

struct BlockedCase {
  const char* name;
  std::vector<Entry> entries;  // after probe.dll
  const char* blocked;         // the target that cannot be opened, below the run directory
  Snapshot left;               // what stays in the run directory besides probe.dll
};
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class BlockedWriteTest : public LauncherTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedWriteTest, ReportsThePathAndKeepsWhatWasWritten) {
  const BlockedCase& c = GetParam();
  std::vector<Entry> entries = {ProbeEntry()};
  entries.insert(entries.end(), c.entries.begin(), c.entries.end());
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(entries))));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.out, "") << r;
  std::vector<fs::path> dirs = RunDirectories();
  ASSERT_EQ(dirs.size(), 1u) << "a failed unpack leaves its run directory";
  std::string target = WindowsPath(dirs[0]) + "\\" + c.blocked;
  std::string message = "Error, failed to open '" + target + "' for writing.";
  EXPECT_TRUE(r.err == message + "\n" || r.err == message + "\r\n") << r << "want: " << message;
  Snapshot want = c.left;
  want.files["probe.dll"] = ProbeEntry().data;
  ExpectSameTree(TakeSnapshot(dirs[0]), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedWriteTest,
    ::testing::Values(
        // A path component exists as a file: its directory cannot be made.
        BlockedCase{"component_is_a_file",
                    {{"a", "file"}, {"a/b", "never"}, {"after", "never"}},
                    "a\\b",
                    ExpectedSnapshot({{"a", "file"}})},
        BlockedCase{"deeper_component_is_a_file",
                    {{"x/y", "file"}, {"x/y/z/w", "never"}},
                    "x\\y\\z\\w",
                    ExpectedSnapshot({{"x/y", "file"}})},
        // The target itself is a directory.
        BlockedCase{"target_is_a_directory",
                    {{"d/inner", "i"}, {"d", "never"}},
                    "d",
                    ExpectedSnapshot({{"d/inner", "i"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that would leave the run directory are refused like a file that
// cannot be opened, and nothing lands outside.
struct EscapeCase {
  const char* name;
  std::u16string entry;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapingNameTest : public LauncherTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapingNameTest, IsRefusedAndNothingLandsOutside) {
  std::string probe = ReadFile(AppPath("probe.dll"));
  std::string stream = Record({"probe.dll", probe}) +
                       RecordWithRawName(GetParam().entry, "escaped") + EndRecord();
  fs::path exe = PackRaw(Container(CompressFrame(stream)));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.err.rfind("Error, failed to open '", 0), 0u) << r;
  EXPECT_EQ(r.leftover, 0u) << "no child may start" << r;
  std::vector<fs::path> dirs = RunDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  Snapshot around = TakeSnapshot(work_);
  for (const auto& [name, data] : around.files) {
    EXPECT_NE(data, "escaped") << "written outside the run directory: " << name;
  }
  Snapshot inside = TakeSnapshot(dirs[0]);
  EXPECT_EQ(inside.files.size(), 1u) << Describe(inside);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapingNameTest,
    ::testing::Values(EscapeCase{"parent", u"..\\escape.txt"},
                      EscapeCase{"grandparent", u"..\\..\\escape.txt"},
                      EscapeCase{"through_a_subdirectory", u"sub\\..\\..\\escape.txt"},
                      EscapeCase{"forward_slashes", u"sub/../../escape.txt"},
                      EscapeCase{"dot_dot_alone", u".."},
                      EscapeCase{"drive", u"Z:\\tmp\\escape.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, TemporaryFolderThatIsAFileFailsBeforeWritingAnything) {
  fs::path temp = work_ / "temp_is_a_file";
  WriteFile(temp, "not a folder");
  fs::path exe = PackTree({{"a", "a"}});
  RunOptions options;
  options.temp = temp;
  RunResult r = RunToEnd(exe, options);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_NE(r.err, "") << r;
  EXPECT_EQ(ReadFile(temp), "not a folder");
}

}  // namespace
}  // namespace e2e
