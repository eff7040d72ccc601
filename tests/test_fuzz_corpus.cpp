// Every file of the fuzzing corpus (tests/fuzz/<harness>/) replayed through
// the entry its harness calls: the inputs that once found a fault, and the
// seeds, stay checked on every change without clang or libFuzzer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/entries.hpp"

using namespace tarvo;

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files(const std::string& harness) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TARVO_FUZZ_CORPUS) / harness))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FuzzCorpus, EveryFileReplaysWithoutAFault) {
  struct Harness {
    const char* name;
    std::string (*entry)(std::string_view);
  };
  const Harness harnesses[] = {{"uci", fuzz_uci}, {"fen", fuzz_fen}, {"records", fuzz_records}, {"viri", fuzz_viri}};
  for (const Harness& h : harnesses) {
    const std::vector<fs::path> files = corpus_files(h.name);
    EXPECT_GE(files.size(), 10u) << "the " << h.name << " corpus has lost its seeds";
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const std::string fault = h.entry(read_bytes(file));
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(fault, "");
    }
  }
}

}  // namespace
