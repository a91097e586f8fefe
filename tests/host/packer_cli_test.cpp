// zorvan-pack as a user runs it: the real binary with the installed kit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "packer/container.h"
#include "packer/frame_compressor.h"
#include "packer/pe_reader.h"
#include "packer/record_stream.h"
#include "test_support.h"

namespace {

using zorvan_test::exists;
using zorvan_test::folder_names;
using zorvan_test::read_file;
using zorvan_test::run_packer;
using zorvan_test::RunResult;
using zorvan_test::TempFolder;
using zorvan_test::write_file;

// Reads the DLL from the test apps folder on each call. Build refuses an entry that is not a DLL
// exporting run_code, so a tree needs this real one and not placeholder bytes.
std::string probe_dll() { return read_file(zorvan_test::test_apps_dir() + "/probe.dll"); }

// Puts the exit code and both streams into one text, so a failed exit code check also shows what
// the tool said.
std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Counts newline characters, not lines of text: "a\nb" gives 1 and "a" gives 0. A check for 1
// therefore also demands that the message ends its line.
size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Every regular file below root (links followed), relative path -> content.
void collect(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
  // The first call passes an empty relative path and so lists root itself. Keys are built without
  // a leading slash, such as "data/big.bin".
  for (const auto& name : folder_names(root + "/" + relative)) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    // stat, not lstat, so a link is judged by its target. A failing ASSERT only leaves this one
    // call; the callers go on with an incomplete map, in a test already marked as failed.
    ASSERT_EQ(::stat((root + "/" + rel).c_str(), &info), 0) << rel;
    if (S_ISDIR(info.st_mode)) {
      // An empty folder adds no entry of its own, so comparing two trees does not notice folders
      // without files.
      collect(root, rel, out);
    } else {
      out[rel] = read_file(root + "/" + rel);
    }
  }
}

// The ASSERT macros can only be used in functions returning void, so collect fills an out
// parameter and this wrapper returns the map.
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> out;
  collect(root, "", out);
  return out;
}

// A tree with the probe DLL as app.dll and a mix of other files.
void make_app_tree(const std::string& root, unsigned seed) {
  write_file(root + "/app.dll", probe_dll());
  write_file(root + "/readme.txt", "hello\n");
  write_file(root + "/empty", "");
  // 2 MiB plus 12345 bytes, 2109497 in all, so the size is not a round power of two.
  write_file(root + "/data/big.bin", zorvan_test::seeded_bytes(seed, (2 << 20) + 12345, false));
  write_file(root + "/data/text/log.txt", zorvan_test::seeded_bytes(seed + 1, 300000, true));
  // The same seed and size as log.txt, so the tree holds two files of equal content under
  // different names.
  write_file(root + "/data/text/copy.txt", zorvan_test::seeded_bytes(seed + 1, 300000, true));
  // U+1F600 lies outside the basic plane and takes two UTF-16 units, so the name tests surrogate
  // pairs on its way into the payload and back to UTF-8.
  write_file(root + "/\u00e9t\u00e9/\u65e5\u672c\U0001F600.txt", "unicode\n");
  write_file(root + "/deep/a/b/c/d/e/f.cfg", "deep\n");
  write_file(root + "/.dotfile", "dot\n");
}

// The extract folder must hold exactly the source tree.
TEST(PackerCli, ListAndExtractGiveBackTheTreeByteForByte) {
  TempFolder t;
  const unsigned seed = 1234;
  SCOPED_TRACE("seed " + std::to_string(seed));
  make_app_tree(t / "app", seed);
  // The target is resolved from the link's own folder, app/data, and so reaches app/readme.txt.
  // tree_of follows the link too, so data/link.txt is expected as a plain file of 6 bytes.
  ASSERT_EQ(::symlink("../readme.txt", (t / "app/data/link.txt").c_str()), 0);  // followed

  const RunResult built = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "app.exe"});
  ASSERT_EQ(built.exit_code, 0) << describe(built);
  EXPECT_EQ(built.out, "") << "build writes nothing to standard output";

  const RunResult listed = run_packer({"list", t / "app.exe"});
  ASSERT_EQ(listed.exit_code, 0) << describe(listed);
  // Not const, because the size check below uses operator[], which const maps lack.
  auto expected = tree_of(t / "app");
  std::istringstream lines(listed.out);
  std::string line;
  std::vector<std::string> listed_names;
  while (std::getline(lines, line)) {
    // A line is the size, a tab and the name with backslashes: for "6\treadme.txt" the tab is at
    // 1, the size is "6" and the name starts at 2.
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string name = line.substr(tab + 1);
    std::replace(name.begin(), name.end(), '\\', '/');
    // Must stay fatal and come before the size check: operator[] would insert an unknown name into
    // expected and spoil the count compared after the loop.
    ASSERT_TRUE(expected.count(name)) << "listed but not in the tree: " << name;
    EXPECT_EQ(line.substr(0, tab), std::to_string(expected[name].size())) << name;
    listed_names.push_back(name);
  }
  ASSERT_FALSE(listed_names.empty());
  EXPECT_EQ(listed_names.front(), "app.dll") << "the entry comes first";
  EXPECT_EQ(listed_names.size(), expected.size());
  // Looks in the raw output, before any separator is changed, so the tool itself must print UTF-8
  // names with backslashes.
  EXPECT_NE(listed.out.find("\u00e9t\u00e9\\\u65e5\u672c\U0001F600.txt"), std::string::npos) << listed.out;

  const RunResult extracted = run_packer({"extract", t / "app.exe", t / "out"});
  ASSERT_EQ(extracted.exit_code, 0) << describe(extracted);
  const auto got = tree_of(t / "out");
  // Equal counts together with finding each expected name below mean that nothing is missing and
  // nothing extra was written.
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [name, content] : expected) {
    ASSERT_TRUE(got.count(name)) << "not extracted: " << name;
    // Compared inside EXPECT_TRUE so that a failure prints the name and not two contents of up to
    // 2 MB.
    EXPECT_TRUE(got.at(name) == content) << "content differs: " << name;
  }
}

// Varies what must not matter (folder, write time, TMPDIR, the spelling of root and entry) and
// compares whole executables. Any path, timestamp or scratch name that gets into the image breaks
// the equality.
TEST(PackerCli, TheSameTreeGivesTheSameExecutable) {
  TempFolder t;
  make_app_tree(t / "one/app", 99);
  make_app_tree(t / "elsewhere/app", 99);  // same content, another path, written later
  const RunResult a = run_packer({"build", "--root", t / "one/app", "--entry", "app.dll", "-o", t / "a.exe"});
  ASSERT_EQ(a.exit_code, 0) << describe(a);
  // The trailing slash on the root and the "./" before the entry must both be normalised away, or
  // the stored names or their order would differ from the first build.
  const RunResult b = run_packer({"build", "--root", t / "elsewhere/app/", "--entry", "./app.dll", "-o", t / "b.exe"},
                                 {"TMPDIR=" + t.path()});
  ASSERT_EQ(b.exit_code, 0) << describe(b);
  EXPECT_TRUE(read_file(t / "a.exe") == read_file(t / "b.exe")) << "two builds of one tree differ";
  // The entry may also be named by its path through the root.
  const RunResult d =
      run_packer({"build", "--root", t / "one/app", "--entry", t / "one/app/app.dll", "-o", t / "d.exe"});
  ASSERT_EQ(d.exit_code, 0) << describe(d);
  EXPECT_TRUE(read_file(t / "a.exe") == read_file(t / "d.exe"));

  // And the options change it: a different level gives other bytes.
  const RunResult c =
      run_packer({"build", "--root", t / "one/app", "--entry", "app.dll", "-o", t / "c.exe", "--level", "3"});
  ASSERT_EQ(c.exit_code, 0) << describe(c);
  // Shows that --level has an effect on the output, and that the comparison can tell two builds
  // apart.
  EXPECT_FALSE(read_file(t / "a.exe") == read_file(t / "c.exe"));
}

TEST(PackerCli, AnOutputInsideTheRootIsNotPackedIntoTheNextBuild) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  write_file(t / "app/data.txt", "data");
  // The output lies inside the root, so the second run with the same arguments finds the first
  // executable among the files to pack.
  const std::vector<std::string> args{"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "app/app.exe"};
  const RunResult first = run_packer(args);
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  // Kept in memory because the second run replaces the file at the same path.
  const std::string first_exe = read_file(t / "app/app.exe");
  const RunResult second = run_packer(args);
  ASSERT_EQ(second.exit_code, 0) << describe(second);
  // Leaving a file out must be reported on stderr, even though the build succeeds.
  EXPECT_NE(second.err.find("not packing"), std::string::npos) << second.err;
  EXPECT_TRUE(read_file(t / "app/app.exe") == first_exe) << "the second build packed the first";
  const RunResult listed = run_packer({"list", t / "app/app.exe"});
  // An exact match: the entry first, then data.txt with its 4 bytes, and no line for app.exe.
  EXPECT_EQ(listed.out, std::to_string(probe_dll().size()) + "\tapp.dll\n4\tdata.txt\n");
}

TEST(PackerCli, WarnsAboutNamesTooLongForWindowsWithoutLongPaths) {
  // 259 units = TEMP of 40 + run directory name of 38 + backslash + 180.
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  // "sub/" is 4 units and the name 176, which makes 180, the longest that passes without a
  // warning. The length counts from the root, so the temp folder's own path plays no part.
  write_file(t / ("app/sub/" + std::string(176, 'n')), "180 units with its folder");
  const std::vector<std::string> build{"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "a.exe"};
  const RunResult fits = run_packer(build);
  ASSERT_EQ(fits.exit_code, 0) << describe(fits);
  EXPECT_EQ(fits.err, "");

  // 4 + 177 = 181, one over the limit. The 180-unit file is still there, so a count of 1 in the
  // warning also shows that the limit itself is allowed.
  write_file(t / ("app/sub/" + std::string(177, 'n')), "181 units");
  const RunResult warned = run_packer(build);
  ASSERT_EQ(warned.exit_code, 0) << describe(warned);
  EXPECT_EQ(lines_in(warned.err), 1u) << warned.err;
  EXPECT_NE(warned.err.find("warning: 1 name(s) longer than 180 units"), std::string::npos) << warned.err;
  EXPECT_NE(warned.err.find(std::string(177, 'n') + " (181 units)"), std::string::npos) << warned.err;

  std::vector<std::string> quiet = build;
  quiet.push_back("--quiet");
  // The long name is still in the tree, so an empty stderr shows that --quiet holds back the
  // warning.
  EXPECT_EQ(run_packer(quiet).err, "");
}

// The output folder after a failed build: nothing but what was there.
void expect_no_output(const TempFolder& t, const std::string& exe_name) {
  // Only usable for a name that did not exist before the build. A test that starts with an old
  // output has to compare its content instead.
  EXPECT_FALSE(exists(t / exe_name)) << exe_name << " was written";
  // Partial outputs carry ".partial." in their names. Only the top level of the temp folder is
  // searched, so this fits builds whose -o points directly into it.
  for (const auto& name : folder_names(t.path()))
    EXPECT_EQ(name.find(".partial."), std::string::npos) << "left behind: " << name;
}

// One tree the packer must refuse: the test makes the item named by relative in the way given by
// how, then looks for reason in the message.
struct RefusedTree {
  // Becomes the test's name with other characters turned into underscores, so two kinds must still
  // differ after that.
  const char* kind;
  std::string relative;  // what to make below root; the message must name it
  // Says what is created at relative. A file gets its parent folders from write_file; the other
  // kinds are made by system calls that need the parent to exist.
  enum { file, folder_link, dangling_link, fifo, socket } how;
  const char* reason;
};

class RefusedTreeTest : public ::testing::TestWithParam<RefusedTree> {};

// A refusal must give exit code 2, exactly one line on stderr with the reason in it, and no output
// or partial file.
TEST_P(RefusedTreeTest, IsRefusedBeforeAnythingIsWritten) {
  const auto& c = GetParam();
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  const std::string path = t / ("app/" + c.relative);
  // Gives the tree a folder "sub" before the item is made: the folder link points to it, "SUB"
  // clashes with it, and some names are placed in it. Together with app.dll for the "APP.DLL"
  // case, this needs a case-sensitive file system.
  write_file(t / "app/sub/keep.txt", "x");
  switch (c.how) {
    case RefusedTree::file:
      write_file(path, "content");
      break;
    case RefusedTree::folder_link:
      // The target is relative to the link's folder, so "sub" means app/sub, which was made above.
      ASSERT_EQ(::symlink("sub", path.c_str()), 0);
      break;
    case RefusedTree::dangling_link:
      ASSERT_EQ(::symlink("nothing-here", path.c_str()), 0);
      break;
    case RefusedTree::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case RefusedTree::socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Strictly less, so that a zero byte from the zeroed address still ends the path. sun_path
      // is short (108 bytes on Linux), so a long temp folder path fails here and not in the
      // packer.
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::copy(path.begin(), path.end(), address.sun_path);
      // bind is what creates the socket's file. The file stays after the descriptor is closed, so
      // the packer still finds it.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
      break;
    }
  }
  const RunResult r = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "out.exe"});
  // 2 stands for a problem with the arguments or input files. The tests expect 1 when the kit, the
  // cross compiler or the linker fails.
  EXPECT_EQ(r.exit_code, 2) << describe(r);
  EXPECT_EQ(lines_in(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  // The message names the file, up to its first level that is refused.
  const std::string first_level = c.relative.substr(0, c.relative.find('/'));
  // For "com1/x.txt" the message must contain "com1"; a name without a slash is looked for whole,
  // as find gives npos. The names with a control byte or invalid UTF-8 are not looked for, so
  // those cases rest on the reason alone.
  if (first_level.find('\x01') == std::string::npos && first_level.find('\xff') == std::string::npos)
    EXPECT_NE(r.err.find(first_level), std::string::npos) << r.err;
  expect_no_output(t, "out.exe");
}

// The "too long" name is 4 parts of 250, 4 slashes and 20 more: 1024 units, one above the limit of
// 1023. It is split because common file systems allow at most 255 bytes for one part. The clash
// cases depend on the app.dll and sub/keep.txt that the test makes itself.
const RefusedTree refused_trees[] = {
    {"colon", "a:b.txt", RefusedTree::file, "':'"},
    {"less than", "a<b", RefusedTree::file, "'<'"},
    {"greater than", "a>b", RefusedTree::file, "'>'"},
    {"quote", "a\"b", RefusedTree::file, "'\"'"},
    {"pipe", "sub/a|b", RefusedTree::file, "'|'"},
    {"question mark", "what?", RefusedTree::file, "'?'"},
    {"star", "star*", RefusedTree::file, "'*'"},
    {"backslash in a name", "back\\slash", RefusedTree::file, "backslash"},
    {"control character", "ctl\x01name", RefusedTree::file, "control character"},
    {"trailing dot", "sub/name.", RefusedTree::file, "ends in a dot"},
    {"trailing space", "name ", RefusedTree::file, "ends in a space"},
    {"trailing dot on a folder", "folder./x.txt", RefusedTree::file, "ends in a dot"},
    {"device name", "sub/CON", RefusedTree::file, "reserved device"},
    {"device name with extension", "nul.txt", RefusedTree::file, "reserved device"},
    {"device name as folder", "com1/x.txt", RefusedTree::file, "reserved device"},
    {"invalid UTF-8", "bad\xff.txt", RefusedTree::file, "not valid UTF-8"},
    {"too long", std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') + "/" +
                     std::string(250, 'd') + "/" + std::string(20, 'e'),
     RefusedTree::file, "at most 1023"},
    {"case-insensitive duplicate", "APP.DLL", RefusedTree::file, "differ only in letter case"},
    {"file with a folder's name", "SUB", RefusedTree::file, "has the name of folder"},
    {"link to a folder", "dirlink", RefusedTree::folder_link, "symbolic link to a folder"},
    {"dangling link", "dangling", RefusedTree::dangling_link, "symbolic link to nothing"},
    {"named pipe", "pipe", RefusedTree::fifo, "named pipe"},
    {"socket", "sock", RefusedTree::socket, "socket"},
};

INSTANTIATE_TEST_SUITE_P(EachKind, RefusedTreeTest, ::testing::ValuesIn(refused_trees), [](const auto& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores here, so "invalid UTF-8" becomes
  // "invalid_UTF_8". The cast matters because isalnum is undefined for negative char values.
  for (char c : std::string(info.param.kind)) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Tries each unsuitable entry in one shared tree. The message must hold both the reason and the
// entry as it was typed.
TEST(PackerCli, AnEntryTheLauncherCannotLoadIsRefused) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  write_file(t / "app/plain.txt", "not a program");
  write_file(t / "app/no_run_code.dll", read_file(zorvan_test::test_apps_dir() + "/no_run_code.dll"));
  std::string exe = probe_dll();
  // The little-endian offset of the PE header is stored at byte 60. Only its two low bytes are
  // read, which is enough while the header starts below 64 KiB.
  const uint32_t pe = static_cast<unsigned char>(exe[60]) | static_cast<unsigned char>(exe[61]) << 8;
  // Characteristics lies 22 bytes after the PE signature starts (4 for the signature, 18 into the
  // file header). The DLL flag is 0x2000, which is bit 0x20 of the high byte at 23.
  exe[pe + 23] &= ~0x20;  // no longer a DLL
  write_file(t / "app/program.exe", exe);

  const struct {
    const char* entry;
    const char* reason;
  } cases[] = {
      {"plain.txt", "not a Windows executable"},
      {"no_run_code.dll", "does not export run_code"},
      {"program.exe", "not a DLL"},
      {"missing.dll", "not found"},
      {"App.dll", "did you mean app.dll"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_packer({"build", "--root", t / "app", "--entry", c.entry, "-o", t / "out.exe"});
    EXPECT_EQ(r.exit_code, 2) << c.entry << ": " << describe(r);
    EXPECT_EQ(lines_in(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.entry << ": " << r.err;
    EXPECT_NE(r.err.find(c.entry), std::string::npos) << r.err;
    expect_no_output(t, "out.exe");
  }
}

TEST(PackerCli, AFailedLinkLeavesNoOutputAndKeepsTheOldOne) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  // A kit whose launcher library is damaged: everything checks out until
  // the linker runs.
  const std::string kit = t / "kit";
  // Copies the kit so that the real one stays intact. The resources entry is not needed for a
  // build: the test with the moved installation succeeds without it.
  for (const auto& name : folder_names(zorvan_test::kit_dir()))
    if (name != "resources") write_file(kit + "/" + name, read_file(zorvan_test::kit_dir() + "/" + name));
  // Must come after the copy loop, which would otherwise put the good library back. The first line
  // is the magic of an ar archive, so the file looks like a library until its members are read.
  write_file(kit + "/libzorvan_launcher_core.a", "!<arch>\ndamaged");
  write_file(t / "out.exe", "the previous executable");

  // TMPDIR points into the app folder, so scratch files would show up beside app.dll, where the
  // last check of this build looks for them.
  const RunResult r = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "out.exe"},
                                 {"ZORVAN_KIT_DIR=" + kit, "TMPDIR=" + (t / "app")});
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_NE(r.err.find("zorvan-pack: linking"), std::string::npos) << r.err;
  // The old file must survive a failed build, so a new executable may only take its place once it
  // is complete.
  EXPECT_EQ(read_file(t / "out.exe"), "the previous executable");
  for (const auto& name : folder_names(t.path())) EXPECT_EQ(name.find(".partial."), std::string::npos) << name;
  EXPECT_EQ(folder_names(t / "app"), std::vector<std::string>{"app.dll"}) << "scratch files left behind";

  // No cross compiler: found before any work is done.
  const RunResult no_tools = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "new.exe"},
                                        {"ZORVAN_MINGW_PREFIX=/nonexistent/x86_64-w64-mingw32-"});
  // A missing compiler counts as a problem of the installation, hence 1 and not 2. The message
  // must show the prefix that was tried.
  EXPECT_EQ(no_tools.exit_code, 1) << describe(no_tools);
  EXPECT_NE(no_tools.err.find("/nonexistent/x86_64-w64-mingw32-"), std::string::npos) << no_tools.err;
  expect_no_output(t, "new.exe");
}

TEST(PackerCli, AnInterruptedBuildLeavesNothingBehind) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  // Incompressible data at the default level: seconds of work.
  write_file(t / "app/noise.bin", zorvan_test::seeded_bytes(5, 64 << 20, false));
  // A folder of its own, so that any name in it must come from the packer.
  const std::string scratch = t / "scratch";
  ::mkdir(scratch.c_str(), 0755);

  // Forks by hand because the test needs the process id while the packer is still running;
  // run_packer returns only a finished result.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // If execl fails, _exit ends the child at once. Returning would run the rest of the test twice
  // and remove the temp folder under the parent.
  if (pid == 0) {
    ::setenv("ZORVAN_KIT_DIR", zorvan_test::kit_dir().c_str(), 1);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const std::string packer = zorvan_test::packer_path(), root = t / "app", out = t / "out.exe";
    ::execl(packer.c_str(), packer.c_str(), "build", "--root", root.c_str(), "--entry", "app.dll", "-o", out.c_str(),
            "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the work is under way: the partial output and the scratch
  // folder exist.
  bool started = false;
  // 3000 rounds with a pause of 10 ms give the build about 30 seconds to get under way.
  for (int i = 0; i < 3000 && !started; ++i) {
    bool partial = false;
    for (const auto& name : folder_names(t.path())) partial |= name.find(".partial.") != std::string::npos;
    // Both must be seen in the same round, so that the signal arrives when there is a partial
    // output and a scratch folder to remove.
    started = partial && !folder_names(scratch).empty();
    if (!started) ::usleep(10000);
  }
  ::kill(pid, SIGTERM);
  // The child is killed and waited for before the first ASSERT, so no packer is left running when
  // the build never started.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "the build never got under way";
  // The process must end through the signal itself. An ordinary exit with any code fails here, and
  // so does a build that finished first.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  expect_no_output(t, "out.exe");
  // front() would be undefined on an empty list, but GoogleTest evaluates the message only when
  // the check fails, and then there is a name.
  EXPECT_TRUE(folder_names(scratch).empty()) << "scratch left: " << folder_names(scratch).front();
}

// The PE fields that tell where .rdata starts and which subsystem runs it.
struct ImageFacts {
  // 2 is a windowed program and 3 a console program; 0 means that it was not read.
  uint16_t subsystem = 0;
  // Empty when the image has no such section, which then fails the caller's size check.
  std::string rdata;  // raw bytes of the .rdata section
};

ImageFacts facts_of(const std::string& exe) {
  ImageFacts facts;
  zorvan::PeImage image;
  // The result converts to false on success, hence EXPECT_FALSE. The section lookup below needs
  // image to be filled by this call.
  EXPECT_FALSE(zorvan::read_pe_image(reinterpret_cast<const unsigned char*>(exe.data()), exe.size(), image));
  const uint32_t pe = static_cast<unsigned char>(exe[60]) | static_cast<unsigned char>(exe[61]) << 8;
  // 4 bytes of signature and 20 of file header lead to the optional header, where Subsystem is a
  // 16-bit little-endian field at offset 68 in both PE32 and PE32+.
  facts.subsystem = static_cast<uint16_t>(static_cast<unsigned char>(exe[pe + 24 + 68]) |
                                          static_cast<unsigned char>(exe[pe + 24 + 69]) << 8);
  if (const auto* rdata = image.find_section(".rdata")) facts.rdata = exe.substr(rdata->raw_offset, rdata->raw_size);
  return facts;
}

TEST(PackerCli, RawPayloadSitsUnchangedAtTheStartOfReadOnlyData) {
  TempFolder t;
  // The bytes need not be a valid container, as the option takes the file as it is. The length 10
  // in the last case is needed because a plain literal would end at its first zero byte.
  const struct {
    const char* what;
    std::string bytes;
    bool console;
  } cases[] = {
      {"damaged magic", "ZXR and anything after it", false},
      {"empty", "", true},
      {"binary with zeros", std::string("ZXQ\0\0\xff\x28\xb5\x2f\xfd", 10) + std::string(5000, '\x7f'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(t / "raw.bin", c.bytes);
    std::vector<std::string> args{"build", "--raw-payload", t / "raw.bin", "-o", t / "raw.exe"};
    // Only the empty payload asks for a console, so the loop sees both subsystem values.
    if (c.console) args.push_back("--console");
    const RunResult r = run_packer(args);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const ImageFacts facts = facts_of(read_file(t / "raw.exe"));
    ASSERT_GE(facts.rdata.size(), c.bytes.size() + 3);
    EXPECT_TRUE(facts.rdata.substr(0, c.bytes.size()) == c.bytes);
    // With the empty payload these are the first 3 bytes of the section.
    EXPECT_EQ(facts.rdata.substr(c.bytes.size(), 3), std::string(3, '\0')) << "3 readable zero bytes follow";
    EXPECT_EQ(facts.subsystem, c.console ? 3 : 2) << "IMAGE_SUBSYSTEM_WINDOWS_CUI / _GUI";
  }
  // raw.exe is now the one from the last case. It starts with the magic, but what follows is no
  // valid payload, so list must fail and name the file.
  const RunResult listed = run_packer({"list", t / "raw.exe"});
  EXPECT_EQ(listed.exit_code, 2) << describe(listed);
  EXPECT_NE(listed.err.find(t / "raw.exe"), std::string::npos) << listed.err;

  const RunResult missing = run_packer({"build", "--raw-payload", t / "missing.bin", "-o", t / "m.exe"});
  EXPECT_EQ(missing.exit_code, 2) << describe(missing);
  EXPECT_NE(missing.err.find("missing.bin"), std::string::npos) << missing.err;
  expect_no_output(t, "m.exe");
}

// Containers made by hand, for streams the packer itself would never write.
std::string container_with_stream(const std::string& stream) {
  // A container is the magic "ZXQ", one compressed frame and a trailer made from the frame's
  // length. The stream goes in unchecked, so callers can pass broken records.
  std::string frame;
  zorvan::CompressionOptions options;
  options.level = 1;
  // Output arrives in pieces through the callback, which appends to frame. It is complete only
  // after finish, so the trailer must not be computed earlier.
  zorvan::FrameCompressor compressor(options, [&](const char* d, size_t n) { frame.append(d, n); });
  compressor.write(stream.data(), stream.size());
  compressor.finish();
  return "ZXQ" + frame + zorvan::container_trailer(frame.size());
}

// A well-formed stream of one record and the end record. The name is stored as given, so a test
// can use one that the packer would refuse to pack.
std::string container_with(const std::u16string& name, const std::string& data) {
  return container_with_stream(zorvan::record_header(name, data.size()) + data + zorvan::end_record());
}

std::string frame_of(const std::string& stream) {
  const std::string container = container_with_stream(stream);
  // Takes off the 3 bytes of magic and the 8 of the trailer: a container of 100 bytes gives the 89
  // bytes from offset 3.
  return container.substr(3, container.size() - 3 - 8);
}

TEST(PackerCli, DamagedPayloadsFailTheSameWayEveryTime) {
  TempFolder t;
  // A one-byte file without an end record. It is completed for the good frame and used as it
  // stands for the "no end record" case.
  const std::string entry = zorvan::record_header(u"a.txt", 1) + "x";
  const std::string good_frame = frame_of(entry + zorvan::end_record());
  // The table computes a trailer for the shortened length, so the two agree and the failure has to
  // come from the frame itself.
  const std::string cut_frame = good_frame.substr(0, good_frame.size() - 5);
  // Each case breaks one thing and keeps the rest consistent, so that the expected message is the
  // one reached. The unterminated name is 2200 bytes, 1100 UTF-16 units without a zero, which is
  // more than the 1023 allowed.
  const struct {
    const char* what;
    std::string container;
    const char* message;
    // Only the stream without an end record holds a complete file before the fault, and list must
    // already have printed it when it fails.
    const char* listed;  // what list prints before it fails
  } cases[] = {
      {"magic byte 1 wrong", "AXQ" + good_frame + zorvan::container_trailer(good_frame.size()), "no payload found", ""},
      {"magic byte 3 wrong", "ZXA" + good_frame + zorvan::container_trailer(good_frame.size()), "no payload found", ""},
      {"trailer off by one", "ZXQ" + good_frame + zorvan::container_trailer(good_frame.size() + 1),
       "frame and trailer do not agree", ""},
      {"frame cut short", "ZXQ" + cut_frame + zorvan::container_trailer(cut_frame.size()), "cut short or damaged", ""},
      {"no end record", container_with_stream(entry), "ends before its end record", "1\ta.txt\n"},
      {"name without terminator", container_with_stream(std::string(2 * 1100, 'n')), "no end within 1023 units", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(t / "raw.bin", c.container);
    // The raw option must accept a damaged container. The fault may only show when list or extract
    // reads it.
    ASSERT_EQ(run_packer({"build", "--raw-payload", t / "raw.bin", "-o", t / "damaged.exe"}).exit_code, 0);
    const RunResult listed = run_packer({"list", t / "damaged.exe"});
    EXPECT_EQ(listed.exit_code, 2) << describe(listed);
    EXPECT_EQ(listed.out, c.listed);
    EXPECT_EQ(lines_in(listed.err), 1u) << listed.err;
    EXPECT_NE(listed.err.find(c.message), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find(t / "damaged.exe"), std::string::npos) << listed.err;
    // extract must end with the same code and the same message as list.
    const RunResult extracted = run_packer({"extract", t / "damaged.exe", t / "x"});
    EXPECT_EQ(extracted.exit_code, 2) << describe(extracted);
    EXPECT_NE(extracted.err.find(c.message), std::string::npos) << extracted.err;
  }
}

TEST(PackerCli, ExtractRefusesNamesThatWouldLeaveItsFolder) {
  TempFolder t;
  // From box/inner, the first two names lead to box/escaped.txt: in the second, one ".." undoes
  // "a" and the next leaves inner. The other two are a rooted path and a drive path.
  const std::u16string hostile[] = {u"..\\escaped.txt", u"a\\..\\..\\escaped.txt", u"\\escaped.txt", u"C:\\x"};
  for (const auto& name : hostile) {
    write_file(t / "raw.bin", container_with(name, "gotcha"));
    ASSERT_EQ(run_packer({"build", "--raw-payload", t / "raw.bin", "-o", t / "hostile.exe"}).exit_code, 0);
    // The target lies two levels below the temp folder, so a file that climbs out lands where the
    // two checks below look for it.
    const RunResult r = run_packer({"extract", t / "hostile.exe", t / "box/inner"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_NE(r.err.find("refused payload name"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(t / "escaped.txt"));
    EXPECT_FALSE(exists(t / "box/escaped.txt"));
  }
  // The same container with a good name extracts.
  write_file(t / "raw.bin", container_with(u"ok\\fine.txt", "fine"));
  ASSERT_EQ(run_packer({"build", "--raw-payload", t / "raw.bin", "-o", t / "fine.exe"}).exit_code, 0);
  const RunResult r = run_packer({"extract", t / "fine.exe", t / "fine"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // The backslash in the stored name must become a folder level on the host, so "ok\\fine.txt"
  // ends up in a new folder "ok".
  EXPECT_EQ(read_file(t / "fine/ok/fine.txt"), "fine");
}

TEST(PackerCli, IconReplacesTheLaunchersIcon) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  // A 1x1 32-bit icon: ICONDIR, one entry, BITMAPINFOHEADER, pixel, mask.
  std::string image;
  // Appends the n low bytes of v, lowest first, as the icon format wants: put(0x5A17C0DE, 4) adds
  // DE C0 17 5A.
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) image.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The fields add up to 40 bytes, the header size in the first one. The height is 2 for a 1-pixel
  // icon because it counts the colour rows and the mask rows; the 8 is the pixel plus the mask
  // row, 4 bytes each.
  put(40, 4), put(1, 4), put(2, 4), put(1, 2), put(32, 2), put(0, 4), put(8, 4), put(0, 4), put(0, 4), put(0, 4),
      put(0, 4);
  put(0x5A17C0DE, 4);  // the pixel: easy to find in the executable
  put(0, 4);           // mask row
  std::string icon;
  auto put_icon = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) icon.push_back(static_cast<char>(v >> (8 * i)));
  };
  put_icon(0, 2), put_icon(1, 2), put_icon(1, 2);
  put_icon(1, 1), put_icon(1, 1), put_icon(0, 1), put_icon(0, 1), put_icon(1, 2), put_icon(32, 2);
  // The image is 40 + 8 = 48 bytes long and starts at 22, after 6 bytes of ICONDIR and one entry
  // of 16. Adding an entry would move that offset.
  put_icon(image.size(), 4), put_icon(22, 4);
  icon += image;
  write_file(t / "my.ico", icon);

  const RunResult plain = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "plain.exe"});
  ASSERT_EQ(plain.exit_code, 0) << describe(plain);
  const RunResult with_icon = run_packer(
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "icon.exe", "--icon", t / "my.ico"});
  ASSERT_EQ(with_icon.exit_code, 0) << describe(with_icon);
  // The image must be absent without --icon, or finding it in the other executable would prove
  // nothing.
  EXPECT_EQ(read_file(t / "plain.exe").find(image), std::string::npos);
  EXPECT_NE(read_file(t / "icon.exe").find(image), std::string::npos) << "icon image not in the executable";

  write_file(t / "bad.ico", "not an icon");
  const RunResult bad =
      run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "bad.exe", "--icon", t / "bad.ico"});
  EXPECT_EQ(bad.exit_code, 2) << describe(bad);
  EXPECT_NE(bad.err.find("bad.ico"), std::string::npos) << bad.err;
  expect_no_output(t, "bad.exe");
}

TEST(PackerCli, UsageErrorsExitWithTwoAndOneLine) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  // Covers missing and unknown commands, missing, conflicting and unknown options, levels that are
  // out of range or not numbers, and paths that do not exist or are of the wrong kind. Most rows
  // spoil a single argument of an otherwise complete command.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"build", "--root", t / "app", "--entry", "app.dll"},                          // no -o
      {"build", "--root", t / "app", "-o", t / "x.exe"},                             // no --entry
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "x.exe", "--level", "0"},
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "x.exe", "--level", "23"},
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "x.exe", "--level", "high"},
      {"build", "--root", t / "app", "--raw-payload", t / "app/app.dll", "-o", t / "x.exe"},
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "x.exe", "--bogus"},
      {"build", "--root", t / "missing", "--entry", "app.dll", "-o", t / "x.exe"},
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "no/such/folder/x.exe"},
      {"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "app"},    // a folder
      {"list"},
      {"list", t / "missing.exe"},
      {"list", t / "app/app.dll"},  // a PE without a payload
      {"extract", t / "app/app.dll"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    const RunResult r = run_packer(args);
    EXPECT_EQ(r.exit_code, 2) << shown << describe(r);
    EXPECT_EQ(lines_in(r.err), 1u) << shown << r.err;
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the program's name.
    EXPECT_EQ(r.err.rfind("zorvan-pack: ", 0), 0u) << r.err;
  }
  // One check after the loop is enough, since nothing removes x.exe between the cases.
  expect_no_output(t, "x.exe");
}

TEST(PackerCli, AMovedInstallationFindsItsKitBesideItself) {
  TempFolder t;
  write_file(t / "app/app.dll", probe_dll());
  const std::string prefix = t / "moved/prefix";
  write_file(prefix + "/bin/zorvan-pack", read_file(zorvan_test::packer_path()));
  // Makes the copy executable, because writing the content alone does not carry over the
  // permissions of the installed binary.
  ASSERT_EQ(::chmod((prefix + "/bin/zorvan-pack").c_str(), 0755), 0);
  // Found from the binary's own place: from bin up to the prefix, then down into lib.
  const std::string kit = prefix + "/lib/zorvan-onefile/kit";
  for (const auto& name : folder_names(zorvan_test::kit_dir()))
    if (name != "resources") write_file(kit + "/" + name, read_file(zorvan_test::kit_dir() + "/" + name));
  // Starts the copied binary by its path instead of using run_packer. ZORVAN_KIT_DIR is passed
  // explicitly so that a value from the test's environment cannot lead it to the installed kit.
  const RunResult r = zorvan_test::run(
      {prefix + "/bin/zorvan-pack", "build", "--root", t / "app", "--entry", "app.dll", "-o", t / "moved.exe"},
      {"ZORVAN_KIT_DIR="});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // Where the kit lies leaves no trace in the image.
  const RunResult here = run_packer({"build", "--root", t / "app", "--entry", "app.dll", "-o", t / "here.exe"});
  ASSERT_EQ(here.exit_code, 0) << describe(here);
  EXPECT_TRUE(read_file(t / "moved.exe") == read_file(t / "here.exe"));

  ::unlink((kit + "/kit.txt").c_str());
  const RunResult no_kit = zorvan_test::run(
      {prefix + "/bin/zorvan-pack", "build", "--root", t / "app", "--entry", "app.dll", "-o", t / "none.exe"},
      {"ZORVAN_KIT_DIR="});
  EXPECT_EQ(no_kit.exit_code, 1) << describe(no_kit);
  // With kit.txt gone, the tool must name the file it looked for beside itself and must not fall
  // back on another kit.
  EXPECT_NE(no_kit.err.find("lib/zorvan-onefile/kit/kit.txt"), std::string::npos) << no_kit.err;
  expect_no_output(t, "none.exe");
}

TEST(PackerCli, HelpAndVersion) {
  const RunResult version = run_packer({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Has to change together with the version the tool reports.
  EXPECT_NE(version.out.find("2.1.0"), std::string::npos) << version.out;
  // The first element spells out its type because the element type of the list cannot be deduced
  // from bare braces.
  for (const std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"build", "--help"},
                                              {"list", "--help"}, {"extract", "--help"}}) {
    const RunResult help = run_packer(args);
    EXPECT_EQ(help.exit_code, 0) << args[0];
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
  }
  EXPECT_NE(run_packer({"build", "--help"}).out.find("--entry"), std::string::npos);
}

}  // namespace
