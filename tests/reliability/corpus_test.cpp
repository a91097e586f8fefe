// The damaged containers of corpus/ (hand-made, and every input the fuzzer
// ever crashed on) must keep ending the same way, in both roles, when the
// launcher's own reader and record loop run over them natively.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/payload_harness.h"

namespace {

namespace fs = std::filesystem;

struct Expectation {
  std::string owner, child;
};

std::map<std::string, Expectation> read_expectations(const fs::path& file) {
  std::map<std::string, Expectation> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    size_t bar = line.find(" | ");
    if (space == std::string::npos || bar == std::string::npos || bar < space) {
      ADD_FAILURE() << "malformed line in EXPECTED: " << line;
      continue;
    }
    out[line.substr(0, space)] = {line.substr(space + 1, bar - space - 1), line.substr(bar + 3)};
  }
  return out;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DamagedCorpus, EveryInputEndsAsRecorded) {
  const fs::path dir = ZORVAN_CORPUS_DIR;
  std::map<std::string, Expectation> expected = read_expectations(dir / "EXPECTED");
  ASSERT_FALSE(expected.empty()) << "no expectations in " << dir;
  for (const auto& item : fs::directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name == "EXPECTED") continue;
    auto found = expected.find(name);
    if (found == expected.end()) {
      ADD_FAILURE() << name << " has no line in EXPECTED";
      continue;
    }
    std::string bytes = read_bytes(item.path());
    // The reader gets exactly the container's bytes and nothing after them.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    std::string owner = describe(run_container(exact.get(), bytes.size(), true));
    std::string child = describe(run_container(exact.get(), bytes.size(), false));
    EXPECT_EQ(owner, found->second.owner) << name << ", owner role";
    EXPECT_EQ(child, found->second.child) << name << ", child role";
    expected.erase(found);
  }
  for (const auto& [name, e] : expected) ADD_FAILURE() << "EXPECTED names a missing file: " << name;
}

}  // namespace
