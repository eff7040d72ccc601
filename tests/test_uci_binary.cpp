// The built engine driven through a pipe, as a GUI drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"
#include "uci/uci.hpp"
#include "uci_bad_input.hpp"

using namespace tarvo;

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
// the second "readyok" comes before the bestmove, which "quit" brings out;
// the "isready" after "quit" is never read.
TEST(UciBinary, AGuiSession) {
  const EngineRun r = run_engine(
      "uci\r\n"
      "setoption name Threads value 1\n"
      "isready\n"
      "position startpos moves e2e4 e7e5\n"
      "go infinite\n"
      "position startpos moves e2e4 x\n"
      "\xFF\n"
      "isready\n"
      "quit\n"
      "isready\n");
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  // The name, one line per option, the author, uciok.
  const std::size_t uciok = option_table().size() + 2;
  ASSERT_GE(lines.size(), uciok + 4) << r.out;
  EXPECT_EQ(lines[0], "id name Tarvo 1.0");
  EXPECT_EQ(lines[uciok], "uciok");
  EXPECT_EQ(lines[uciok + 1], "readyok");
  // info lines and the second readyok, then one best move; nothing after quit
  EXPECT_EQ(std::count(lines.begin() + std::ptrdiff_t(uciok) + 2, lines.end(), "readyok"), 1) << r.out;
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

// Tablebases through the engine: with the path set a position of the tables
// counts its probes and shows a tablebase score; a bad path is reported and
// the engine answers as it would without one. Skipped where the shared
// tables or the library are missing.
TEST(UciBinary, SyzygyPathGoodAndBad) {
  if (!std::filesystem::exists(TARVO_SYZYGY_DIR))
    GTEST_SKIP() << "no tables at " << TARVO_SYZYGY_DIR;
  const std::string search = "position fen 4k3/8/8/8/8/8/3r4/R2QK3 w - - 0 1\ngo depth 6\n";
  const EngineRun good = run_engine("setoption name SyzygyPath value " + std::string(TARVO_SYZYGY_DIR) + "\n" + search);
  if (good.out.find("libfathom1) is not installed") != std::string::npos)
    GTEST_SKIP() << "the Syzygy library is not installed";
  EXPECT_NE(good.out.find("info string found 70 tablebase files, up to 4 pieces"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find(" tbhits "), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("score cp 19"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("bestmove "), std::string::npos);

  for (const char* bad : {"/nonexistent/tables", "/dev/null", ""}) {
    SCOPED_TRACE(bad);
    const EngineRun r = run_engine(std::string("setoption name SyzygyPath value ") + bad + "\n" + search);
    EXPECT_EQ(r.status, 0);
    if (*bad) {
      EXPECT_NE(r.out.find("info string no usable tablebase files in "), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find(" tbhits "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bestmove "), std::string::npos) << r.out;
  }
}

// The directory of links to the vetted tables is the engine's own scratch:
// it goes when the engine ends, whether the tables were loaded or refused.
TEST(UciBinary, SyzygyScratchDirectoryGoesWithTheEngine) {
  if (!std::filesystem::exists(TARVO_SYZYGY_DIR))
    GTEST_SKIP() << "no tables at " << TARVO_SYZYGY_DIR;
  const std::filesystem::path scratch = testing::TempDir() + "tarvo_scratch_" + std::to_string(::getpid());
  for (const std::string& path : {std::string(TARVO_SYZYGY_DIR), std::string("/nonexistent/tables")}) {
    SCOPED_TRACE(path);
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const std::string out = (scratch / "out.txt").string();
    const std::string command = "TMPDIR='" + scratch.string() + "' '" + TARVO_BINARY +
                                "' 'setoption name SyzygyPath value " + path + "' 'go depth 2' quit > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string said = read_file(out);
    if (said.find("libfathom1) is not installed") != std::string::npos)
      GTEST_SKIP() << "the Syzygy library is not installed";
    EXPECT_NE(said.find("bestmove "), std::string::npos) << said;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
      if (entry.path().filename() != "out.txt")
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  }
  std::filesystem::remove_all(scratch);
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
  if (t[2] != std::to_string(expected_depth) || !number(t[4], false) || !number(t[7], true) || !number(t[9], false) ||
      !number(t[11], false) || !number(t[13], false) || !number(t[15], false))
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
  // 100 ms of search. At the end of its input the engine lets a search run
  // to its end, so one that ignored its limit would go on towards its deepest depth
  // for hours: the bound is far above what any machine needs for start-up
  // and 100 ms (a sanitizer build on a busy machine, a minute), and far
  // below that. The limiter's deadlines themselves are checked with fixed
  // instants (TimePlan).
  const auto start = std::chrono::steady_clock::now();
  const EngineRun r = run_engine("setoption name Threads value 2\nposition startpos\ngo movetime 100\n");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out).back().rfind("bestmove ", 0), 0u) << r.out;
  std::cout << "[ figures  ] go movetime 100 answered, process start to exit, in " << elapsed.count() << " ms\n";
  EXPECT_LT(elapsed, std::chrono::seconds(300));
}

// ------------------------------------------------------------ a live engine

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The engine as a GUI runs it: a child process whose standard input is
// written to over time and whose output is read line by line as it comes.
// Standard error goes to a file, read once the process has ended.
class EngineProcess {
 public:
  explicit EngineProcess(const std::vector<std::string>& args = {}) {
    // A write to an engine that has already left must fail, not kill the tests.
    ::signal(SIGPIPE, SIG_IGN);
    err_path_ =
        testing::TempDir() + "tarvo_live_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".err";
    std::vector<std::string> argv_text{TARVO_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
      return;
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    to_engine_ = in[1];
    from_engine_ = out[0];
  }

  ~EngineProcess() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (from_engine_ >= 0)
      ::close(from_engine_);
    std::remove(err_path_.c_str());
  }

  bool started() const { return pid_ > 0 && to_engine_ >= 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(to_engine_, text.data(), text.size()), ssize_t(text.size())) << line;
  }

  void close_input() {
    if (to_engine_ >= 0)
      ::close(to_engine_);
    to_engine_ = -1;
  }

  // The next line, or none when no whole line came within `timeout`.
  std::optional<std::string> next_line(Millis timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        lines_.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
      if (left <= 0 || from_engine_ < 0)
        return std::nullopt;
      pollfd p{from_engine_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0)
        continue;
      char chunk[4096];
      const ssize_t n = ::read(from_engine_, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(from_engine_);
        from_engine_ = -1;
      } else {
        buffer_.append(chunk, std::size_t(n));
      }
    }
  }

  // Reads until a line starting with `prefix`; none if `timeout` passes first.
  std::optional<std::string> wait_for(std::string_view prefix, Millis timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
      const auto line = next_line(std::max(left, Millis(0)));
      if (!line)
        return std::nullopt;
      if (line->rfind(prefix, 0) == 0)
        return line;
    }
  }

  // The exit status, or none if the process is still running after `timeout`.
  std::optional<int> wait_exit(Millis timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!status_) {
      int status;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (SteadyClock::now() > deadline)
        return std::nullopt;
      else
        std::this_thread::sleep_for(Millis(2));
    }
    return status_;
  }

  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  std::string err() const { return read_file(err_path_); }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int to_engine_ = -1, from_engine_ = -1;
  std::string buffer_, err_path_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Answers come in milliseconds (the tests print them as figures). The
// bounds only tell an answer from none: the searches that must be
// interrupted never end by themselves, so an engine that ignored the input
// would never answer, and a minute is more than a machine however slow or
// busy needs to read a line.
constexpr Millis ANSWER_BOUND{60000};
constexpr Millis EXIT_BOUND{60000};
// For what must happen but need not be quick.
constexpr Millis PATIENCE{120000};

Millis since(SteadyClock::time_point t) { return std::chrono::duration_cast<Millis>(SteadyClock::now() - t); }

// An engine with one thread and a small table, its position set, searching
// and past its first depth.
void start_searching(EngineProcess& e, const std::string& go, const std::string& position = "position startpos") {
  ASSERT_TRUE(e.started());
  e.send("setoption name Threads value 1");
  e.send("setoption name Hash value 16");
  e.send(position);
  e.send(go);
  ASSERT_TRUE(e.wait_for("info depth 1 ", PATIENCE)) << go;
}

std::size_t count_prefixed(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::size_t(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(UciLive, StopEndsAnInfiniteSearchAtOnce) {
  EngineProcess e;
  start_searching(e, "go infinite");
  std::this_thread::sleep_for(Millis(100));
  const auto sent = SteadyClock::now();
  e.send("stop");
  const auto best = e.wait_for("bestmove ", PATIENCE);
  const Millis latency = since(sent);
  ASSERT_TRUE(best);
  std::cout << "[ figures  ] stop answered in " << latency.count() << " ms\n";
  EXPECT_LT(latency, ANSWER_BOUND);
  // Still serving, and with no second answer.
  e.send("isready");
  ASSERT_TRUE(e.wait_for("readyok", PATIENCE));
  EXPECT_EQ(count_prefixed(e.lines(), "bestmove"), 1u);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(PATIENCE), 0);
}

TEST(UciLive, IsreadyDuringASearchIsAnsweredAtOnce) {
  EngineProcess e;
  start_searching(e, "go infinite");
  const auto sent = SteadyClock::now();
  e.send("isready");
  ASSERT_TRUE(e.wait_for("readyok", PATIENCE));
  const Millis latency = since(sent);
  std::cout << "[ figures  ] isready answered in " << latency.count() << " ms during a search\n";
  EXPECT_LT(latency, ANSWER_BOUND);
  EXPECT_EQ(count_prefixed(e.lines(), "bestmove"), 0u) << "the search goes on";
  e.send("stop");
  EXPECT_TRUE(e.wait_for("bestmove ", PATIENCE));
}

TEST(UciLive, QuitDuringASearchExitsPromptly) {
  EngineProcess e;
  start_searching(e, "go infinite");
  const auto sent = SteadyClock::now();
  e.send("quit");
  const auto status = e.wait_exit(PATIENCE);
  const Millis latency = since(sent);
  std::cout << "[ figures  ] quit during a search exited in " << latency.count() << " ms\n";
  EXPECT_EQ(status, 0);
  EXPECT_LT(latency, EXIT_BOUND);
  EXPECT_EQ(e.err(), "");
}

// No line of output for `quiet`: in particular no bestmove.
bool no_bestmove_for(EngineProcess& e, Millis quiet) {
  const auto until = SteadyClock::now() + quiet;
  while (SteadyClock::now() < until)
    if (const auto line = e.next_line(std::chrono::duration_cast<Millis>(until - SteadyClock::now())))
      if (line->rfind("bestmove", 0) == 0)
        return false;
  return true;
}

// The exchanges of a game with pondering: a hit, a miss, and a ponder search
// that reaches its depth limit before the hit.
TEST(UciLive, PonderAndPonderhit) {
  EngineProcess e;
  e.send("setoption name Ponder value true");
  // A one-second clock gives this move some 100 ms at most: the search would
  // long have answered were it not pondering.
  start_searching(e, "go ponder wtime 1000 btime 1000", "position startpos moves e2e4 e7e5");
  EXPECT_TRUE(no_bestmove_for(e, Millis(600))) << "a ponder search answers only after ponderhit or stop";
  auto sent = SteadyClock::now();
  e.send("ponderhit");
  auto best = e.wait_for("bestmove ", PATIENCE);
  ASSERT_TRUE(best);
  std::cout << "[ figures  ] ponderhit with a one-second clock answered in " << since(sent).count() << " ms\n";
  EXPECT_LT(since(sent), ANSWER_BOUND) << "after the hit the clock runs";

  // A miss: stop, then the real position at once.
  e.send("position startpos moves e2e4 e7e5 g1f3");
  e.send("go ponder wtime 60000 btime 60000");
  EXPECT_TRUE(no_bestmove_for(e, Millis(300)));
  e.send("stop");
  ASSERT_TRUE(e.wait_for("bestmove ", PATIENCE));
  e.send("position startpos moves e2e4 e7e5 g1f3 b8c6");
  e.send("go movetime 100");
  best = e.wait_for("bestmove ", PATIENCE);
  ASSERT_TRUE(best) << "the go after a stopped ponder search is handled";

  // Finished at its depth limit, the ponder search still waits for the hit.
  e.send("position startpos moves e2e4");
  e.send("go ponder depth 2");
  EXPECT_TRUE(no_bestmove_for(e, Millis(500)));
  sent = SteadyClock::now();
  e.send("ponderhit");
  ASSERT_TRUE(e.wait_for("bestmove ", PATIENCE));
  EXPECT_LT(since(sent), ANSWER_BOUND);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(PATIENCE), 0);
  EXPECT_EQ(e.err(), "");
  EXPECT_EQ(count_prefixed(e.lines(), "bestmove"), 4u);
}

// Each go line gets exactly one bestmove, and the next position and go,
// sent the moment it arrives, are handled.
TEST(UciLive, EveryGoGetsOneBestmove) {
  struct Case {
    std::string position;
    std::string go;
    bool needs_stop;  // searches until told otherwise
    Millis bound;     // answers well within this
    std::string err;  // on standard error, in order
  };
  const std::string START = "position startpos";
  const std::string MATED = "position fen R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1";
  const Case cases[] = {
      {START, "go wtime -12 btime 5000", false, PATIENCE, ""},
      {START, "go wtime 0 btime 0", false, PATIENCE, ""},
      {START, "go wtime 1000 btime 1000 winc 10 binc 10 banana", false, PATIENCE, "go: ignoring unknown word banana\n"},
      {START, "go wtime 300 btime 300 movestogo 1", false, PATIENCE, ""},
      {START, "go movetime 50", false, PATIENCE, ""},
      {START, "go nodes 5000", false, PATIENCE, ""},
      {START, "go depth 3", false, PATIENCE, ""},
      // both limits hold: a depth-limited search ends long before its minute
      {START, "go depth 2 movetime 60000", false, Millis(20000), ""},
      {START, "go movetime 300 depth 60", false, Millis(20000), ""},
      {START, "go depth x movetime 50", false, PATIENCE, "failed to convert depth to int\n"},
      {START, "go searchmoves e2e4 d2d4 depth 2", false, PATIENCE, ""},
      {START, "go startpos moves e2e4 depth 2", false, PATIENCE, ""},
      {START, "go", true, PATIENCE, ""},
      {START, "go infinite", true, PATIENCE, ""},
      {START, "go ponder", true, PATIENCE, ""},
      {START, "go movetime", true, PATIENCE, "failed to convert movetime to int\n"},
      {START, "go infinite depth 1", true, PATIENCE, ""},
      {MATED, "go depth 5", false, PATIENCE, ""},
      {MATED, "go infinite", true, PATIENCE, ""},
  };
  EngineProcess e;
  ASSERT_TRUE(e.started());
  e.send("setoption name Threads value 2");
  e.send("setoption name Hash value 16");
  std::string expected_err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position + " | " + c.go);
    const std::size_t before = e.lines().size();
    e.send(c.position);
    const auto sent = SteadyClock::now();
    e.send(c.go);
    if (c.needs_stop) {
      EXPECT_TRUE(no_bestmove_for(e, Millis(200)));
      e.send("stop");
    }
    const auto best = e.wait_for("bestmove ", c.bound);
    ASSERT_TRUE(best) << "no bestmove";
    EXPECT_LT(since(sent), c.bound);
    e.send("isready");
    ASSERT_TRUE(e.wait_for("readyok", PATIENCE));
    const std::vector<std::string> reply(e.lines().begin() + std::ptrdiff_t(before), e.lines().end());
    EXPECT_EQ(count_prefixed(reply, "bestmove"), 1u);
    const auto w = words(*best);
    if (c.position == MATED) {
      EXPECT_EQ(*best, "bestmove 0000");
      continue;
    }
    ASSERT_GE(w.size(), 2u);
    EXPECT_NE(w[1], "0000");
    std::string last_pv;
    for (const std::string& l : reply)
      if (l.rfind("info depth ", 0) == 0)
        last_pv = l.substr(l.find(" pv ") + 4);
    if (!last_pv.empty()) {
      EXPECT_EQ(words(last_pv)[0], w[1]) << "the move played heads the last line shown";
    }
    expected_err += c.err;
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(PATIENCE), 0);
  EXPECT_EQ(e.err(), expected_err);
}

// Piped input that ends: an infinite search is stopped, any other finishes.
TEST(UciLive, EndOfInputStopsOnlyWhatOnlyStopCouldEnd) {
  EngineRun r = run_engine("setoption name Threads value 1\ngo infinite\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_prefixed(lines_of(r.out), "bestmove"), 1u) << r.out;
  r = run_engine("setoption name Threads value 1\ngo depth 6\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("info depth 6 "), std::string::npos) << r.out;
  EXPECT_EQ(count_prefixed(lines_of(r.out), "bestmove"), 1u) << r.out;
}

// OpenBench passes UCI lines as arguments: each runs in turn (a search to
// its end before the next line), then the program ends without reading input.
TEST(UciLive, CommandLineLines) {
  EngineRun r = run_engine("go infinite\n",
                           "'setoption name Threads value 1' 'position startpos moves e2e4' 'go depth 4' isready");
  EXPECT_EQ(r.status, 0);
  auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines.back(), "readyok");
  EXPECT_EQ(lines[lines.size() - 2].rfind("bestmove ", 0), 0u) << r.out;
  EXPECT_EQ(lines[lines.size() - 3].rfind("info depth 4 ", 0), 0u) << r.out;
  EXPECT_EQ(count_prefixed(lines, "bestmove"), 1u) << "standard input is not read";

  // quit ends the list early; a last infinite search is stopped.
  r = run_engine("", "'go depth 1' quit 'go depth 1'");
  EXPECT_EQ(count_prefixed(lines_of(r.out), "bestmove"), 1u) << r.out;
  r = run_engine("", "'go infinite'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_prefixed(lines_of(r.out), "bestmove"), 1u) << r.out;

  const std::string GENFENS = "'genfens 4 seed 99 book None' quit";
  r = run_engine("", GENFENS);
  EXPECT_EQ(r.status, 0);
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (const std::string& l : lines) {
    ASSERT_EQ(l.rfind("info string genfens ", 0), 0u) << l;
    EXPECT_NO_THROW(Board::from(l.substr(20))) << l;
  }
  EXPECT_EQ(run_engine("", GENFENS).out, r.out) << "the same seed, the same positions";
}

// A framework waits for the positions it asked for: a book that cannot be
// read, or that gives no usable position, ends the run with status 1 and a
// message naming the book, so that the framework fails fast.
TEST(UciLive, GenfensWithoutPositionsFails) {
  const std::string dir = testing::TempDir() + "tarvo_genfens_books_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string decided = dir + "/decided.epd", empty = dir + "/empty.epd", good = dir + "/good.epd";
  std::ofstream(decided) << "4k3/8/8/8/8/8/8/RQQQK2R w K -\n";
  std::ofstream(empty) << "no positions here\n";
  std::ofstream(good) << "nrbqkbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBRN w GBgb - 0 1\n";
  struct Case {
    std::string book;
    int status;
    std::string err;  // what standard error must hold
  };
  const Case cases[] = {
      {dir + "/missing.epd", 1, "genfens: cannot read book " + dir + "/missing.epd"},
      {dir, 1, "genfens: cannot read book " + dir},
      {empty, 1, "genfens: no position in book " + empty},
      {decided, 1, "genfens: no usable position in book " + decided},
      {good, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    const EngineRun r = run_engine("", "'genfens 2 seed 1 book " + c.book + "' quit");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(count_prefixed(lines_of(r.out), "info string genfens "), 2u) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  std::filesystem::remove_all(dir);
}

// The hostile lines of the refusal table, sent to the live engine between
// searches and during one: after every line "isready" is still answered,
// the search still gives exactly one bestmove, and the engine leaves only
// on "quit" (or, in a second engine, at the end of its input).
TEST(UciLive, HostileInputIsRefusedAndTheEngineStaysAnswering) {
  EngineProcess e;
  ASSERT_TRUE(e.started());
  e.send("setoption name Threads value 1");
  e.send("setoption name Hash value 16");
  for (const char* phase : {"between searches", "during a search"}) {
    SCOPED_TRACE(phase);
    if (phase[0] == 'd') {
      e.send("position startpos moves e2e4");
      e.send("go infinite");
      ASSERT_TRUE(e.wait_for("info depth 1 ", PATIENCE));
    }
    for (const BadInputCase& c : bad_input_cases()) {
      SCOPED_TRACE(c.line);
      e.send("position startpos moves e2e4");
      e.send(c.line);
      e.send("isready");
      ASSERT_TRUE(e.wait_for("readyok", PATIENCE)) << "no readyok after the line";
    }
    ASSERT_FALSE(e.wait_exit(Millis(0))) << "the engine left without being told";
    if (phase[0] == 'd') {
      e.send("stop");
      ASSERT_TRUE(e.wait_for("bestmove ", PATIENCE));
    }
  }
  e.send("isready");
  ASSERT_TRUE(e.wait_for("readyok", PATIENCE));
  // One for the search, and one "bestmove 0000" for each go whose position
  // was refused between searches.
  std::size_t refused_go = 0;
  for (const BadInputCase& c : bad_input_cases())
    refused_go += c.line.rfind("go ", 0) == 0 && c.fen == REFUSED;
  EXPECT_EQ(count_prefixed(e.lines(), "bestmove"), 1u + refused_go);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(PATIENCE), 0);

  std::string all;
  for (const BadInputCase& c : bad_input_cases())
    all += c.line + "\nisready\n";
  const EngineRun piped = run_engine(all);
  EXPECT_EQ(piped.status, 0) << "end of input ends the loop normally";
  EXPECT_EQ(count_prefixed(lines_of(piped.out), "readyok"), bad_input_cases().size());
}

}  // namespace
