// Cleanup: the owner removes its run directory when the child has ended, and
// on a console interrupt it gives a running child up to 5 seconds, then
// terminates it, and removes the run directory.
#include <signal.h>

#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct EndCase {
  const char* name;
  bool console;
  // A function and not a vector, so the DLL is read when the case runs and not while GoogleTest
  // registers the cases.
  std::vector<Entry> (*entries)();
  std::vector<std::string> args;
  uint32_t exit_code;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// probe.dll stays first because the launcher loads the first entry. The others add nested
// directories and an empty file to remove.
std::vector<Entry> ProbeTree() {
  return {{"probe.dll", ReadFile(AppPath("probe.dll"))}, {"data/a/b.txt", "b"}, {"c", ""}};
}
std::vector<Entry> NoDllTree() { return {{"readme.txt", "not a DLL"}, {"data/x", "x"}}; }
std::vector<Entry> DeepTree() {
  // Paths far beyond MAX_PATH (260 units) below the run directory.
  std::vector<Entry> e = ProbeTree();
  std::string path;
  // Ten levels of 7 units and fifty of 8 make 470, and bottom.txt brings the relative path to 480.
  for (int i = 0; i < 60; ++i) path += "level" + std::to_string(i) + "/";
  e.push_back({path + "bottom.txt", "deep"});
  return e;
}

class RunEndTest : public LauncherTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEndTest, NothingIsLeftInTheTemporaryFolder) {
  const EndCase& c = GetParam();
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(c.entries()))), c.console);
  RunOptions options;
  options.args = c.args;
  RunResult r = RunToEnd(exe, options);
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, c.exit_code) << r;
  EXPECT_EQ(r.leftover, 0u) << r;
  // Looks at the whole temporary folder, so a leftover outside the run directory fails too.
  EXPECT_TRUE(fs::is_empty(temp_)) << Describe(TakeSnapshot(temp_));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(EndCase{"gui_exit_0", false, ProbeTree, {}, 0},
                      EndCase{"gui_exit_7", false, ProbeTree, {"--exit=7"}, 7},
                      EndCase{"console_exit_top_bit", true, ProbeTree, {"--exit=0x80000005"},
                              0x80000005u},
                      EndCase{"deep_tree", false, DeepTree, {}, 0},
                      // The child fails; the owner still cleans up after it.
                      EndCase{"child_cannot_load_its_dll", false, NoDllTree, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, ConcurrentRunsKeepApartAndBothClean) {
  fs::path exe = PackRaw(Container(CompressFrame(RecordStream(ProbeTree()))));
  // Each run gets its own ready file and exit code, but both wait for the same release file, so
  // one write lets both go.
  auto held = [&](int i) {
    RunOptions options;
    options.args = {"--exit=" + std::to_string(10 + i),
                    "--ready=" + WindowsPath(work_ / ("ready" + std::to_string(i))),
                    "--release=" + WindowsPath(work_ / "release")};
    return options;
  };
  auto first = Start(exe, held(1));
  auto second = Start(exe, held(2));
  ASSERT_TRUE(first->WaitForFile(work_ / "ready1", 120s)) << first->Finish();
  ASSERT_TRUE(second->WaitForFile(work_ / "ready2", 120s)) << second->Finish();
  // Both applications are held at this point, so both directories must exist at once.
  EXPECT_EQ(RunDirectories().size(), 2u) << "each owner has a run directory of its own";
  WriteFile(work_ / "release", "");
  RunResult a = first->Finish();
  RunResult b = second->Finish();
  // The codes differ so that an owner returning the other run's result would be noticed.
  EXPECT_EQ(a.exit_code, 11u) << a;
  EXPECT_EQ(b.exit_code, 12u) << b;
  ASSERT_EQ(ParseProbe(a.out).size(), 1u) << a;
  ASSERT_EQ(ParseProbe(b.out).size(), 1u) << b;
  EXPECT_NE(ParseProbe(a.out)[0].dll, ParseProbe(b.out)[0].dll);
  EXPECT_TRUE(fs::is_empty(temp_)) << Describe(TakeSnapshot(temp_));
}

// A console interrupt (SIGINT to the owner's Wine process, which Wine turns
// into CTRL_C_EVENT) while the application runs.
class InterruptTest : public LauncherTest {
 protected:
  struct Outcome {
    RunResult result;
    // Taken when the polling loop sees the end, before Finish, so collecting the result does not
    // count.
    Clock::duration after_signal;
    bool child_finished;  // the application reached its end by itself
  };

  Outcome InterruptWhileRunning(int sleep_ms) {
    PackOptions pack;
    // Packed as a console program, since the interrupt is a console event.
    pack.console = true;
    fs::path exe = PackTree({{"data/x", "x"}}, pack);
    RunOptions options;
    options.args = {"--ready=" + WindowsPath(work_ / "ready"),
                    "--sleep-ms=" + std::to_string(sleep_ms),
                    "--done=" + WindowsPath(work_ / "done")};
    auto run = Start(exe, options);
    Outcome o;
    // The signal must not come before the application runs, or the test would measure an
    // interrupted start instead.
    if (!run->WaitForFile(work_ / "ready", 120s)) {
      ADD_FAILURE() << "the application never started: " << run->Finish();
      return o;
    }
    EXPECT_EQ(RunDirectories().size(), 1u);
    // kill needs the Unix process id, not the Windows one that the protocol variables carry.
    pid_t owner = run->ProgramUnixPid();
    auto signalled = Clock::now();
    kill(owner, SIGINT);
    while (!run->Ended() && Clock::now() - signalled < 60s) std::this_thread::sleep_for(10ms);
    o.after_signal = Clock::now() - signalled;
    o.result = run->Finish();
    // The probe creates this file just before run_code returns, so a terminated child leaves none.
    o.child_finished = fs::exists(work_ / "done");
    return o;
  }
};

TEST_F(InterruptTest, ChildStillRunningAfterFiveSecondsIsTerminated) {
  // Sleeps 30 seconds, far beyond the 5 that the owner grants.
  Outcome o = InterruptWhileRunning(30000);
  EXPECT_FALSE(o.result.timed_out) << o.result;
  EXPECT_FALSE(o.child_finished) << "the child ran to its end instead of being terminated";
  EXPECT_EQ(o.result.leftover, 0u) << "the child outlived the owner";
  EXPECT_TRUE(fs::is_empty(temp_)) << Describe(TakeSnapshot(temp_));
  // It gets its 5 seconds first; 25 more would mean nobody terminated it.
  EXPECT_GE(o.after_signal, 4500ms);
  // The lower bound leaves half a second for timer slack. The upper one allows a slow cleanup but
  // stays well below the 30 second sleep.
  EXPECT_LT(o.after_signal, 20s);
}

TEST_F(InterruptTest, ChildEndingWithinFiveSecondsIsNotTerminated) {
  // 1.5 seconds fits within the 5, so the done file must appear even though the interrupt came
  // during the sleep.
  Outcome o = InterruptWhileRunning(1500);
  EXPECT_FALSE(o.result.timed_out) << o.result;
  EXPECT_TRUE(o.child_finished) << "a child that ends in time must not be terminated";
  EXPECT_EQ(o.result.leftover, 0u);
  EXPECT_TRUE(fs::is_empty(temp_)) << Describe(TakeSnapshot(temp_));
  EXPECT_LT(o.after_signal, 20s);
}

}  // namespace
}  // namespace e2e
