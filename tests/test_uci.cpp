// The command loop, fed line by line in process with stdout and stderr captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movegen.hpp"
#include "perft.hpp"
#include "uci.hpp"
#include "test_util.hpp"

namespace {

const std::string START = std::string(START_FEN);

struct Output {
  std::string out, err;
  bool keep_going = true;  // every line handled without ending the loop
};

// A small table keeps each fresh state cheap.
constexpr std::uint64_t TEST_HASH_MB = 1;

Output feed(UciState& state, const std::vector<std::string>& lines) {
  Output o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const std::string& l : lines)
    o.keep_going = handle_line(state, l) && o.keep_going;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The record agrees with a fresh reading of its own FEN: same key, same
// move tree. Incremental state gone wrong after a refused line shows here.
void expect_sound(Board& position, const std::string& context) {
  SCOPED_TRACE(context);
  const std::string fen = position.fen();
  Board fresh;
  ASSERT_NO_THROW(fresh = Board::from(fen)) << fen;
  EXPECT_EQ(fresh.fen(), fen);
  EXPECT_EQ(fresh.hash_key, position.hash_key);
  EXPECT_EQ(fresh.checkers, position.checkers);
  EXPECT_EQ(perft(2, fresh, std::nullopt), perft(2, position, std::nullopt));
}

std::string describe(const GoRequest& r) {
  return "time_left=" + std::to_string(r.time_left) + " inc=" + std::to_string(r.inc) +
         " moves_to_go=" + std::to_string(r.moves_to_go) + " movetime=" + std::to_string(r.movetime) +
         " max_nodes=" + std::to_string(r.max_nodes) + " max_depth=" + std::to_string(r.max_depth);
}

bool is_legal_text(Board& position, const std::string& text) {
  const MoveList legal = gen_legal(position);
  for (std::size_t i = 0; i < legal.size(); ++i)
    if (legal.moves[i].uci() == text)
      return true;
  return false;
}

bool is_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of "info depth D nodes N time T nps R" with T and R any numbers.
bool is_perft_total(const std::string& line, const std::string& depth, const std::string& nodes) {
  const auto w = split_tokens(line);
  return w.size() == 9 && w[0] == "info" && w[1] == "depth" && w[2] == depth && w[3] == "nodes" && w[4] == nodes &&
         w[5] == "time" && is_number(w[6]) && w[7] == "nps" && is_number(w[8]);
}

TEST(UciCommands, IdentificationAndReadiness) {
  const std::vector<std::string> UCI_REPLY = {
      "id name Tarvo 1.0",
      "option name Threads type spin default 1 min 1 max 256",
      "option name Hash type spin default 16 min 1 max 1048576",
      "option name Move Overhead type spin default 10 min 0 max 5000",
      "id author the Tarvo developers",
      "uciok",
  };
  struct Case {
    std::string line;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"uci", UCI_REPLY},
      {"uci \t\r", UCI_REPLY},
      {"uci\xC2\xA0", UCI_REPLY},  // trailing no-break space is white space too
      {" uci", {}},
      {"uci x", {}},
      {"isready", {"readyok"}},
      {"isready ", {"readyok"}},
      {"isready now", {}},
      {"stop", {}},
      {"quit now", {}},
      {" quit", {}},
      {"banana split", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {c.line});
    EXPECT_TRUE(o.keep_going);
    EXPECT_EQ(lines_of(o.out), c.reply);
    EXPECT_EQ(o.err, "");
  }
  UciState state(TEST_HASH_MB);
  EXPECT_FALSE(handle_line(state, "quit"));
  EXPECT_FALSE(handle_line(state, "quit  \r"));
}

TEST(UciCommands, RecognisesCommandsByFirstTokens) {
  EXPECT_EQ(recognise_command("go perft 3"), CommandType::Perft);
  EXPECT_EQ(recognise_command("go  perft"), CommandType::Perft);
  EXPECT_EQ(recognise_command("go"), CommandType::Go);
  EXPECT_EQ(recognise_command("go perftx 3"), CommandType::Go);
  EXPECT_EQ(recognise_command("  position startpos"), CommandType::Position);
  EXPECT_EQ(recognise_command("Position startpos"), CommandType::Unknown);
  EXPECT_EQ(recognise_command(""), CommandType::Unknown);
  EXPECT_EQ(recognise_command("d"), CommandType::D);
  EXPECT_EQ(recognise_command("ucinewgame"), CommandType::UciNewGame);
  EXPECT_EQ(split_tokens(" a\t b\xE3\x80\x80" "c  "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(trim_end("x y \xE2\x80\xA8\n"), "x y");
}

TEST(UciCommands, PositionForms) {
  struct Case {
    std::string line;
    std::string fen;
  };
  const Case cases[] = {
      {"position startpos", START},
      {"position startpos moves", START},
      {"position startpos xyz e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2"},
      {"position moves e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 1 moves a1a2", "8/8/8/8/8/8/K7/7k b - - 1 1"},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 1", "8/8/8/8/8/8/8/K6k w - - 0 1"},
      {"position   fen  8/8/8/8/8/8/8/K6k   b - - 3 7  ", "8/8/8/8/8/8/8/K6k b - - 3 7"},
      {"position banana", START},
      // castling is read as the king's move
      {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8c8", "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2"},
      {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1c1 e8g8", "r4rk1/8/8/8/8/8/8/2KR3R w - - 2 2"},
      // en passant removes the pawn behind the target
      {"position startpos moves e2e4 a7a6 e4e5 d7d5 e5d6",
       "rnbqkbnr/1pp1pppp/p2P4/8/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3"},
      {"position fen 4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1 moves e2e4 d4e3", "4k3/8/8/8/8/4p3/8/4K3 w - - 0 2"},
      // promotions, either letter case, with and without capture
      {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8n", "N6k/8/8/8/8/8/8/K7 b - - 0 1"},
      {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8Q", "Q6k/8/8/8/8/8/8/K7 b - - 0 1"},
      {"position fen k7/8/8/8/8/8/p7/1R5K b - - 0 1 moves a2b1r", "k7/8/8/8/8/8/8/1r5K w - - 0 2"},
      // text after the fourth character of a longer token is not read
      {"position startpos moves e2e4extra", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {"position fen 8/8/8/8/8/8/8/K6k w - - 0 1", c.line});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(state.position.fen(), c.fen);
    expect_sound(state.position, c.line);
  }
}

TEST(UciCommands, UciNewGameResetsThePositionButKeepsTheTable) {
  UciState state(TEST_HASH_MB);
  feed(state, {"position startpos moves e2e4"});
  const std::uint64_t key = 0x1234'5678'9ABC'DEF0;
  state.tt.write(key, TTEntry::make(3, 17, Exact, Move(0x070C), key));
  const Output o = feed(state, {"ucinewgame", "d"});
  EXPECT_NE(o.out.find("FEN: " + START + "\n"), std::string::npos) << o.out;
  EXPECT_EQ(lines_of(o.out).front(), "8 r n b q k b n r");
  ASSERT_TRUE(state.tt.lookup(key));
  EXPECT_EQ(state.tt.lookup(key)->eval, 17);
}

TEST(UciCommands, SetOption) {
  struct Case {
    std::string line;
    std::uint64_t threads;
    std::uint64_t hash_size;
    std::size_t slots;
    std::string err;
  };
  const std::size_t ONE_MB = 65536;
  const std::uint64_t D = start_threads();
  const Case cases[] = {
      {"setoption name Threads value 8", 8, 1, ONE_MB, ""},
      {"setoption name Threads value +3", 3, 1, ONE_MB, ""},
      {"setoption name Threads value 0", 1, 1, ONE_MB, ""},
      {"setoption name Threads value 256", 256, 1, ONE_MB, ""},
      {"setoption name Threads value 100000", 256, 1, ONE_MB, ""},
      {"setoption name Threads value -1", D, 1, ONE_MB, "thread count should be a +ve integer\n"},
      {"setoption name Threads value four", D, 1, ONE_MB, "thread count should be a +ve integer\n"},
      {"setoption name Threads value 18446744073709551616", D, 1, ONE_MB, "thread count should be a +ve integer\n"},
      {"setoption name Hash value 4", D, 4, 4 * ONE_MB, ""},
      {"setoption name Hash value 3", D, 3, 2 * ONE_MB, ""},
      {"setoption name Hash value 0", D, 1, ONE_MB, ""},
      {"setoption name Hash value 1.5", D, 1, ONE_MB, "hash size should be a +ve integer\n"},
      {"setoption name Hash value 99999999999999999999999", D, 1, ONE_MB, "hash size should be a +ve integer\n"},
      // malformed or unknown: ignored without a word
      {"setoption name hash value 4", D, 1, ONE_MB, ""},
      {"setoption name Threads value 8 now", D, 1, ONE_MB, ""},
      {"setoption name Threads", D, 1, ONE_MB, ""},
      {"setoption name Threads val 8", D, 1, ONE_MB, ""},
      {"setoption name Ponder value true", D, 1, ONE_MB, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {c.line, "isready"});
    EXPECT_EQ(o.out, "readyok\n");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(state.options.threads, c.threads);
    EXPECT_EQ(state.options.hash_size, c.hash_size);
    EXPECT_EQ(state.tt.size, c.slots);
  }
}

TEST(UciCommands, MoveOverheadOption) {
  struct Case {
    std::string line;
    std::uint64_t overhead;
    std::string err;
  };
  const Case cases[] = {
      {"setoption name Move Overhead value 50", 50, ""},
      {"setoption name Move Overhead value 0", 0, ""},
      {"setoption name Move Overhead value 99999", 5000, ""},
      {"setoption name Move Overhead value -5", 10, "move overhead should be a +ve integer\n"},
      {"setoption name Move Overhead", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {c.line});
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(state.options.move_overhead, c.overhead);
    EXPECT_EQ(search_limits(GoRequest{}, state.options).move_overhead, c.overhead);
  }
  EXPECT_LE(start_threads(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(UciCommands, LargestHashEitherFitsOrKeepsTheOldTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on a 1 TiB request instead of failing it";
#endif
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int policy = 0;
  overcommit >> policy;
  if (policy == 1)
    GTEST_SKIP() << "with unconditional overcommit the 1 TiB table would be granted and then touched";
  UciState state(TEST_HASH_MB);
  const Output o = feed(state, {"setoption name Hash value 1048576", "isready"});
  EXPECT_EQ(o.out,
            "info string could not allocate the requested hash table; keeping the old one\n"
            "readyok\n");
  EXPECT_EQ(state.tt.size, std::size_t{65536});
  EXPECT_EQ(state.options.hash_size, 1u);
  // the old table still works
  state.tt.write(42, TTEntry::make(1, 5, Exact, Move(0x070C), 42));
  EXPECT_TRUE(state.tt.lookup(42));
}

TEST(UciCommands, GoPerftPrintsEveryRootMoveThenTheTotal) {
  UciState state(TEST_HASH_MB);
  const Output o = feed(state, {"go perft 3"});
  EXPECT_EQ(o.err, "");
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 22u) << o.out;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string& l = lines[i];
    ASSERT_TRUE(l.size() > 6 && l.substr(4, 2) == ": " && is_number(l.substr(6))) << l;
    EXPECT_TRUE(is_legal_text(state.position, l.substr(0, 4))) << l;
    sum += std::stoull(l.substr(6));
  }
  EXPECT_EQ(sum, 8902u);
  EXPECT_EQ(lines[20], "");
  EXPECT_TRUE(is_perft_total(lines[21], "3", "8902")) << lines[21];
  EXPECT_EQ(state.position.fen(), START);

  // Perft runs on the current position.
  const Output kiwi = feed(state, {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                   "go perft 2"});
  EXPECT_TRUE(is_perft_total(lines_of(kiwi.out).back(), "2", "2039")) << kiwi.out;
}

TEST(UciCommands, BadPerftLinesAreRefused) {
  const std::string FORM = "invalid perft command: expected command of form go perft <depth>\n";
  const std::string DEPTH = "expected integer depth in perft command (go perft <depth>)\n";
  const std::pair<std::string, std::string> cases[] = {
      {"go perft", FORM},
      {"go perft 1 2", FORM},
      {"go perft x", DEPTH},
      {"go perft -1", DEPTH},
      {"go perft 99999999999999999999999", DEPTH},
      {"go perft 11", DEPTH},  // would run for days
  };
  for (const auto& [line, err] : cases) {
    SCOPED_TRACE(line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {"position startpos moves e2e4", line});
    EXPECT_TRUE(o.keep_going);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(state.position.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  }
}

// Every rejection prints one fixed line on stderr, nothing on stdout, and
// leaves a position the engine can go on with.
TEST(UciCommands, BadInputIsRefusedAndTheLoopGoesOn) {
  const std::string AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
  const std::string AFTER_E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
  const std::string KINGS = "8/8/8/8/8/8/8/K6k w - - 0 1";
  struct Case {
    std::string line;
    std::string err;  // without the line feed; empty for no message
    std::string fen;  // position afterwards; each row starts after 1. e4
  };
  const Case cases[] = {
      // FEN text
      {"position fen 8/8/8/8/8/8/8/K6k x - - 0 1", "invalid colour to move flag in fen string", START},
      {"position fen 8/8/8/8/8/8/8/K6k  w  -  - 0 1", "", KINGS},  // tokens are joined by single spaces
      {"position fen 8/8/8/8/8/8/8/K6k", "invalid colour to move flag in fen string", START},
      {"position fen", "invalid colour to move flag in fen string", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - -", "invalid fen string: expected six fields", START},
      {"position fen 8/8/8/8/8/8/8/K6k w QK - 0 1", "invalid castling flag QK", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - e9 0 1", "invalid rank in square name", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - e0 0 1", "invalid rank in square name", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - z6 0 1", "invalid file letter in square name", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - e 0 1", "invalid square name", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 256 1", "invalid half-move clock in fen string", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - - -1 1", "invalid half-move clock in fen string", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 x", "invalid full-move number in fen string", START},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 99999999999999999999", "invalid full-move number in fen string",
       START},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 0", "", KINGS},
      {"position fen 8/8/8/8/8/8/8/K6k1 w - - 0 1", "file count 8 and no newline 1", START},
      {"position fen 8/8/8/8/8/8/8/K7k w - - 0 1", "file count 8 and no newline k", START},
      {"position fen 8/8/8/8/8/8/8/4K5k w - - 0 1", "invalid file count 10 in fen string", START},
      {"position fen 8/8/8/8/8/8/K4/7k w - - 0 1", "invalid file count on / 5", START},
      {"position fen 8/8/8/8/8/8/8/8/K6k w - - 0 1", "too many ranks in fen string", START},
      {"position fen 08/8/8/8/8/8/8/K6k w - - 0 1", "unexpected character 0", START},
      {"position fen 9/8/8/8/8/8/8/K6k w - - 0 1", "unexpected character 9", START},
      {"position fen 8/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: each side needs exactly one king", START},
      {"position fen 8/8/8/8/8/8/8/KK5k w - - 0 1", "invalid position: each side needs exactly one king", START},
      {"position fen P6k/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: pawns on the first or last rank", START},
      {"position fen 7k/8/8/8/8/8/8/K3p3 w - - 0 1", "invalid position: pawns on the first or last rank", START},
      {"position fen k6R/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: the side not to move is in check", START},
      {"position fen 4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"position fen 4k3/8/8/8/8/8/8/4K3 w - e6 0 1", "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"position fen 4k3/8/8/8/4P3/8/8/4K3 b - e4 0 1", "", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"},
      // move text
      {"position startpos moves e2", "invalid square name", START},
      {"position startpos moves e2e", "invalid square name", START},
      {"position startpos moves e", "invalid square name", START},
      {"position startpos moves \xC3\xA9" "2e4", "Illegal move: \xC3\xA9" "2e4", START},
      {"position startpos moves e2e\xC3\xA9", "Illegal move: e2e\xC3\xA9", START},
      {"position moves e2e4\xC3\xA9", "invalid move e2e4\xC3\xA9", START},
      {"position startpos moves E2E4", "invalid file letter in square name", START},
      {"position startpos moves e2e4 e7x5", "invalid file letter in square name", AFTER_E4},
      {"position startpos moves e2e4 e7e5q", "Illegal move: e7e5q", AFTER_E4},
      {"position startpos moves e2e4 e7e8k", "invalid promoted piece k", AFTER_E4},
      {"position startpos moves b1c3q", "Illegal move: b1c3q", START},
      {"position fen k7/5N2/8/8/8/8/8/K7 w - - 0 1 moves f7h8q", "Illegal move: f7h8q",
       "k7/5N2/8/8/8/8/8/K7 w - - 0 1"},
      {"position startpos moves e2e4 e7e5 g1g3 b8c6", "Illegal move: g1g3", AFTER_E5},
      {"position startpos moves e2e4 e2e4", "Illegal move: e2e4", AFTER_E4},
      {"position startpos moves e7e5", "Illegal move: e7e5", START},
      {"position startpos moves e1g1", "Illegal move: e1g1", START},
      {"position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1 moves e1c1 e8f8 a1a8", "Illegal move: a1a8",
       "5k2/8/8/8/8/8/8/2KR4 w - - 2 2"},
      {"position fen 4k3/8/8/8/8/8/8/4K2R w - - 0 1 moves e1g1", "Illegal move: e1g1",
       "4k3/8/8/8/8/8/8/4K2R w - - 0 1"},
      {"position fen 4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1 moves e5d6", "Illegal move: e5d6",
       "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
      {"position moves e2e5", "invalid move e2e5", START},
      {"position", "invalid position command", START},
      {"position   ", "invalid position command", START},
      // go lines that set a position and fail
      {"go startpos moves e2e4 e7e9 wtime 1 btime 1", "invalid rank in square name", AFTER_E4},
      {"go moves e2e4 e2e4 wtime 1 btime 1", "invalid move e2e4", AFTER_E4},
      {"go fen 8/8/8 wtime 1 btime 1", "invalid colour to move flag in fen string", START},
      {"go fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8x wtime 1 btime 1", "invalid promoted piece x",
       "7k/P7/8/8/8/8/8/K7 w - - 0 1"},
      // go lines refused before any position is touched
      {"go wtime 1 btime 1 extra", "invalid position command", AFTER_E4},
      {"go wtime -5 btime 100", "failed to convert wtime to int", AFTER_E4},
      {"go wtime 100 btime x", "failed to convert btime to int", AFTER_E4},
      {"go wtime 1 btime 1 winc 0 binc y", "failed to covnert binc to int", AFTER_E4},
      {"go wtime 1 btime 1 winc z binc 0", "failed to convert winc to int", AFTER_E4},
      {"go wtime 1 btime 1 movestogo +", "failed to convert movestogo to int", AFTER_E4},
      {"go movetime", "failed to convert movetime to int", AFTER_E4},
      {"go movetime 99999999999999999999", "failed to convert movetime to int", AFTER_E4},
      {"go ponder", "failed to convert wtime to int", AFTER_E4},
      // perft and options
      {"go perft -1", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      {"go perft 99999999999999999999999", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      {"go perft x", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      {"setoption name Hash value x", "hash size should be a +ve integer", AFTER_E4},
      {"setoption name Hash value 18446744073709551616", "hash size should be a +ve integer", AFTER_E4},
      {"setoption name Threads value 1e3", "thread count should be a +ve integer", AFTER_E4},
      // lines that are not commands
      {"", "", AFTER_E4},
      {"   \t  ", "", AFTER_E4},
      {"\r", "", AFTER_E4},
      {"\xFF", "failed to parse line", AFTER_E4},
      {"position startpos\xC3", "failed to parse line", AFTER_E4},
      {"position startpos \xC0\x80", "failed to parse line", AFTER_E4},       // overlong
      {"position startpos \xED\xA0\x80", "failed to parse line", AFTER_E4},   // surrogate
      {"position startpos \xF4\x90\x80\x80", "failed to parse line", AFTER_E4},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {"position startpos moves e2e4", c.line});
    EXPECT_TRUE(o.keep_going);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err.empty() ? "" : c.err + "\n");
    EXPECT_EQ(state.position.fen(), c.fen);
    expect_sound(state.position, c.line);
    const Output after = feed(state, {"isready"});
    EXPECT_EQ(after.out, "readyok\n");
  }
}

TEST(UciCommands, LongGamesAndLongLines) {
  // 2000 knight moves: far more than the key history holds at once.
  std::string line = "position startpos moves";
  for (int i = 0; i < 500; ++i)
    line += " g1f3 g8f6 f3g1 f6g8";
  UciState state(TEST_HASH_MB);
  Output o = feed(state, {line});
  EXPECT_EQ(o.err, "");
  std::string fen = state.position.fen();
  EXPECT_EQ(fen.rfind(START.substr(0, START.find(" - ") + 3), 0), 0u) << fen;
  EXPECT_EQ(fen.substr(fen.rfind(' ')), " 1001");
  expect_sound(state.position, "after 2000 moves");

  // A line of more than a megabyte, then one of a megabyte of junk.
  std::string mega = "position startpos moves";
  while (mega.size() < (1u << 20))
    mega += " b1c3 b8c6 c3b1 c6b8";
  mega += " e2e4";
  o = feed(state, {mega, std::string(1u << 20, 'x'), "d"});
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("FEN: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 "), std::string::npos);
  expect_sound(state.position, "after a megabyte of moves");

  // Searching from such a position must not overrun the key history.
  o = feed(state, {line, "go depth 3"});
  EXPECT_EQ(o.err, "");
  const auto reply = lines_of(o.out);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back().rfind("bestmove ", 0), 0u);
  EXPECT_TRUE(is_legal_text(state.position, reply.back().substr(9))) << reply.back();
}

TEST(UciGo, LinesMapToSearchParameters) {
  const std::string BLACK_TO_MOVE = "position startpos moves e2e4";
  GoRequest open;
  open.movetime = INFINITE_MOVETIME_MS;
  auto clock = [](std::uint64_t time, std::uint64_t inc = 0, std::uint64_t mtg = 0) {
    GoRequest r;
    r.time_left = time;
    r.inc = inc;
    r.moves_to_go = mtg;
    return r;
  };
  auto fixed = [](std::uint64_t ms) {
    GoRequest r;
    r.movetime = ms;
    return r;
  };
  auto depth = [](std::uint64_t d) {
    GoRequest r;
    r.time_left = CLOCK_LIMIT_MS;
    r.max_depth = d;
    return r;
  };
  GoRequest nodes = clock(CLOCK_LIMIT_MS);
  nodes.max_nodes = 5000;

  struct Case {
    std::string setup;
    std::string line;
    GoRequest expected;
    std::string fen;  // empty: the position is not changed
  };
  const Case cases[] = {
      {"", "go movetime 1000", fixed(1000), ""},
      {"", "go movetime 1000 depth 5", fixed(1000), ""},
      {"", "go movetime +7", fixed(7), ""},
      {"", "go movetime 99999999999999", fixed(CLOCK_LIMIT_MS), ""},
      {BLACK_TO_MOVE, "go wtime 60000 btime 30000", clock(30000), ""},
      {"", "go wtime 60000 btime 30000 winc 1000 binc 500", clock(60000, 1000), ""},
      {BLACK_TO_MOVE, "go wtime 60000 btime 30000 winc 1000 binc 500", clock(30000, 500), ""},
      {"", "go wtime 60000 btime 30000 winc 1000 binc 500 movestogo 20", clock(60000, 1000, 20), ""},
      {"", "go wtime 60000 btime 30000 movestogo 20", clock(60000, 0, 20), ""},
      {"", "go wtime 60000 btime 30000 winc 0", clock(60000, 0, 0), ""},
      {"", "go btime 30000 wtime 60000", clock(30000), ""},
      {"", "go wtime 18446744073709551615 btime 1", clock(CLOCK_LIMIT_MS), ""},
      {"", "go wtime 1 btime 1 winc 99999999999 binc 0", clock(1, CLOCK_LIMIT_MS), ""},
      // forms without a clock
      {"", "go", open, ""},
      {"", "go infinite", open, ""},
      {"", "go depth 5", depth(5), ""},
      {"", "go depth 0", depth(1), ""},
      {"", "go depth 1000", depth(MAX_DEPTH), ""},
      {"", "go nodes 5000", nodes, ""},
      // forms that carry their own position
      {BLACK_TO_MOVE, "go startpos moves e2e4 e7e5 wtime 1000 btime 2000", clock(1000),
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2"},
      {"", "go moves e2e4 wtime 1000 btime 2000", clock(2000),
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {BLACK_TO_MOVE, "go startpos wtime 1000 btime 2000", clock(1000), START},
      {BLACK_TO_MOVE, "go startpos", open, START},
      {"", "go startpos moves e2e4 movetime 100", fixed(100),
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"", "go startpos moves e2e4 depth 4", depth(4), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K b - - 0 1 wtime 1000 btime 2000", clock(2000), "8/8/8/8/8/8/k7/7K b - - 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1 wtime 1000 btime 2000", clock(1000), "8/8/8/8/8/8/k7/7K w - - 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1 moves h1g1 wtime 1000 btime 2000 winc 10 binc 20", clock(2000, 20),
       "8/8/8/8/8/8/k7/6K1 b - - 1 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1", open, "8/8/8/8/8/8/k7/7K w - - 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup + " | " + c.line);
    UciState state(TEST_HASH_MB);
    if (!c.setup.empty())
      parse_position(c.setup, state.position);
    const std::string before = state.position.fen();
    GoRequest got;
    ASSERT_NO_THROW(got = parse_go_request(c.line, state.position));
    EXPECT_EQ(describe(got), describe(c.expected));
    EXPECT_EQ(state.position.fen(), c.fen.empty() ? before : c.fen);
  }
}

TEST(UciGo, SearchAnswersWithALegalMove) {
  UciState state(TEST_HASH_MB);
  Output o = feed(state, {"setoption name Threads value 2", "position startpos moves e2e4", "go movetime 100",
                          "isready"});
  EXPECT_TRUE(o.keep_going);
  EXPECT_EQ(o.err, "");
  auto lines = lines_of(o.out);
  ASSERT_GE(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines.back(), "readyok");
  const std::string best = lines[lines.size() - 2];
  ASSERT_EQ(best.rfind("bestmove ", 0), 0u) << o.out;
  EXPECT_TRUE(is_legal_text(state.position, best.substr(9))) << best;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("info depth ", 0), 0u) << lines[i];

  // Every legal move is a promotion, reported with its letter.
  o = feed(state, {"position fen 1r5k/P7/8/8/8/2n5/8/K7 w - - 0 1", "go movetime 50"});
  EXPECT_EQ(o.err, "");
  const std::string reply = lines_of(o.out).back();
  ASSERT_EQ(reply.size(), 14u) << reply;
  EXPECT_EQ(reply.substr(0, 11), "bestmove a7") << reply;
  EXPECT_NE(std::string_view("ab").find(reply[11]), std::string_view::npos) << reply;
  EXPECT_EQ(reply[12], '8') << reply;
  EXPECT_NE(std::string_view("qrbn").find(reply[13]), std::string_view::npos) << reply;
}

TEST(UciGo, NoLegalMoveGivesTheNullReplyAndTheLoopGoesOn) {
  const std::string mates[] = {
      "position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",  // checkmate
      "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate
  };
  for (const std::string& setup : mates) {
    SCOPED_TRACE(setup);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {setup, "go movetime 50", "isready"});
    EXPECT_TRUE(o.keep_going);
    EXPECT_EQ(o.err, "");
    const auto lines = lines_of(o.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "bestmove 0000");
    EXPECT_EQ(lines.back(), "readyok");
  }
}

TEST(UciGo, FallbackPrefersALegalTableMove) {
  UciState state(TEST_HASH_MB);
  Board& b = state.position;
  const Move first = gen_legal(b).moves[0];
  EXPECT_EQ(fallback_move(b, state.tt), first);  // empty table

  const Move g1f3 = parse_move("g1f3", b);
  state.tt.write(b.hash_key, TTEntry::make(5, 20, Exact, g1f3, b.hash_key));
  EXPECT_EQ(fallback_move(b, state.tt), g1f3);

  const Move bogus = parse_move("e2e5", b);  // a torn or stale entry
  state.tt.write(b.hash_key, TTEntry::make(5, 20, Exact, bogus, b.hash_key));
  EXPECT_EQ(fallback_move(b, state.tt), first);
}

TEST(UciCommands, EvalReportsTheStaticScore) {
  UciState state(TEST_HASH_MB);
  const Output o = feed(state, {"eval", "position fen 4k3/8/8/8/8/8/8/QQQQK3 w - - 0 1", "eval"});
  EXPECT_EQ(o.err, "");
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  const std::string PREFIX = "info string eval ";
  std::int64_t scores[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& l = lines[std::size_t(i)];
    ASSERT_EQ(l.rfind(PREFIX, 0), 0u) << l;
    const std::string n = l.substr(PREFIX.size());
    ASSERT_TRUE(is_number(n[0] == '-' ? n.substr(1) : n)) << l;
    scores[i] = std::stoll(n);
  }
  EXPECT_GT(scores[1], scores[0] + 1000);
}

}  // namespace
