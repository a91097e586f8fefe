// The packaged application runs: the owner starts itself again as the child,
// the child finds the owner, loads the first entry and calls run_code, and
// its result comes back as the owner's exit code. probe.dll reports what it
// was given.
#include <regex>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string ProbeBytes() { return ReadFile(AppPath("probe.dll")); }

// Compares the whole output, so a second line or any extra text fails. Both line endings pass.
bool IsLine(const std::string& out, const std::string& text) {
  return out == text + "\n" || out == text + "\r\n";
}

class ApplicationTest : public LauncherTest {
 protected:
  // Packs probe.dll with one data file and runs it to its end; the result
  // must hold exactly one probe report.
  ProbeReport RunProbe(const RunOptions& options, RunResult* result = nullptr,
                       bool console = false) {
    // Packs only when the test has not set exe_ itself. With a preset exe_ the console argument
    // has no effect, and a second call in one test runs the same file again.
    if (exe_.empty()) {
      PackOptions pack;
      pack.console = console;
      exe_ = PackTree({{"data/file.txt", "data"}}, pack);
    }
    RunResult r = RunToEnd(exe_, options);
    // Handed over before the checks, so the caller has the result even when the report count is
    // wrong.
    if (result != nullptr) *result = r;
    std::vector<ProbeReport> reports = ParseProbe(r.out);
    if (reports.size() != 1) {
      // ADD_FAILURE does not stop the calling test, which goes on with an empty report. Callers
      // must therefore not index into argv unchecked.
      ADD_FAILURE() << "want one probe report: " << r;
      return {};
    }
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.leftover, 0u) << r;
    return reports[0];
  }

  // Empty until the test or RunProbe sets it. GoogleTest builds a new fixture for every test, so
  // no packed file carries over.
  fs::path exe_;
};

// ---------------------------------------------------------------------------
// Arguments, as the user gave them, minus empty ones; argv[0] the module path.

struct ArgsCase {
  const char* name;
  std::vector<std::string> given;
  // Expected arguments after argv[0], which the test compares separately.
  std::vector<std::string> arrive;
};
// GoogleTest finds this overload by the parameter's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class ArgumentsTest : public ApplicationTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ArgumentsTest, ArriveInRunCode) {
  RunOptions options;
  options.args = GetParam().given;
  ProbeReport report = RunProbe(options);
  // Must stop here on an empty argv: begin() + 1 below would otherwise step past the end.
  ASSERT_FALSE(report.argv.empty());
  EXPECT_EQ(report.argv[0], WindowsPath(exe_));
  std::vector<std::string> rest(report.argv.begin() + 1, report.argv.end());
  EXPECT_EQ(rest, GetParam().arrive);
}

// The hard cases are backslashes that meet a quote. For a\"b the command line has to carry a\\\"b,
// and "C:\Program Files\" needs its last backslash doubled, or it would escape the closing quote.
// The emoji is a surrogate pair in UTF-16, so it also shows that pairs stay together.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsTest,
    ::testing::Values(
        ArgsCase{"none", {}, {}},
        ArgsCase{"plain", {"abc", "C:\\dir\\", "--x=1", "\\\\server\\share"},
                 {"abc", "C:\\dir\\", "--x=1", "\\\\server\\share"}},
        ArgsCase{"quoting_table",
                 {"a b", "a\"b", "\"", "a\\\"b", "a\\\\b c", "C:\\Program Files\\",
                  "\\\\server\\share x", "\\\"", "x\\\\\\"},
                 {"a b", "a\"b", "\"", "a\\\"b", "a\\\\b c", "C:\\Program Files\\",
                  "\\\\server\\share x", "\\\"", "x\\\\\\"}},
        ArgsCase{"empty_ones_vanish", {"first", "", "third", "", ""}, {"first", "third"}},
        ArgsCase{"only_empty", {"", ""}, {}},
        ArgsCase{"tab_newline_vertical_tab", {"tab\there", "line\nfeed", "v\vt", "\t"},
                 {"tab\there", "line\nfeed", "v\vt", "\t"}},
        ArgsCase{"non_ascii",
                 {"\u00fcn\u00ef", "\u65e5\u672c \u8a9e", "\U0001F600", "\u00e9\"\u00e9"},
                 {"\u00fcn\u00ef", "\u65e5\u672c \u8a9e", "\U0001F600", "\u00e9\"\u00e9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationTest, OwnersCommandLineIsSplitAndRebuilt) {
  // The owner's command line as it stands, not as zrun would quote it.
  RunOptions options;
  options.raw_args = R"(one "two three"  ""  four\ "five\"six" seven\\\"eight "nine\\" ten\\)";
  ProbeReport report = RunProbe(options);
  std::vector<std::string> want = {WindowsPath(exe_), "one",        "two three",
                                   "four\\",          "five\"six", "seven\\\"eight",
                                   "nine\\",          "ten\\\\"};
  EXPECT_EQ(report.argv, want);
}

TEST_F(ApplicationTest, ModulePathWithSpacesIsTheFirstArgument) {
  fs::path dir = work_ / "dir with spaces";
  fs::create_directories(dir);
  fs::path packed = PackTree({{"a", "a"}});
  // Set before RunProbe, which then runs this copy instead of packing a new file.
  exe_ = dir / "my tool.exe";
  fs::copy_file(packed, exe_);
  RunOptions options;
  options.args = {"x y", "z"};
  ProbeReport report = RunProbe(options);
  std::vector<std::string> want = {WindowsPath(exe_), "x y", "z"};
  EXPECT_EQ(report.argv, want);
  // The variable names the folder of the executable, not the run directory where the DLL lies.
  EXPECT_EQ(report.env["ZORVAN_ONEFILE_DIRECTORY"], WindowsPath(dir));
}

// ---------------------------------------------------------------------------
// The protocol variables.

class ProtocolTest : public ApplicationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProtocolTest, VariablesHoldTheOwnersValues) {
  RunOptions options;
  // Values inherited from an earlier run must not be reused by an owner.
  options.set_env = {{"ZORVAN_ONEFILE_START", "133800000001234567"},
                     {"ZORVAN_ONEFILE_TIME_US", "111111"},
                     {"ZORVAN_ONEFILE_RANDOM", "inheritedRN"}};
  RunResult r;
  ProbeReport report = RunProbe(options, &r, /*console=*/GetParam());
  // The comparisons below and the expected run directory are built from this process id, so a
  // missing one ends the test here.
  ASSERT_NE(r.windows_pid, 0u);
  EXPECT_EQ(report.env["ZORVAN_ONEFILE_PARENT"], std::to_string(r.windows_pid));
  EXPECT_NE(report.pid, r.windows_pid) << "run_code must run in the child, not the owner";
  // The inherited start value must be gone from the application's environment, not merely
  // replaced.
  EXPECT_EQ(report.env["ZORVAN_ONEFILE_START"], std::nullopt);

  // An absent variable becomes an empty string, which then fails the pattern check below.
  std::string time_us = report.env["ZORVAN_ONEFILE_TIME_US"].value_or("");
  std::string random = report.env["ZORVAN_ONEFILE_RANDOM"].value_or("");
  EXPECT_TRUE(std::regex_match(time_us, std::regex("[0-9]{6}"))) << time_us;
  // The inherited 111111 also matches six digits, so only this line shows that the owner made its
  // own value.
  EXPECT_NE(time_us, "111111");
  // Eleven base64url characters carry 66 bits, two more than 8 bytes need. The last character
  // therefore has its two low bits clear, which leaves the 16 letters and digits listed. The
  // inherited "inheritedRN" is also 11 long but ends in N, so it cannot pass.
  EXPECT_TRUE(std::regex_match(random, std::regex("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]")))
      << random;

  EXPECT_EQ(report.env["ZORVAN_ONEFILE_DIRECTORY"], WindowsPath(exe_.parent_path()));
  EXPECT_EQ(report.env["ZORVAN_ORIGINAL_ARGV0"], WindowsPath(exe_));
  // Rebuilds the directory name from the reported variables, so the folder on disk and the
  // protocol values have to agree: onefile_, process id, time and random text, joined by
  // underscores.
  std::string run_dir = WindowsPath(temp_) + "\\onefile_" + std::to_string(r.windows_pid) + "_" +
                        time_us + "_" + random;
  EXPECT_EQ(report.dll, run_dir + "\\probe.dll");
}

// Bool() yields false and true; false packs the gui variant.
INSTANTIATE_TEST_SUITE_P(Variants, ProtocolTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "console" : "gui"; });

struct Argv0Case {
  const char* name;
  std::string argv0;  // {exe} is the executable's file name
};
void PrintTo(const Argv0Case& c, std::ostream* os) { *os << c.name; }

class OriginalArgv0Test : public ApplicationTest, public ::testing::WithParamInterface<Argv0Case> {};

TEST_P(OriginalArgv0Test, KeepsTheFirstArgumentAsGiven) {
  exe_ = PackTree({{"a", "a"}});
  // The file name is known only after packing, so the cases hold a placeholder. The braces are
  // escaped because they are repetition signs in a regular expression.
  std::string argv0 = std::regex_replace(GetParam().argv0, std::regex("\\{exe\\}"),
                                         exe_.filename().string());
  RunOptions options;
  // The bare and relative forms are meant from the executable's own folder, so the run starts
  // there.
  options.cwd = exe_.parent_path();
  options.argv0 = argv0;
  options.args = {"arg"};
  ProbeReport report = RunProbe(options);
  EXPECT_EQ(report.env["ZORVAN_ORIGINAL_ARGV0"], argv0);
  // Whatever the caller passed as argv[0], run_code gets the full module path; the caller's text
  // survives only in the variable.
  std::vector<std::string> want = {WindowsPath(exe_), "arg"};
  EXPECT_EQ(report.argv, want);
}

INSTANTIATE_TEST_SUITE_P(Forms, OriginalArgv0Test,
                         ::testing::Values(Argv0Case{"bare", "{exe}"},
                                           Argv0Case{"relative", ".\\{exe}"},
                                           Argv0Case{"roundabout", "tree1\\..\\{exe}"},
                                           Argv0Case{"another_name", "some other name"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exit codes: run_code's result, all 32 bits, is the owner's exit code.

class ExitCodeTest : public ApplicationTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ExitCodeTest, RunCodeResultBecomesTheOwnersExitCode) {
  RunOptions options;
  // Passed as unsigned decimal, so 0x80000005 travels as 2147483653. The probe parses it as
  // unsigned and returns the same 32 bits as an int.
  options.args = {"--exit=" + std::to_string(GetParam())};
  RunResult r;
  RunProbe(options, &r);
  EXPECT_EQ(r.exit_code, GetParam()) << r;
}

// 256 would come back as 0 if only the low 8 bits survived. The last two values have the top bit
// set and are negative as an int.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Values(0u, 1u, 7u, 255u, 256u, 0x7FFFFFFFu, 0x80000005u,
                                           0xFFFFFFFFu));

TEST_F(ApplicationTest, ExitCodeFromTheEnvironmentOfTheApplication) {
  // Variables that the user sets pass through owner and child.
  RunOptions options;
  // The probe reads this variable only as its default, and an --exit argument would override it,
  // so none is given. Its parser takes the 0x prefix as hexadecimal.
  options.set_env = {{"ZORVAN_TEST_EXIT", "0xC0000005"}};
  RunResult r;
  RunProbe(options, &r);
  EXPECT_EQ(r.exit_code, 0xC0000005u) << r;
}

// ---------------------------------------------------------------------------
// First entries that cannot run.

TEST_F(ApplicationTest, FirstEntryThatIsNoDllFailsToLoad) {
  // The text file comes first and a working probe.dll second. The launcher must try the first
  // entry and not search for one that loads; the empty standard output below shows that the probe
  // never ran.
  fs::path exe = PackRaw(Container(CompressFrame(
      RecordStream({{"readme.txt", "this is text, not a DLL"}, {"probe.dll", ProbeBytes()}}))));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  EXPECT_EQ(r.out, "") << r;
  // The error number and the system's text are left open; the frame around them and the single
  // line are fixed.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(Error, load DLL\. \(\[Error [0-9]+\] [^\r\n]*\)\r?\n)")))
      << r;
  EXPECT_EQ(r.leftover, 0u) << r;
}

// The DLL loads, since it is valid and exports start_application, so the run gets as far as
// looking up run_code.
TEST_F(ApplicationTest, DllWithoutRunCodeIsRefused) {
  fs::path exe = PackRaw(Container(CompressFrame(
      RecordStream({{"app.dll", ReadFile(AppPath("no_run_code.dll"))}, {"x", "x"}}))));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  // This message goes to standard output, unlike the load failure above, which goes to standard
  // error.
  EXPECT_TRUE(IsLine(r.out, "Error, DLL entry point not found.")) << r;
  EXPECT_EQ(r.err, "") << r;
}

TEST_F(ApplicationTest, ArchiveWithoutEntriesEndsWithoutStartingChildAfterChild) {
  // With only an end record the read loop never runs its body, so first_entry_path stays empty in
  // owner and child alike.
  fs::path exe = PackRaw(Container(CompressFrame(EndRecord())));
  RunOptions options;
  // Bounds the run in case processes keep starting one another.
  options.timeout = 30s;
  RunResult r = RunToEnd(exe, options);
  ASSERT_FALSE(r.timed_out) << "children starting children: " << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  // Neither the wording nor the stream of the message is fixed here.
  EXPECT_NE(r.out + r.err, "") << "the failure needs a message";
  EXPECT_EQ(r.leftover, 0u) << r;
}

// ---------------------------------------------------------------------------
// Where the application's DLLs come from: the run directory, never the
// current directory or the executable's folder.

TEST_F(ApplicationTest, DependencyInTheRunDirectoryIsFoundFromASubdirectory) {
  // The first entry lies in bin\, its dependency at the top of the run
  // directory: only the run directory as a DLL directory finds it.
  fs::path exe = PackRaw(Container(CompressFrame(
      RecordStream({{"bin/app.dll", ReadFile(AppPath("probe_dep.dll"))},
                    {"zdep.dll", ReadFile(AppPath("zdep.dll"))}}))));
  RunResult r = RunToEnd(exe);
  ASSERT_FALSE(r.timed_out) << r;
  // 42 comes from zdep_value through run_code, so it can appear only if the dependency was loaded.
  EXPECT_EQ(r.exit_code, 42u) << r;
  EXPECT_EQ(r.out + r.err, "") << r;
}

TEST_F(ApplicationTest, DllPlantedBesideTheExecutableOrInTheCurrentDirectoryIsNotLoaded) {
  fs::path exe = PackRaw(Container(
      CompressFrame(RecordStream({{"app.dll", ReadFile(AppPath("probe_dep.dll"))}}))));
  fs::path cwd = work_ / "cwd";
  fs::create_directories(cwd);
  // The archive holds no zdep.dll, so the two planted copies are the ones this test offers. If the
  // loader took either, the run would end with 42 instead of 2.
  fs::copy_file(AppPath("zdep.dll"), cwd / "zdep.dll");
  fs::copy_file(AppPath("zdep.dll"), exe.parent_path() / "zdep.dll");
  RunOptions options;
  options.cwd = cwd;
  RunResult r = RunToEnd(exe, options);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 2u) << r;
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(r.err.rfind("Error, load DLL. ([Error ", 0), 0u) << r;
}

// ---------------------------------------------------------------------------
// The application starts its own executable again: that instance finds the
// owner and runs from the owner's run directory.

class SpawnSelfTest : public ApplicationTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpawnSelfTest, SecondInstanceTakesTheChildRole) {
  exe_ = PackTree({{"data/file.txt", "data"}});
  RunOptions options;
  // The outer probe stops parsing at --spawn-self, so --spawn-form has to stand before it and
  // everything after goes to the inner instance. The outer one returns 9, the inner one 5.
  options.args = {"--exit=9", std::string("--spawn-form=") + GetParam(), "--spawn-self",
                  "--exit=5", "inner arg", "--ready=" + WindowsPath(work_ / "ready"),
                  "--release=" + WindowsPath(work_ / "release")};
  auto run = Start(exe_, options);
  ASSERT_TRUE(run->WaitForFile(work_ / "ready", 120s)) << run->Finish();
  // Counted while the inner instance waits for the release file and the outer one waits for it.
  // Both are alive, so a second unpacking would show as a second directory.
  EXPECT_EQ(RunDirectories().size(), 1u) << "the second instance must not unpack";
  WriteFile(work_ / "release", "");
  RunResult r = run->Finish();

  std::vector<ProbeReport> reports = ParseProbe(r.out);
  ASSERT_EQ(reports.size(), 2u) << r;
  // The outer probe writes its block before it spawns, which fixes the order of the reports.
  const ProbeReport& outer = reports[0];
  const ProbeReport& inner = reports[1];
  EXPECT_NE(inner.pid, outer.pid);
  EXPECT_EQ(inner.dll, outer.dll) << "the same run directory";
  // This includes ZORVAN_ORIGINAL_ARGV0, although the prefixed and short forms start the inner
  // instance under another spelling of the path.
  EXPECT_EQ(inner.env, outer.env) << "the child role changes no variable";
  EXPECT_EQ(outer.env.at("ZORVAN_ONEFILE_PARENT"), std::to_string(r.windows_pid));
  // The module path and the four arguments after --spawn-self.
  ASSERT_EQ(inner.argv.size(), 5u) << r;
  EXPECT_EQ(inner.argv[1], "--exit=5");
  EXPECT_EQ(inner.argv[2], "inner arg");
  EXPECT_NE(r.out.find("spawned exit=5\n"), std::string::npos) << r;
  EXPECT_EQ(r.exit_code, 9u) << r;
  EXPECT_EQ(r.leftover, 0u) << r;
}

INSTANTIATE_TEST_SUITE_P(PathForms, SpawnSelfTest,
                         ::testing::Values("plain", "prefixed", "short"));

// ---------------------------------------------------------------------------
// Role detection: an inherited ZORVAN_ONEFILE_PARENT that does not name a
// live owner of this executable leaves the launcher in the owner role.

struct ParentCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: absent
  bool zrun_pid = false;             // a live process of another executable
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class RoleDetectionTest : public ApplicationTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(RoleDetectionTest, NoLiveOwnerMeansOwnerRole) {
  RunOptions options;
  const ParentCase& c = GetParam();
  // zrun_pid takes precedence, and its case leaves value empty. Without either, the variable is
  // removed so that none is inherited from the test's own environment.
  if (c.zrun_pid) options.set_to_zrun_pid = {"ZORVAN_ONEFILE_PARENT"};
  else if (c.value) options.set_env = {{"ZORVAN_ONEFILE_PARENT", *c.value}};
  else options.unset_env = {"ZORVAN_ONEFILE_PARENT"};
  options.args = {"--exit=42"};
  RunResult r;
  ProbeReport report = RunProbe(options, &r);
  EXPECT_EQ(r.exit_code, 42u) << r;
  // Shows the owner role: the inherited value was replaced by the process id of the instance that
  // was started.
  EXPECT_EQ(report.env["ZORVAN_ONEFILE_PARENT"], std::to_string(r.windows_pid));
  EXPECT_EQ(RunDirectories().size(), 0u) << "the owner removes its run directory";
}

// "12a" and "12 " must not be read as 12, and 99999999999 does not fit in 32 bits. 999996 is a
// multiple of 4, as Windows process ids are, so it is refused for naming no process and not for
// its form.
INSTANTIATE_TEST_SUITE_P(
    Values, RoleDetectionTest,
    ::testing::Values(ParentCase{"absent", std::nullopt}, ParentCase{"letters", "abc"},
                      ParentCase{"digits_then_letter", "12a"},
                      ParentCase{"digits_then_space", "12 "},
                      ParentCase{"out_of_range", "99999999999"},
                      ParentCase{"negative", "-1"},
                      ParentCase{"no_such_process", "999996"},
                      ParentCase{"other_executable", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
