// Damaged payloads by the hundred (by the thousand from scripts/fuzz): each
// variant of a valid container is embedded with --raw-payload and run under
// Wine in a folder of its own, with its own TEMP. Every run must end with one
// of the launcher's messages and exit code 2, with the abort status for an
// overflow, or (for a harmless damage) by running the application; none may
// hang, leave a process behind or write outside its run directory.
//
// ZORVAN_DAMAGE_SEED and ZORVAN_DAMAGE_COUNT choose the set; the seed is
// printed with every failure, so a failing set can be run again exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "batch.h"
#include "damage.h"
#include "fuzz/container_codec.h"

namespace reliability {
namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 0) : fallback;
}

// A base container like the packer makes: the application's DLL first, then
// files in nested folders, an empty one, and one that spans several of the
// reader's 128 KiB decode buffers.
std::string base_container() {
  if (const char* given = std::getenv("ZORVAN_DAMAGE_BASE"); given != nullptr && *given != 0) {
    return read_file(given);
  }
  std::string big(300000, '\0');
  uint32_t x = 7;
  for (char& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return fuzzkit::container(fuzzkit::compress_frame(fuzzkit::stream_of({
      {u"fault_app.dll", read_file(fault_app_path())},
      {u"readme.txt", "a packaged application\r\n"},
      {u"data\\big.bin", big},
      {u"data\\empty", ""},
      {u"data\\deep\\er\\leaf.txt", "leaf"},
  })));
}

// What a run may leave in its TEMP: nothing once the application ran (the
// owner removes the run directory) or before unpacking began; the run
// directory with what was written so far after a failure while unpacking.
size_t run_directories_allowed(Outcome o) {
  switch (o) {
    case Outcome::decode:
    case Outcome::memory:
    case Outcome::open_failed:
    case Outcome::write_failed:
    case Outcome::abnormal:
      return 1;
    default:
      return 0;
  }
}

// Packs and runs |variants|, then checks every run. |label| names the work
// folder.
void run_and_check(const std::vector<Variant>& variants, const std::string& label,
                   const std::string& reproduce) {
  fs::path work = work_root() / label;
  fs::remove_all(work);
  fs::path runs_root = work / "runs";
  std::vector<std::pair<fs::path, fs::path>> packs;
  std::vector<BatchRun> runs;
  for (size_t i = 0; i < variants.size(); ++i) {
    std::string id = std::to_string(i);
    fs::path dir = runs_root / id;
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "cwd");
    write_file(dir / "payload.bin", variants[i].container);
    packs.emplace_back(dir / "payload.bin", dir / "app.exe");
    runs.push_back({id, dir / "app.exe", dir / "temp", dir / "cwd", ""});
  }
  size_t cpus = std::max(2u, std::thread::hardware_concurrency());
  pack_raw_all(packs, cpus);
  size_t parallel = std::min<size_t>(cpus, 16);
  BatchReport report = run_batch(runs, work / "batch", parallel, std::chrono::milliseconds(30000));

  // A start of the child that the system refused says nothing about the
  // payload (Wine does it now and then under load): such runs go once more,
  // from a clean TEMP, and the second result counts.
  std::vector<BatchRun> again;
  for (const BatchRun& run : runs) {
    const BatchResult& r = report.results.at(run.id);
    if (!r.timed_out && classify(r.exit_code, r.out, r.err) == Outcome::child_start_failed) {
      fs::remove_all(run.temp);
      fs::create_directories(run.temp);
      again.push_back(run);
    }
  }
  if (!again.empty()) {
    BatchReport second = run_batch(again, work / "batch-again", std::min<size_t>(parallel, 4),
                                   std::chrono::milliseconds(30000));
    for (const auto& [id, result] : second.results) report.results[id] = result;
  }

  std::map<std::string, std::map<std::string, int>> table;  // kind -> outcome -> runs
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const BatchResult& r = report.results.at(std::to_string(i));
    Outcome o = r.timed_out ? Outcome::timeout : classify(r.exit_code, r.out, r.err);
    ++table[v.kind][name_of(o)];
    std::string where = "variant " + std::to_string(i) + " (" + v.kind + ": " + v.detail + "), " +
                        reproduce + "\n  exit " + std::to_string(r.exit_code) +
                        (r.timed_out ? " TIMED OUT" : "") + "\n  stdout: " + r.out +
                        "\n  stderr: " + r.err + "\n  payload: " +
                        (runs_root / std::to_string(i) / "payload.bin").string();
    EXPECT_TRUE(v.allowed.count(o) == 1) << "ended as " << name_of(o) << ": " << where;
    EXPECT_EQ(r.leftover, 0u) << "a process outlived the owner: " << where;

    fs::path dir = runs_root / std::to_string(i);
    EXPECT_TRUE(fs::is_empty(dir / "cwd")) << "wrote into the working directory: " << where;
    size_t run_dirs = 0;
    for (const auto& item : fs::directory_iterator(dir / "temp")) {
      std::string name = item.path().filename().string();
      if (item.is_directory() && name.rfind("onefile_", 0) == 0) {
        ++run_dirs;
      } else {
        ADD_FAILURE() << "wrote " << name << " into TEMP beside the run directory: " << where;
      }
    }
    EXPECT_LE(run_dirs, run_directories_allowed(o)) << "run directories left behind: " << where;
    for (const auto& item : fs::directory_iterator(dir)) {
      std::string name = item.path().filename().string();
      static const std::set<std::string> kOwn = {"payload.bin", "app.exe", "app.exe.pack.out",
                                                 "app.exe.pack.err", "temp", "cwd"};
      EXPECT_TRUE(kOwn.count(name) == 1) << "wrote " << name << " beside the executable: " << where;
    }
  }
  for (const auto& item : fs::directory_iterator(runs_root)) {
    EXPECT_TRUE(item.is_directory()) << "wrote " << item.path() << " among the runs";
  }

  std::cout << variants.size() << " variants, " << reproduce << ", batch " << report.batch_ms
            << " ms, " << again.size() << " run again after a refused child start\n";
  for (const auto& [kind, outcomes] : table) {
    std::cout << "  " << kind << ":";
    for (const auto& [outcome, n] : outcomes) std::cout << " " << outcome << "=" << n;
    std::cout << "\n";
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(DamagedPayloads, EveryRunEndsWithAKnownFailureOrRunsTheApplication) {
  uint64_t seed = env_number("ZORVAN_DAMAGE_SEED", 20261218);
  size_t count = env_number("ZORVAN_DAMAGE_COUNT", 150);
  std::vector<Variant> variants = make_variants(base_container(), seed, count);
  run_and_check(variants, "damaged",
                "ZORVAN_DAMAGE_SEED=" + std::to_string(seed) +
                    " ZORVAN_DAMAGE_COUNT=" + std::to_string(count));
}

// Names with ".." levels would put files beside the run directory, beside
// the executable, or further up; the checks above find any such file.
TEST(DamagedPayloads, NamesThatClimbOutOfTheRunDirectoryAreRefused) {
  run_and_check(escape_variants(base_container()), "escapes", "the fixed escape set");
}

}  // namespace
}  // namespace reliability
