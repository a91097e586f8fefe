// Load: 64 instances of one executable started at once, all with the same
// TEMP, each with its own exit code. Every instance must get a run directory
// of its own, return its own code and leave nothing behind. The time of the
// batch against the same 64 runs one after another is reported (printed and
// written to load-report.txt in the work folder), not asserted.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>

#include "batch.h"
#include "fuzz/container_codec.h"

namespace reliability {
namespace {

constexpr int kInstances = 64;

std::u16string read_utf16(const fs::path& path) {
  std::string bytes = read_file(path);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

struct Round {
  uint64_t batch_ms = 0;
  uint64_t slowest_ms = 0;
};

// Runs the 64 instances |parallel| at a time and checks each of them.
Round run_instances(const fs::path& work, const fs::path& exe, size_t parallel) {
  fs::path temp = work / "temp";
  fs::path reports = work / "reports";
  fs::remove_all(temp);
  fs::remove_all(reports);
  fs::create_directories(temp);
  fs::create_directories(reports);
  std::vector<BatchRun> runs;
  for (int i = 0; i < kInstances; ++i) {
    std::string id = std::to_string(i);
    fs::create_directories(work / "cwd" / id);
    // Long enough that the instances overlap while they are unpacked and run.
    runs.push_back({id, exe, temp, work / "cwd" / id,
                    "--exit=" + std::to_string(1000 + i) + " --sleep-ms=250 \"--report=" +
                        windows_path(reports / id) + "\""});
  }
  BatchReport report = run_batch(runs, work / ("batch" + std::to_string(parallel)), parallel,
                                 std::chrono::milliseconds(120000));
  Round round{report.batch_ms, 0};
  std::set<std::u16string> directories;
  for (int i = 0; i < kInstances; ++i) {
    const BatchResult& r = report.results.at(std::to_string(i));
    EXPECT_FALSE(r.timed_out) << "instance " << i;
    EXPECT_EQ(r.exit_code, 1000u + i) << "instance " << i << "\n" << r.out << r.err;
    EXPECT_EQ(r.leftover, 0u) << "instance " << i;
    EXPECT_EQ(r.out + r.err, "") << "instance " << i;
    round.slowest_ms = std::max(round.slowest_ms, r.ms);
    EXPECT_TRUE(fs::is_empty(work / "cwd" / std::to_string(i)))
        << "instance " << i << " wrote into its working directory";
    fs::path reported = reports / std::to_string(i);
    if (!fs::exists(reported)) {
      ADD_FAILURE() << "instance " << i << " never ran the application";
      continue;
    }
    std::u16string dll = read_utf16(reported);
    size_t cut = dll.rfind(u'\\');
    directories.insert(dll.substr(0, cut));
  }
  EXPECT_EQ(directories.size(), static_cast<size_t>(kInstances))
      << "instances shared a run directory";
  EXPECT_EQ(list_tree(temp), std::vector<std::string>{}) << "left behind in TEMP";
  return round;
}

TEST(Load, SixtyFourInstancesAtOnceEachGetTheirOwnRunAndCode) {
  fs::path work = work_root() / "load";
  fs::remove_all(work);
  std::string payload = fuzzkit::container(fuzzkit::compress_frame(fuzzkit::stream_of({
      {u"fault_app.dll", read_file(fault_app_path())},
      {u"data\\a.txt", "alpha"},
      {u"data\\b\\c.bin", std::string(100000, 'c')},
  })));
  write_file(work / "payload.bin", payload);
  fs::path exe = work / "app.exe";
  pack_raw_all({{work / "payload.bin", exe}}, 1);

  Round together = run_instances(work, exe, kInstances);
  Round one_by_one = run_instances(work, exe, 1);

  std::string text = "64 instances at once: " + std::to_string(together.batch_ms) +
                     " ms (slowest instance " + std::to_string(together.slowest_ms) +
                     " ms); one after another: " + std::to_string(one_by_one.batch_ms) +
                     " ms (slowest " + std::to_string(one_by_one.slowest_ms) +
                     " ms); each instance sleeps 250 ms in the application\n";
  std::cout << text;
  std::ofstream(work_root() / "load-report.txt") << text;
  ::testing::Test::RecordProperty("batch_ms", std::to_string(together.batch_ms));
  ::testing::Test::RecordProperty("sequential_ms", std::to_string(one_by_one.batch_ms));
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(work / "batch64");
    fs::remove_all(work / "batch1");
  }
}

}  // namespace
}  // namespace reliability
