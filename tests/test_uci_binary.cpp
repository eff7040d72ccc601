// The built engine driven through a pipe, as a GUI drives it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

TEST(UciBinary, AGuiSession) {
  const EngineRun r = run_engine(
      "uci\r\n"
      "setoption name Threads value 1\n"
      "isready\n"
      "position startpos moves e2e4 e7e5\n"
      "go movetime 100\n"
      "position startpos moves e2e4 x\n"
      "\xFF\n"
      "isready\n"
      "quit\n"
      "isready\n");
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "id name Tarvo 1.0");
  EXPECT_EQ(lines[4], "uciok");
  EXPECT_EQ(lines[5], "readyok");
  // info lines, then one best move, then the second readyok; nothing after quit
  EXPECT_EQ(lines.back(), "readyok");
  EXPECT_EQ(lines[lines.size() - 2].rfind("bestmove ", 0), 0u) << r.out;
  EXPECT_EQ(lines[lines.size() - 2].size(), 13u) << lines[lines.size() - 2];
  EXPECT_EQ(r.err, "invalid square name\nfailed to parse line\n");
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
  // Mode names are case-sensitive: anything else is the command loop.
  r = run_engine("isready\n", "DEBUG");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "readyok\n");
  r = run_engine("isready\n", "debug uci");
  EXPECT_EQ(r.out, "readyok\n");
}

}  // namespace
