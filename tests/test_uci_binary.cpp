// The built engine driven through a pipe, as a GUI drives it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

struct EngineRun {
  std::string out, err;
  int status = -1;  // exit status, -1 when the process did not exit normally
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string t; in >> t;)
    w.push_back(t);
  return w;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the engine with `input` on stdin and `argument` as its last argument.
EngineRun run_engine(const std::string& input, const std::string& argument = "") {
  const std::string base = testing::TempDir() + "tarvo_uci_" + std::to_string(::getpid());
  const std::string in_path = base + ".in", err_path = base + ".err";
  std::ofstream(in_path, std::ios::binary) << input;
  const std::string command =
      std::string("'") + TARVO_BINARY + "' " + argument + " < '" + in_path + "' 2> '" + err_path + "'";
  EngineRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    r.out.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_path);
  std::remove(in_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

// All input at once, as a script would send it: lines after "go" arrive
// while the search runs, so the refused "position" is reported as such and
// the second "readyok" comes before the bestmove, which "quit" brings out
// long before the search's 30 seconds.
TEST(UciBinary, AGuiSession) {
  const auto start = std::chrono::steady_clock::now();
  const EngineRun r = run_engine(
      "uci\r\n"
      "setoption name Threads value 1\n"
      "isready\n"
      "position startpos moves e2e4 e7e5\n"
      "go movetime 30000\n"
      "position startpos moves e2e4 x\n"
      "\xFF\n"
      "isready\n"
      "quit\n"
      "isready\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "id name Tarvo 1.0");
  EXPECT_EQ(lines[7], "uciok");
  EXPECT_EQ(lines[8], "readyok");
  // info lines and the second readyok, then one best move; nothing after quit
  EXPECT_EQ(std::count(lines.begin() + 9, lines.end(), "readyok"), 1) << r.out;
  const auto w = words(lines.back());
  ASSERT_GE(w.size(), 2u) << r.out;
  EXPECT_EQ(w[0], "bestmove") << r.out;
  EXPECT_EQ(w[1].size(), 4u) << lines.back();
  EXPECT_EQ(r.err, "ignored during a search: position (send stop first)\nfailed to parse line\n");
}

TEST(UciBinary, EndOfInputEndsTheLoop) {
  EngineRun r = run_engine("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The last line need not end in a line feed.
  r = run_engine("isready");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "readyok\n");
}

TEST(UciBinary, StartModes) {
  EngineRun r = run_engine("isready\n", "debug");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Only a first argument names a mode; the rest are not read.
  r = run_engine("isready\n", "debug isready");
  EXPECT_EQ(r.out, "");
  // Mode names are case-sensitive: anything else is a UCI line, and with
  // lines on the command line standard input is not read.
  r = run_engine("isready\n", "DEBUG isready");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "readyok\n");
}

// "info depth D seldepth S score cp S nodes N nps R hashfull H time T pv M...",
// every number whole, the pv last and not empty.
bool is_info_line(const std::string& line, unsigned expected_depth) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;)
    t.push_back(w);
  auto number = [](const std::string& w, bool sign) {
    std::size_t i = sign && !w.empty() && w[0] == '-' ? 1 : 0;
    return i < w.size() && w.find_first_not_of("0123456789", i) == std::string::npos;
  };
  const std::size_t n = t.size();
  if (n < 18 || t[0] != "info" || t[1] != "depth" || t[3] != "seldepth" || t[5] != "score" || t[6] != "cp" ||
      t[8] != "nodes" || t[10] != "nps" || t[12] != "hashfull" || t[14] != "time" || t[16] != "pv")
    return false;
  if (t[2] != std::to_string(expected_depth) || !number(t[4], false) || !number(t[7], true) ||
      !number(t[9], false) || !number(t[11], false) || !number(t[13], false) || !number(t[15], false))
    return false;
  if (std::stoul(t[13]) > 1000)
    return false;
  for (std::size_t i = 17; i < n; ++i)
    if (t[i].size() < 4 || t[i].size() > 5)
      return false;
  return true;
}

TEST(UciBinary, ClockSearchReportsEveryDepthAndALegalMove) {
  Board after_e4 = Board::from(START_FEN);
  play_unchecked(after_e4, legal_move(after_e4, "e2e4"));
  const EngineRun r = run_engine(
      "setoption name Threads value 1\n"
      "setoption name Hash value 16\n"
      "position startpos moves e2e4\n"
      "go wtime 60000 btime 60000\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(is_info_line(lines[i], unsigned(i + 1))) << lines[i];
  const auto best = words(lines.back());
  ASSERT_GE(best.size(), 2u);
  ASSERT_EQ(best[0], "bestmove") << lines.back();
  EXPECT_FALSE(find_in(gen_legal(after_e4), best[1]).is_null()) << lines.back();
}

TEST(UciBinary, MoveTimeIsHonoured) {
  // 100 ms of search; the rest is start-up and a generous allowance for a
  // busy machine, far below what a search ignoring its limit would take.
  const auto start = std::chrono::steady_clock::now();
  const EngineRun r = run_engine("setoption name Threads value 2\nposition startpos\ngo movetime 100\n");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out).back().rfind("bestmove ", 0), 0u) << r.out;
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

}  // namespace
