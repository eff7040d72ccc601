// The command loop, fed line by line in process with stdout and stderr captured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movegen.hpp"
#include "perft.hpp"
#include "test_util.hpp"
#include "uci/uci.hpp"
#include "uci_bad_input.hpp"
#include "util/strings.hpp"

using namespace tarvo;

namespace {

// Drives the UCI command layer from text lines and checks both what it prints and the engine state
// it leaves behind. The tests up to the background group mostly hand lines to a helper that runs
// them in order against one state object, captures both output streams, and lets ordinary searches
// finish before the next line. Their expectations are tables of cases, nearly always with a fresh
// state per case so that no setting leaks into the next. The background tests use a fixture that
// captures output for the whole test and feeds lines while a search is still running. Shared
// helpers then judge answers by legality and form, since search output varies between runs.
const std::string START = std::string(START_FEN);

// What one batch of lines produced. The two streams are kept apart because the protocol answers
// and the complaints about bad input go to different ones, and many tests require one of them to
// be empty.
struct Output {
  std::string out, err;
  bool keep_going = true;  // every line handled without ending the loop
};

// A small table keeps each fresh state cheap.
constexpr std::uint64_t TEST_HASH_MB = 1;

// Lines as the command-line runner takes them: each search but an infinite
// or ponder one has ended before the next line.
Output feed(UciState& state, const std::vector<std::string>& lines) {
  // GoogleTest allows one capture per stream at a time, so this must not be called while another
  // capture is open. In particular it cannot be used inside the Background fixture, which holds
  // both streams from SetUp until finish.
  Output o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The call stands to the left of && on purpose: every line is run even after an earlier one
  // asked to end the loop. With the operands swapped, a first false would skip all the lines after
  // it.
  for (const std::string& l : lines)
    o.keep_going = run_line(state, l) && o.keep_going;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The record agrees with a fresh reading of its own FEN: same key, same
// move tree. Incremental state gone wrong after a refused line shows here.
void expect_sound(Board& position, const std::string& context) {
  // The context string becomes a trace, so a failure in this shared helper still names the input
  // line that led to it.
  SCOPED_TRACE(context);
  const std::string fen = position.fen();
  Board fresh;
  // A fatal assertion leaves only this helper, not the test that called it. It is fatal here
  // because the comparisons below mean nothing if the FEN could not be read back.
  ASSERT_NO_THROW(fresh = Board::from(fen)) << fen;
  EXPECT_EQ(fresh.fen(), fen);
  EXPECT_EQ(fresh.hash_key, position.hash_key);
  EXPECT_EQ(fresh.checkers, position.checkers);
  // Depth 2 plays every legal move and counts the replies to each, so wrong castling rights, a
  // wrong en passant square or misplaced pieces can show up as a different count even when the
  // printed FEN agrees.
  EXPECT_EQ(perft(2, fresh, std::nullopt), perft(2, position, std::nullopt));
}

// Turns the limits into one text so that a single comparison covers them all and a failure prints
// both sides in full. Only the values named here take part: a new field of SearchLimits goes
// untested by the go table until it is added to this string.
std::string describe(const SearchLimits& l) {
  return "clock=" + std::to_string(l.clock) + " time_left=" + std::to_string(l.time_left) +
         " inc=" + std::to_string(l.inc) + " moves_to_go=" + std::to_string(l.moves_to_go) +
         " movetime=" + std::to_string(l.movetime) + " depth=" + std::to_string(l.depth) +
         " nodes=" + std::to_string(l.nodes) + " infinite=" + std::to_string(l.infinite) +
         " ponder=" + std::to_string(l.ponder) + " overhead=" + std::to_string(l.move_overhead);
}

// Compares the text with the UCI form of each legal move, so it must match in full: a promotion
// without its letter is not found. In a position without legal moves the answer is false for any
// text.
bool is_legal_text(Board& position, const std::string& text) {
  const MoveList legal = gen_legal(position);
  for (std::size_t i = 0; i < legal.size(); ++i)
    if (legal.moves[i].uci() == text)
      return true;
  return false;
}

// Accepts digits only. The empty check is needed because all_of is true for an empty range. A sign
// is refused too, so a caller that expects negative numbers strips the minus first, as the eval
// test does.
bool is_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of "info depth D nodes N time T nps R" with T and R any numbers.
bool is_perft_total(const std::string& line, const std::string& depth, const std::string& nodes) {
  // Time and speed differ from run to run, so the line cannot be compared as a whole. The word
  // count is tested first, which keeps the indexing up to w[8] within bounds.
  const auto w = split_tokens(line);
  return w.size() == 9 && w[0] == "info" && w[1] == "depth" && w[2] == depth && w[3] == "nodes" && w[4] == nodes &&
         w[5] == "time" && is_number(w[6]) && w[7] == "nps" && is_number(w[8]);
}

// split_tokens returns views into its argument. Copying them into strings lets the result outlive
// the line, which matters because callers pass temporaries such as a substring or the last of a
// list of lines.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  for (std::string_view t : split_tokens(line))
    w.emplace_back(t);
  return w;
}

std::vector<std::string> bestmove_lines(const std::string& out) { return lines_starting_with(out, "bestmove"); }

// "bestmove M" or "bestmove M ponder P", M legal in `position` and P legal
// after it; the last info line, if any, has a pv that starts with M.
void expect_answer(Board position, const std::string& out) {
  // The position is taken by value because the best move is played on it further down; the
  // caller's board is untouched. Exactly one answer is required, so a search that answers twice
  // fails as surely as one that never does.
  const auto found = bestmove_lines(out);
  ASSERT_EQ(found.size(), 1u) << out;
  const auto w = words(found[0]);
  ASSERT_TRUE(w.size() == 2 || (w.size() == 4 && w[2] == "ponder")) << found[0];
  // The null reply "bestmove 0000" fails here, so tests of positions without a legal move compare
  // the text directly instead of calling this helper.
  ASSERT_TRUE(is_legal_text(position, w[1])) << found[0] << " in " << position.fen();
  if (w.size() == 4) {
    // The ponder move is the expected reply, so it can only be judged after the best move has been
    // made. The lookup in the legal list cannot miss, since the assertion above has just found the
    // same text there.
    play_unchecked(position, find_in(gen_legal(position), w[1]));
    EXPECT_TRUE(is_legal_text(position, w[3])) << found[0];
  }
  std::string last_info;
  // Keeps overwriting, so the last matching line remains. Output without any info line leaves the
  // string empty, and the check of the principal variation is then skipped.
  for (const std::string& l : lines_of(out))
    if (l.rfind("info depth ", 0) == 0)
      last_info = l;
  if (!last_info.empty()) {
    const std::size_t pv = last_info.find(" pv ");
    ASSERT_NE(pv, std::string::npos) << last_info;
    // The offset 4 is the length of " pv ", which puts the first move of the line at index 0 of
    // the words.
    EXPECT_EQ(words(last_info.substr(pv + 4))[0], w[1]) << "the move played heads the last line shown:\n" << out;
  }
}

TEST(UciCommands, IdentificationAndReadiness) {
  // Compared line by line, so the order counts as well as the text. An added option, or a changed
  // default or bound, needs its line edited here at the place where the engine prints it.
  const std::vector<std::string> UCI_REPLY = {
      "id name Tarvo 1.0",
      "option name Threads type spin default 1 min 1 max 256",
      "option name Hash type spin default 16 min 1 max 1048576",
      "option name Move Overhead type spin default 10 min 0 max 5000",
      "option name Ponder type check default false",
      "option name Clear Hash type button",
      "option name EvalFile type string default <internal>",
      "option name SyzygyPath type string default <empty>",
      "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
      "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
      "option name Syzygy50MoveRule type check default true",
      "option name MultiPV type spin default 1 min 1 max 256",
      "option name UCI_Chess960 type check default false",
      "option name UCI_ShowWDL type check default false",
      "option name UCI_LimitStrength type check default false",
      "option name UCI_Elo type spin default 2300 min 1350 max 2300",
      "option name Skill Level type spin default 20 min 0 max 20",
      "id author the Tarvo developers",
      "uciok",
  };
  struct Case {
    std::string line;
    std::vector<std::string> reply;
  };
  // An empty reply means the line is passed over in silence. White space after a command is
  // ignored, but a space before "uci" or "quit", or a further word after them, makes the line
  // something else; " quit" and "quit now" therefore leave the loop running.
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
  // The forms that do end the loop are kept out of the table, where every case must keep going.
  // They go straight to handle_line, whose false return is the signal to stop.
  UciState state(TEST_HASH_MB);
  EXPECT_FALSE(handle_line(state, "quit"));
  EXPECT_FALSE(handle_line(state, "quit  \r"));
}

// Pins down that words are compared whole and with their case. "go  perft" already counts as perft
// although the depth is missing, which is why its error speaks of the perft form, while "go perftx
// 3" remains an ordinary go.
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
  // The three bytes after b are the UTF-8 form of the ideographic space U+3000, which must split
  // words like a tab does. The literal is broken in two because a hex escape takes every hex digit
  // that follows: written in one piece, the c would join the \x80.
  EXPECT_EQ(split_tokens(" a\t b\xE3\x80\x80"
                         "c  "),
            (std::vector<std::string_view>{"a", "b", "c"}));
  // The bytes are U+2028, the line separator. Trimming removes it together with the blank before
  // it and the newline after it, but keeps the blank between the words.
  EXPECT_EQ(trim_end("x y \xE2\x80\xA8\n"), "x y");
}

TEST(UciCommands, PositionForms) {
  struct Case {
    std::string line;
    std::string fen;
  };
  // Without "startpos" or "fen" the moves start from the initial position, and the word between
  // "startpos" and the first move is not checked: "xyz e2e4 e7e5" plays both moves. A two-square
  // pawn push records its target square even when no enemy pawn can take there, hence the e3 after
  // e2e4.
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
    // The bare-kings position comes first so that a line that wrongly left the board alone would
    // be noticed. Without it, the cases that expect the starting position would pass on a fresh
    // state without having done anything.
    const Output o = feed(state, {"position fen 8/8/8/8/8/8/8/K6k w - - 0 1", c.line});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(state.engine.position.fen(), c.fen);
    expect_sound(state.engine.position, c.line);
  }
}

// A new game starts from nothing learnt: the position, the table and the
// history tables of the thread records kept between searches.
TEST(UciCommands, UciNewGameResetsThePositionTheTableAndTheHistories) {
  UciState state(TEST_HASH_MB);
  // The order matters: the thread count is set before the search, so that the records of both
  // workers exist and are looked at below.
  feed(state, {"setoption name Threads value 2", "position startpos moves e2e4", "go depth 6"});
  ASSERT_EQ(state.engine.team.threads.size(), 2u);
  // True as soon as any quiet-move history value of any worker is non-zero. It reads through the
  // live team on each call, so the same closure serves before and after the reset.
  const auto learnt = [&] {
    for (const auto& t : state.engine.team.threads)
      for (const auto& side : t->history.quiet)
        for (const auto& row : side)
          for (std::int16_t h : row)
            if (h != 0)
              return true;
    return false;
  };
  // Without this check the last one could pass for the wrong reason, since histories that were
  // never filled also read as empty.
  EXPECT_TRUE(learnt()) << "a depth-6 search leaves quiet histories";
  const std::uint64_t key = 0x1234'5678'9ABC'DEF0;
  // Planted after the search, under a key of the test's own choosing, so that the lookup after the
  // reset does not depend on which positions the search happened to store.
  state.engine.tt.write(key, TTEntry::make(3, 17, Exact, Move(0x070C), key));
  const Output o = feed(state, {"ucinewgame", "d"});
  EXPECT_NE(o.out.find("FEN: " + START + "\n"), std::string::npos) << o.out;
  // The board printed by "d" starts with rank 8, seen from white's side, so the first line shows
  // black's back rank.
  EXPECT_EQ(lines_of(o.out).front(), "8 r n b q k b n r");
  EXPECT_FALSE(state.engine.tt.lookup(key));
  EXPECT_FALSE(learnt());
}

// The workers for a Threads setting are built when the GUI waits for
// readyok (or starts a game), not by the first go, whose clock is running;
// the table's pages are touched when it is allocated, for the same reason.
TEST(UciCommands, IsReadyAndUciNewGameBuildTheWorkersBeforeTheFirstGo) {
  // Each list ends with the line that has to build the workers and holds no go, so the count can
  // only come from that line. The third case shows that the team shrinks as well: 3 workers after
  // the first isready, 1 after the second.
  const struct {
    std::vector<std::string> lines;
    std::size_t workers;
  } cases[] = {
      {{"setoption name Threads value 3", "isready"}, 3},
      {{"setoption name Threads value 4", "ucinewgame"}, 4},
      {{"setoption name Threads value 3", "isready", "setoption name Threads value 1", "isready"}, 1},
  };
  for (const auto& c : cases) {
    UciState state(TEST_HASH_MB);
    feed(state, c.lines);
    EXPECT_EQ(state.engine.team.threads.size(), c.workers) << c.lines.back();
  }
}

// Option names match in any letter case. A value in range is taken without
// a word; every refused line is answered on stdout, where a GUI shows it,
// naming the option and why, and changes nothing.
TEST(UciOptions, Answers) {
  // Table sizes are counted in slots. One mebibyte is 1048576 bytes, so 65536 slots come to 16
  // bytes each.
  const std::size_t ONE_MB = 65536;
  // The member defaults describe an engine on which nothing was changed. A case therefore names
  // only what its line alters, and a refused line, which names nothing but its message, is checked
  // to have left every listed setting alone.
  struct Case {
    std::string line;
    std::string out = "";
    std::uint64_t threads = START_THREADS;
    std::size_t slots = ONE_MB;
    std::uint64_t overhead = DEFAULT_MOVE_OVERHEAD_MS;
    std::uint64_t multipv = 1;
    bool chess960 = false;
  };
  // Builds the common refusal. For example, kept("Hash", "expected one value") gives "info string
  // Hash refused: expected one value; it keeps its value" and a newline.
  auto kept = [](std::string name, std::string why) {
    return "info string " + name + " refused: " + why + "; it keeps its value\n";
  };
  // Reading the number comes before the range check, and each has its own message: 100000 is a
  // number but out of range, while -1 and 18446744073709551616, one more than 64 bits can hold,
  // are not accepted as numbers at all. A hash of 3 gives the slots of 2, as the size goes down to
  // a power of two. Without the word "value" the whole rest of the line is the option's name, as
  // in "Threads val 8".
  const Case cases[] = {
      {.line = "setoption name Threads value 8", .threads = 8},
      {.line = "setoption name threads value +3", .threads = 3},
      {.line = "setoption name THREADS value 256", .threads = 256},
      {.line = "setoption name Threads value 0", .out = kept("Threads", "0 is out of range (1 to 256)")},
      {.line = "setoption name Threads value 100000", .out = kept("Threads", "100000 is out of range (1 to 256)")},
      {.line = "setoption name Threads value -1", .out = kept("Threads", "thread count should be a +ve integer")},
      {.line = "setoption name Threads value four", .out = kept("Threads", "thread count should be a +ve integer")},
      {.line = "setoption name Threads value 18446744073709551616",
       .out = kept("Threads", "thread count should be a +ve integer")},
      {.line = "setoption name Threads value 8 now", .out = kept("Threads", "expected one value")},
      {.line = "setoption name Threads", .out = kept("Threads", "expected one value")},
      {.line = "setoption name Hash value 4", .slots = 4 * ONE_MB},
      {.line = "setoption name hash value 3", .slots = 2 * ONE_MB},
      {.line = "setoption name Hash value 0", .out = kept("Hash", "0 is out of range (1 to 1048576)")},
      {.line = "setoption name Hash value 1.5", .out = kept("Hash", "hash size should be a +ve integer")},
      {.line = "setoption name Hash value lots", .out = kept("Hash", "hash size should be a +ve integer")},
      {.line = "setoption name Move Overhead value 50", .overhead = 50},
      {.line = "setoption name move overhead value 0", .overhead = 0},
      {.line = "setoption name Move Overhead value 99999",
       .out = kept("Move Overhead", "99999 is out of range (0 to 5000)")},
      {.line = "setoption name Move Overhead value -5",
       .out = kept("Move Overhead", "move overhead should be a +ve integer")},
      {.line = "setoption name multipv value 3", .multipv = 3},
      {.line = "setoption name MultiPV value 999", .out = kept("MultiPV", "999 is out of range (1 to 256)")},
      {.line = "setoption name uci_chess960 value True", .chess960 = true},
      {.line = "setoption name UCI_Chess960 value 1",
       .out = kept("UCI_Chess960", "UCI_Chess960 should be true or false")},
      {.line = "setoption name Ponder value TRUE"},
      {.line = "setoption name Ponder value yes", .out = kept("Ponder", "ponder should be true or false")},
      {.line = "setoption name Ponder value", .out = kept("Ponder", "expected one value")},
      {.line = "setoption name EvalFile", .out = kept("EvalFile", "expected a value")},
      {.line = "setoption name NoSuchThing value 1",
       .out = "info string no option named NoSuchThing; nothing changed\n"},
      {.line = "setoption name Threads val 8", .out = "info string no option named Threads val 8; nothing changed\n"},
      {.line = "setoption value 8",
       .out = "info string setoption refused: expected setoption name <name> [value <value>]\n"},
      {.line = "setoptions name Threads value 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    // The added isready shows that the loop still answers after the line. Since the whole output
    // is compared, it also proves that an accepted value prints nothing.
    const Output o = feed(state, {c.line, "isready"});
    EXPECT_EQ(o.out, c.out + "readyok\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(state.engine.settings.threads, c.threads);
    EXPECT_EQ(state.engine.tt.size, c.slots);
    EXPECT_EQ(state.engine.settings.move_overhead, c.overhead);
    // Having the overhead in the settings is not enough; it must also reach the limits of a
    // search. Parsing a go line shows that without starting one.
    EXPECT_EQ(parse_go("go depth 1", state.engine.position, state.engine.settings).move_overhead, c.overhead);
    EXPECT_EQ(state.engine.settings.multipv, c.multipv);
    EXPECT_EQ(state.engine.settings.chess960, c.chess960);
  }
}

// The state is built without the small test size here, because the start-up values themselves are
// under test.
TEST(UciCommands, TheAdvertisedDefaultsAreTheValuesInForce) {
  // GUIs and testing frameworks send only the options they change: what
  // "uci" shows as a default must be what a new engine runs with.
  UciState state;
  // Only the options with a branch below are compared; other names pass through the loop
  // unchecked. An option whose default should be tied to a live setting needs a branch of its own.
  for (const OptionSpec& o : option_table()) {
    SCOPED_TRACE(o.name);
    if (o.name == "Threads") {
      EXPECT_EQ(state.engine.settings.threads, o.default_value);
    } else if (o.name == "Hash") {
      // Megabytes are turned into a table size by the same function the engine uses, so the
      // rounding to a power of two is the same on both sides.
      EXPECT_EQ(state.engine.tt.size, TranspositionTable::in_megabytes(o.default_value).size);
    } else if (o.name == "Move Overhead") {
      EXPECT_EQ(state.engine.settings.move_overhead, o.default_value);
    }
  }
  EXPECT_EQ(state.engine.tt.size, TranspositionTable::in_megabytes(START_HASH_MB).size);
}

// The network in use is shared by the whole process rather than owned by the state: the query at
// the end takes no state at all. The test must therefore finish on the built-in network, or later
// tests in the same run would evaluate with another one.
TEST(UciCommands, EvalFileLoadsANetworkForTheNextSearch) {
  // A name with spaces in it: the value is the rest of the line.
  const std::string path = testing::TempDir() + "tarvo net " + std::to_string(::getpid()) + ".nnue";
  // Works on a copy, so the name can contain spaces. The process id in the name keeps test
  // processes running side by side from overwriting each other's file.
  std::filesystem::copy_file(TARVO_NETS_DIR "/gen2.nnue", path, std::filesystem::copy_options::overwrite_existing);
  UciState state(TEST_HASH_MB);
  const std::string position = "position fen r1bq1rk1/pp2ppbp/2n3p1/2p5/2BPP3/2P1B3/P3NPPP/R2Q1RK1 b - - 5 10";
  const std::uint64_t key = 0x1234'5678'9ABC'DEF0;
  state.engine.tt.write(key, TTEntry::make(3, 17, Exact, Move(0x070C), key));
  // Eight of these lines answer and the position lines are silent. By index: 0 built-in score, 1
  // switch to the file, 2 score without resending the position, 3 score after resending it, 4
  // refusal, 5 score again, 6 switch back, 7 score as at the start.
  const Output o = feed(state, {position, "eval", "setoption name EvalFile value " + path, "eval", position, "eval",
                                "setoption name EvalFile value /no/such/net.nnue", "eval",
                                "setoption name EvalFile value <internal>", "eval"});
  // Removed before the first fatal assertion, so that a failure does not leave the copy behind in
  // the temporary directory.
  std::filesystem::remove(path);
  EXPECT_EQ(o.err, "");
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 8u) << o.out;
  EXPECT_EQ(lines[1], "info string EvalFile: using " + path + " (256 hidden units)");
  EXPECT_NE(lines[2], lines[0]) << "gen2 evaluates the position otherwise";
  // The two scores agree only if the switch recomputed whatever the board keeps for the
  // evaluation. A board still holding values from the old network would score differently from one
  // set up afresh.
  EXPECT_EQ(lines[3], lines[2]) << "the position on hand was brought up to the new network";
  EXPECT_EQ(lines[4], "info string EvalFile refused: cannot open /no/such/net.nnue; the network in use stays");
  EXPECT_EQ(lines[5], lines[2]);
  EXPECT_EQ(lines[6], "info string EvalFile: using the built-in network (256 hidden units)");
  EXPECT_EQ(lines[7], lines[0]);
  EXPECT_TRUE(nnue::builtin_network_in_use());
  EXPECT_FALSE(state.engine.tt.lookup(key)) << "entries hold the old network's evaluations";
}

// The largest size on offer, 1048576 megabytes, is 1 TiB. The test expects that request to fail
// and checks that the failure is reported and survived.
TEST(UciCommands, LargestHashEitherFitsOrKeepsTheOldTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on a 1 TiB request instead of failing it";
#endif
  // Where the file does not exist the read fails and the policy stays 0, so the test goes ahead.
  // Only the value 1, under which Linux grants any request, causes a skip.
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
  // Having the old size back is not enough, as the memory behind it could be gone. The write and
  // lookup below go through the table itself.
  EXPECT_EQ(state.engine.tt.size, std::size_t{65536});
  // the old table still works
  state.engine.tt.write(42, TTEntry::make(1, 5, Exact, Move(0x070C), 42));
  EXPECT_TRUE(state.engine.tt.lookup(42));
}

TEST(UciCommands, GoPerftPrintsEveryRootMoveThenTheTotal) {
  UciState state(TEST_HASH_MB);
  const Output o = feed(state, {"go perft 3"});
  EXPECT_EQ(o.err, "");
  const auto lines = lines_of(o.out);
  // The 22 lines are one for each of the 20 first moves, an empty line, and the total.
  ASSERT_EQ(lines.size(), 22u) << o.out;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string& l = lines[i];
    // Each line reads like "e2e4: 600": four characters of move, then ": ", then the count from
    // index 6. The fixed offsets hold because no first move from the starting position is a
    // promotion, which would take a fifth character.
    ASSERT_TRUE(l.size() > 6 && l.substr(4, 2) == ": " && is_number(l.substr(6))) << l;
    EXPECT_TRUE(is_legal_text(state.engine.position, l.substr(0, 4))) << l;
    sum += std::stoull(l.substr(6));
  }
  // 8902 is the well-known number of positions three plies from the start. The shares of the root
  // moves must add up to it, apart from the total the engine prints itself.
  EXPECT_EQ(sum, 8902u);
  EXPECT_EQ(lines[20], "");
  EXPECT_TRUE(is_perft_total(lines[21], "3", "8902")) << lines[21];
  EXPECT_EQ(state.engine.position.fen(), START);

  // Perft runs on the current position.
  const Output kiwi =
      feed(state, {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "go perft 2"});
  EXPECT_TRUE(is_perft_total(lines_of(kiwi.out).back(), "2", "2039")) << kiwi.out;
}

// There are two different complaints: one when the line does not have exactly three words, another
// when the third is not a usable depth. A depth of 11 is a proper number but gets the second
// message as well. Both go to stderr, unlike the refusals of setoption.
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
    // The position before the bad line is not the starting one, so a refusal that reset the board
    // would be seen.
    EXPECT_EQ(state.engine.position.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  }
}

// Every rejection prints one fixed line on stderr, nothing on stdout, and
// leaves a position the engine can go on with.
TEST(UciCommands, BadInputIsRefusedAndTheLoopGoesOn) {
  // The cases come from a shared header. Each has a line, the complaint expected on stderr, and
  // the FEN that should result; in place of a FEN, the marker REFUSED says that the position was
  // turned down.
  for (const BadInputCase& c : bad_input_cases()) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {"position startpos moves e2e4", c.line});
    EXPECT_TRUE(o.keep_going);
    // An empty complaint means that the line is accepted or ignored without a word, and then no
    // lone newline may appear either.
    EXPECT_EQ(o.err, c.err.empty() ? "" : c.err + "\n");
    const bool refused = c.fen == REFUSED;
    const std::string AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    // The board the GUI gave last is kept, but nothing is answered for it.
    EXPECT_EQ(state.engine.position.fen(), refused ? AFTER_E4 : c.fen);
    // The state remembers a refused position as a non-empty reason. That text is what later
    // commands check and quote, so it must be set exactly when the position was refused.
    EXPECT_EQ(state.position_error.empty(), !refused);
    const std::string no_position = "info string error: no position: the last one was refused (" + c.err + ")\n";
    // A go that sets a position is answered even when the position is refused.
    const bool go = c.line.rfind("go ", 0) == 0 && refused;
    // A GUI that sends go waits for a bestmove, so such a line gets the explanation followed by
    // the null move. A refused position line expects no answer and leaves stdout empty.
    EXPECT_EQ(o.out, go ? no_position + "bestmove 0000\n" : "");
    expect_sound(state.engine.position, c.line);
    // While a position stands refused, isready answers as usual, go gives the explanation and the
    // null move, and d, eval and perft give the explanation alone. That makes four explanations
    // and one bestmove after readyok.
    const Output after = feed(state, {"isready", "go depth 1", "d", "eval", "go perft 1"});
    if (refused)
      EXPECT_EQ(after.out, "readyok\n" + no_position + "bestmove 0000\n" + no_position + no_position + no_position);
    else
      EXPECT_EQ(lines_of(after.out).front(), "readyok");
    // Any position accepted ends the refusal.
    feed(state, {"position startpos"});
    EXPECT_EQ(state.position_error, "");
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
  std::string fen = state.engine.position.fen();
  // Compares the FEN up to and including " - ", which covers pieces, side to move, castling rights
  // and the empty en passant field. The rights survive because only knights have moved. The
  // half-move counter that follows is left open.
  EXPECT_EQ(fen.rfind(START.substr(0, START.find(" - ") + 3), 0), 0u) << fen;
  // 2000 single moves are 1000 full moves, and the count starts at 1, which gives 1001.
  EXPECT_EQ(fen.substr(fen.rfind(' ')), " 1001");
  expect_sound(state.engine.position, "after 2000 moves");

  // A line of more than a megabyte, then one of a megabyte of junk.
  std::string mega = "position startpos moves";
  // Each round brings the knights home again, so the board is back at the start however many
  // rounds it takes to pass 1048576 characters.
  while (mega.size() < (1u << 20))
    mega += " b1c3 b8c6 c3b1 c6b8";
  // A last move that is not undone. It shows up in the FEN only if the line was read to its very
  // end, not cut off at some buffer size.
  mega += " e2e4";
  o = feed(state, {mega, std::string(1u << 20, 'x'), "d"});
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("FEN: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 "), std::string::npos);
  expect_sound(state.engine.position, "after a megabyte of moves");

  // Searching from such a position must not overrun the key history.
  o = feed(state, {line, "go depth 3"});
  EXPECT_EQ(o.err, "");
  const auto reply = lines_of(o.out);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back().rfind("bestmove ", 0), 0u);
  expect_answer(state.engine.position, o.out);
}

// Calls the parser directly, so no search is run and the limits can be compared as they are,
// including unlimited forms that would otherwise never end.
TEST(UciGo, LinesMapToSearchParameters) {
  const std::string BLACK_TO_MOVE = "position startpos moves e2e4";
  const SearchLimits open;
  // Takes the base limits by value, changes the copy and returns it, so the shared objects such as
  // infinite and open stay as they are for the other cases.
  auto with = [](SearchLimits l, auto change) {
    change(l);
    return l;
  };
  SearchLimits nodes;
  nodes.nodes = 5000;
  SearchLimits infinite;
  infinite.infinite = true;
  SearchLimits ponder;
  ponder.ponder = true;

  struct Case {
    std::string setup;
    std::string line;
    SearchLimits expected;
    std::string fen;  // empty: the position is not changed
    std::string err = "";
  };
  // Values beyond the range are pulled in: movetime, depth and nodes of 0 become 1, a depth of
  // 1000 becomes MAX_PLY, and times stop at MAX_TIME_MS. A clock belongs to the side to move after
  // the line's own position is applied: "go moves e2e4 wtime 1000 btime 2000" gives 2000, as it is
  // then black's turn. A word that fails to convert costs only its own limit.
  const Case cases[] = {
      {"", "go movetime 1000", movetime_limits(1000), ""},
      {"", "go movetime 1000 depth 5", with(movetime_limits(1000), [](auto& l) { l.depth = 5; }), ""},
      {"", "go depth 10 movetime 3000", with(movetime_limits(3000), [](auto& l) { l.depth = 10; }), ""},
      {"", "go movetime +7", movetime_limits(7), ""},
      {"", "go movetime 0", movetime_limits(1), ""},
      {"", "go movetime 99999999999999", movetime_limits(MAX_TIME_MS), ""},
      {BLACK_TO_MOVE, "go wtime 60000 btime 30000", clock_limits(30000), ""},
      {"", "go wtime 60000 btime 30000 winc 1000 binc 500", clock_limits(60000, 1000), ""},
      {BLACK_TO_MOVE, "go wtime 60000 btime 30000 winc 1000 binc 500", clock_limits(30000, 500), ""},
      {"", "go wtime 60000 btime 30000 winc 1000 binc 500 movestogo 20", clock_limits(60000, 1000, 20), ""},
      {"", "go wtime 60000 btime 30000 movestogo 20", clock_limits(60000, 0, 20), ""},
      {"", "go wtime 60000 btime 30000 winc 0", clock_limits(60000, 0, 0), ""},
      {"", "go btime 30000 wtime 60000", clock_limits(60000), ""},
      {BLACK_TO_MOVE, "go btime 30000 wtime 60000", clock_limits(30000), ""},
      {"", "go wtime 18446744073709551615 btime 1", clock_limits(MAX_TIME_MS), ""},
      {"", "go wtime 1 btime 1 winc 99999999999 binc 0", clock_limits(1, MAX_TIME_MS), ""},
      // a clock run over reads as nothing left
      {"", "go wtime -12 btime 5000", clock_limits(0), ""},
      {BLACK_TO_MOVE, "go wtime 5000 btime -99999999999999999999999 binc -5", clock_limits(0), ""},
      // every limit given is kept
      {"", "go wtime 60000 btime 60000 movetime 500 depth 7 nodes 100000",
       with(clock_limits(60000),
            [](auto& l) {
              l.movetime = 500;
              l.depth = 7;
              l.nodes = 100000;
            }),
       ""},
      {"", "go wtime 1000 btime 1000 winc 10 binc 10 ponder",
       with(clock_limits(1000, 10), [](auto& l) { l.ponder = true; }), ""},
      {"", "go ponder wtime 1000 btime 1000", with(clock_limits(1000), [](auto& l) { l.ponder = true; }), ""},
      {"", "go infinite depth 3", with(infinite, [](auto& l) { l.depth = 3; }), ""},
      // only the clock of the side to move makes a clock
      {"", "go btime 30000 binc 100 movestogo 5", open, ""},
      {"", "go winc 100", open, ""},
      // forms without a clock
      {"", "go", open, ""},
      {"", "go infinite", infinite, ""},
      {"", "go ponder", ponder, ""},
      {"", "go depth 5", depth_limits(5), ""},
      {"", "go depth 0", depth_limits(1), ""},
      {"", "go depth 1000", depth_limits(MAX_PLY), ""},
      {"", "go nodes 5000", nodes, ""},
      {"", "go nodes 0", with(open, [](auto& l) { l.nodes = 1; }), ""},
      // forms that carry their own position
      {BLACK_TO_MOVE, "go startpos moves e2e4 e7e5 wtime 1000 btime 2000", clock_limits(1000),
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2"},
      {"", "go moves e2e4 wtime 1000 btime 2000", clock_limits(2000),
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {BLACK_TO_MOVE, "go startpos wtime 1000 btime 2000", clock_limits(1000), START},
      {BLACK_TO_MOVE, "go startpos", open, START},
      {"", "go startpos moves e2e4 movetime 100", movetime_limits(100),
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"", "go startpos moves e2e4 depth 4", depth_limits(4),
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"", "go startpos moves e2e4 infinite", infinite, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K b - - 0 1 wtime 1000 btime 2000", clock_limits(2000),
       "8/8/8/8/8/8/k7/7K b - - 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1 wtime 1000 btime 2000", clock_limits(1000),
       "8/8/8/8/8/8/k7/7K w - - 0 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1 moves h1g1 wtime 1000 btime 2000 winc 10 binc 20",
       clock_limits(2000, 20), "8/8/8/8/8/8/k7/6K1 b - - 1 1"},
      {"", "go fen 8/8/8/8/8/8/k7/7K w - - 0 1", open, "8/8/8/8/8/8/k7/7K w - - 0 1"},
      // words that cannot be used are skipped, the rest is kept
      {"", "go wtime 1 btime 1 extra", clock_limits(1), "", "go: ignoring unknown word extra\n"},
      {"", "go banana 5 depth 3", depth_limits(3), "",
       "go: ignoring unknown word banana\ngo: ignoring unknown word 5\n"},
      {"", "go searchmoves e2e4 d2d4 depth 3", depth_limits(3), ""},
      {"", "go mate 3 depth 5", depth_limits(5), ""},
      {"", "go mate 0 depth 5", depth_limits(5), "", "go: mate 0 ignored; it takes a number of moves from 1 on\n"},
      {"", "go mate -2 depth 5", depth_limits(5), "", "go: mate ignored; it takes a number of moves from 1 on\n"},
      {BLACK_TO_MOVE, "go wtime 100 btime x", open, "", "failed to convert btime to int\n"},
      {"", "go wtime 1 btime 1 winc 0 binc y", clock_limits(1), "", "failed to covnert binc to int\n"},
      {"", "go wtime 1 btime 1 winc z binc 0", clock_limits(1), "", "failed to convert winc to int\n"},
      {"", "go wtime 1 btime 1 movestogo +", clock_limits(1), "", "failed to convert movestogo to int\n"},
      {"", "go wtime -x btime 1", open, "", "failed to convert wtime to int\n"},
      {"", "go movetime", open, "", "failed to convert movetime to int\n"},
      {"", "go movetime 99999999999999999999", open, "", "failed to convert movetime to int\n"},
      {"", "go depth x movetime 50", movetime_limits(50), "", "failed to convert depth to int\n"},
      // a missing value leaves the next word to be read in its own right
      {"", "go nodes depth 4", depth_limits(4), "", "failed to convert nodes to int\n"},
      {"", "go movetime infinite", infinite, "", "failed to convert movetime to int\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup + " | " + c.line);
    UciState state(TEST_HASH_MB);
    if (!c.setup.empty())
      parse_position(c.setup, state.engine.position);
    // Remembered so that an empty fen in a case can mean "as before", whatever the setup line had
    // made of the board.
    const std::string before = state.engine.position.fen();
    SearchLimits got;
    testing::internal::CaptureStderr();
    // An exception that escaped here would leave the capture open and disturb later tests. Caught
    // by the macro, it is reported and the capture is still closed on the next line.
    EXPECT_NO_THROW(got = parse_go(c.line, state.engine.position, state.engine.settings));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(describe(got), describe(c.expected));
    EXPECT_EQ(state.engine.position.fen(), c.fen.empty() ? before : c.fen);
  }
}

TEST(UciGo, SearchAnswersWithALegalMove) {
  UciState state(TEST_HASH_MB);
  // The isready comes after the search to show the order of the output: readyok has to be the last
  // line and the answer the one before it.
  Output o =
      feed(state, {"setoption name Threads value 2", "position startpos moves e2e4", "go movetime 100", "isready"});
  EXPECT_TRUE(o.keep_going);
  EXPECT_EQ(o.err, "");
  auto lines = lines_of(o.out);
  ASSERT_GE(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines.back(), "readyok");
  const std::string best = lines[lines.size() - 2];
  ASSERT_EQ(best.rfind("bestmove ", 0), 0u) << o.out;
  expect_answer(state.engine.position, o.out);
  // Everything before the last two lines must be search information. The bound is written as i + 2
  // because the size is unsigned and a subtraction could wrap around.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("info depth ", 0), 0u) << lines[i];

  // Every legal move is a promotion, reported with its letter.
  o = feed(state, {"position fen 1r5k/P7/8/8/8/2n5/8/K7 w - - 0 1", "go movetime 50"});
  EXPECT_EQ(o.err, "");
  expect_answer(state.engine.position, o.out);
  const std::string reply = words(lines_of(o.out).back())[1];
  // The king on a1 cannot move, as the knight covers a2 and b1 and the rook covers b2. The pawn
  // can go to a8 or take on b8, each with four pieces to choose from, so eight replies are
  // possible and the checks below accept just those.
  ASSERT_EQ(reply.size(), 5u) << reply;
  EXPECT_EQ(reply.substr(0, 2), "a7") << reply;
  EXPECT_NE(std::string_view("ab").find(reply[2]), std::string_view::npos) << reply;
  EXPECT_EQ(reply[3], '8') << reply;
  EXPECT_NE(std::string_view("qrbn").find(reply[4]), std::string_view::npos) << reply;
}

// Mate and stalemate are answered alike on the last line: UCI writes the null move as 0000. A GUI
// still gets its bestmove, and the loop must go on to answer isready.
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

// The fallback takes the table's move for the position if it is legal there, and otherwise the
// first legal move. The three steps cover no entry, a usable entry and an unusable one.
TEST(UciGo, FallbackPrefersALegalTableMove) {
  UciState state(TEST_HASH_MB);
  Board& b = state.engine.position;
  const Move first = gen_legal(b).moves[0];
  EXPECT_EQ(fallback_move(b, state.engine.tt), first);  // empty table

  const Move g1f3 = parse_move("g1f3", b);
  // Stored under the position's own hash key, as the search would do it, so that the fallback's
  // lookup finds it.
  state.engine.tt.write(b.hash_key, TTEntry::make(5, 20, Exact, g1f3, b.hash_key));
  EXPECT_EQ(fallback_move(b, state.engine.tt), g1f3);

  // A pawn cannot go from e2 to e5, so this move must be caught by a check against the legal
  // moves. An entry in the table is not proof that its move fits the position.
  const Move bogus = parse_move("e2e5", b);  // a torn or stale entry
  state.engine.tt.write(b.hash_key, TTEntry::make(5, 20, Exact, bogus, b.hash_key));
  EXPECT_EQ(fallback_move(b, state.engine.tt), first);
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
    // Strips one minus sign before the digits are checked. If nothing follows the prefix, n[0] is
    // the terminating null character, which is allowed for std::string, and the empty text then
    // fails as a number.
    ASSERT_TRUE(is_number(n[0] == '-' ? n.substr(1) : n)) << l;
    scores[i] = std::stoll(n);
  }
  // Exact scores depend on the network, so the test only asks that four queens against a bare king
  // score far above the starting position.
  EXPECT_GT(scores[1], scores[0] + 1000);
}

}  // namespace

namespace {

// The button empties the table, with or without a value, whatever the case.
TEST(UciOptions, ClearHash) {
  // Both spellings have to reach the same action. The text after "value" in the second has no
  // meaning for a button and must not lead to a refusal.
  for (const std::string line : {"setoption name Clear Hash", "setoption name clear hash value now"}) {
    SCOPED_TRACE(line);
    UciState state(TEST_HASH_MB);
    const std::uint64_t key = 0x1234'5678'9ABC'DEF0;
    state.engine.tt.write(key, TTEntry::make(3, 17, Exact, Move(0x070C), key));
    const Output o = feed(state, {line});
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(state.engine.tt.lookup(key));
    EXPECT_EQ(state.engine.tt.size, std::size_t{65536}) << "cleared, not resized";
  }
}

// UCI counts mates in moves rather than plies: d2d8, b8d8 and then mate on d8 are three plies but
// "mate 2". The score texts are enclosed in blanks so that "mate 2" cannot match "mate 20"; the
// last case leaves its distance open.
TEST(UciGo, MateScoresAndThePonderMove) {
  struct Case {
    std::string fen;
    std::string score;   // in the last info line
    std::string answer;  // empty: any legal answer
  };
  // The mate in one expects no ponder move, since after b2b1 there is no reply left to expect. In
  // the third case the side to move is the one being mated, so the score is negative.
  const Case cases[] = {
      // the rook on b8 must be deflected first: mate in two
      {"1r4k1/5ppp/8/8/8/8/3R1PPP/3R2K1 w - - 0 1", " score mate 2 ", "bestmove d2d8 ponder b8d8"},
      {"k7/8/8/8/8/8/1r3PPP/6K1 b - - 0 1", " score mate 1 ", "bestmove b2b1"},
      // a bare king against three queens and two rooks: mated, whatever it does
      {"8/4k3/8/8/8/8/8/RQQQK2R b K - 0 1", " score mate -", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {"setoption name Threads value 1", "position fen " + c.fen, "go depth 10"});
    EXPECT_EQ(o.err, "");
    const auto lines = lines_of(o.out);
    ASSERT_GE(lines.size(), 2u) << o.out;
    EXPECT_NE(lines[lines.size() - 2].find(c.score), std::string::npos) << o.out;
    if (!c.answer.empty()) {
      EXPECT_EQ(lines.back(), c.answer);
    }
    expect_answer(state.engine.position, o.out);
  }
}

// The background search as the stdin loop runs it: handle_line starts a
// search and returns; the lines after it are read while it runs.
struct Background : ::testing::Test {
  // The captures run from SetUp until finish, so every test has to call finish once, after its
  // last line, and must not use feed in between.
  UciState state{TEST_HASH_MB};
  void SetUp() override {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  Output finish() {
    // The search has to be over before the captured text is taken. Its bestmove is printed when it
    // ends, and would otherwise be missing from the result.
    end_of_input(state);
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
  // A pause in which a depth-2 search finishes on any ordinary machine. A
  // held search must still run after it; on a machine too slow to finish in
  // the pause the search runs anyway, so no check fails for slowness.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  // Waits for a search that ends by itself; false if it has not after a
  // bound only a search that never ends would reach.
  bool ends_by_itself() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 5 milliseconds instead of waiting a fixed time, so a quick search costs little
    // and a slow machine has up to a minute.
    while (state.engine.searching() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more rather than relying on how the loop ended, so a search that finishes right at
    // the deadline still counts as ended.
    return !state.engine.searching();
  }
};

TEST_F(Background, LinesThatWouldChangeTheSearchAreIgnoredDuringIt) {
  handle_line(state, "setoption name Threads value 2");
  handle_line(state, "go infinite");
  ASSERT_TRUE(state.engine.searching());
  // Each line is paired with the word that its message should name, which is the command alone:
  // "go perft 2" is reported as "go". Together they cover the position, the table, the workers and
  // the network, all of which the running search uses.
  const std::pair<std::string, std::string> refused[] = {
      {"position startpos moves e2e4", "position"},
      {"setoption name Hash value 2", "setoption"},
      {"setoption name Threads value 3", "setoption"},
      {"ucinewgame", "ucinewgame"},
      {"go depth 1", "go"},
      {"setoption name EvalFile value " TARVO_NETS_DIR "/gen2.nnue", "setoption"},
      {"bench", "bench"},
      {"go perft 2", "go"},
      {"genfens 1 seed 1 book None", "genfens"},
  };
  for (const auto& [line, word] : refused)
    EXPECT_TRUE(handle_line(state, line)) << line;
  // Lines that neither read nor change what the search uses are answered.
  for (const char* line : {"isready", "d", "eval", "uci", "banana"})
    EXPECT_TRUE(handle_line(state, line)) << line;
  EXPECT_TRUE(state.engine.searching()) << "only stop ends an infinite search";
  // The stop returns only when the search is over, which is why the next line can check
  // searching() without a pause.
  handle_line(state, "stop");
  EXPECT_FALSE(state.engine.searching());
  EXPECT_TRUE(handle_line(state, "position startpos moves e2e4")) << "accepted once the search is over";
  const Output o = finish();

  std::string expected_err;
  for (const auto& [line, word] : refused)
    expected_err += "ignored during a search: " + word + " (send stop first)\n";
  // The whole of stderr is compared, so each refused line complains exactly once and in order, and
  // the lines that were answered, the stop and the position after it add nothing.
  EXPECT_EQ(o.err, expected_err);
  // This position was accepted after the stop. The refused line earlier asked for the same one, so
  // the proof that it had no effect is the "d" answer given during the search, which still showed
  // the starting position.
  EXPECT_EQ(state.engine.position.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(state.engine.tt.size, TranspositionTable::in_megabytes(TEST_HASH_MB).size);
  EXPECT_TRUE(nnue::builtin_network_in_use());
  EXPECT_EQ(state.engine.settings.threads, 2u);
  const auto lines = lines_of(o.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "readyok"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uciok"), 1);
  EXPECT_NE(o.out.find("FEN: " + START + "\n"), std::string::npos);
  EXPECT_NE(o.out.find("info string eval "), std::string::npos);
  // The answer is judged against the starting position, where the search began. The engine's own
  // board has since moved on to e2e4.
  expect_answer(Board::from(START_FEN), o.out);
}

// An infinite or ponder search that has finished (here at its depth limit)
// keeps its bestmove until "stop", or "ponderhit" for a ponder search that is
// not also infinite; a ponder search's clock starts at the hit.
TEST_F(Background, InfiniteAndPonderSearchesHoldTheirBestmove) {
  struct Case {
    std::string go;
    std::vector<std::string> releases;  // each followed by a pause; the last must end it
    bool held;                          // still running after the go line and every release but the last
  };
  // The ponder search that is also infinite needs both releases: the hit ends the pondering but
  // leaves it infinite. The plain depth search is the contrast; it ends by itself and its isready
  // releases nothing.
  const Case cases[] = {
      {"go infinite depth 2", {"stop"}, true},
      {"go ponder depth 2", {"ponderhit"}, true},
      {"go ponder infinite depth 2", {"ponderhit", "stop"}, true},
      {"go ponder wtime 100 btime 100", {"ponderhit"}, true},
      {"go ponder depth 2", {"stop"}, true},
      {"go depth 2", {"isready"}, false},
  };
  std::size_t answers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.go);
    handle_line(state, c.go);
    if (c.held) {
      // The pause lets the depth limit be reached, so that a search still running afterwards is
      // one that is holding back its answer. The search with a clock has no depth limit and shows
      // instead that its 100 milliseconds are not being spent yet.
      settle();
      EXPECT_TRUE(state.engine.searching()) << "held after the pause";
    } else {
      EXPECT_TRUE(ends_by_itself());
    }
    for (std::size_t i = 0; i < c.releases.size(); ++i) {
      // run_line, unlike handle_line, waits for a search that can now end by itself. After the
      // last release the search must therefore be over at once, with no pause before the check.
      run_line(state, c.releases[i]);
      if (i + 1 < c.releases.size()) {
        settle();
        EXPECT_TRUE(state.engine.searching()) << "after " << c.releases[i];
      }
    }
    EXPECT_FALSE(state.engine.searching());
    ++answers;
  }
  const Output o = finish();
  EXPECT_EQ(o.err, "");
  // The captured text covers all the cases together, so the total shows that each search answered
  // once: none lost its bestmove and none sent a second at its release.
  EXPECT_EQ(bestmove_lines(o.out).size(), answers) << o.out;
}

// "stop" right after "go" still lets the first depth finish: the answer is
// a searched move, never a guess.
TEST_F(Background, StopAtOnceStillAnswersWithASearchedMove) {
  handle_line(state, "setoption name Threads value 2");
  handle_line(state, "position fen 4k3/8/8/8/8/8/3q4/3Q3K b - - 0 1");
  handle_line(state, "go infinite");
  handle_line(state, "stop");
  const Output o = finish();
  const auto found = bestmove_lines(o.out);
  ASSERT_EQ(found.size(), 1u) << o.out;
  // The two queens face each other on the d-file with black to move. A one-ply search already
  // finds the capture, while an unsearched first legal move need not be it.
  EXPECT_EQ(words(found[0])[1], "d2d1") << "black must take the queen";
}

// Input that ends, as with a piped script, must not cut short a search with a limit of its own.
// Infinite and ponder searches could never finish without further input, so those are stopped.
TEST_F(Background, EndOfInputStopsOnlyWhatOnlyStopCouldEnd) {
  handle_line(state, "go infinite");
  end_of_input(state);
  EXPECT_FALSE(state.engine.searching());
  handle_line(state, "go ponder");
  end_of_input(state);
  EXPECT_FALSE(state.engine.searching());
  handle_line(state, "go depth 5");
  end_of_input(state);
  // This runs the end-of-input step a second time with nothing left to wait for. It must not print
  // another answer, or the count of three below would be wrong.
  const Output o = finish();
  EXPECT_EQ(bestmove_lines(o.out).size(), 3u) << o.out;
  EXPECT_NE(o.out.find("info depth 5 "), std::string::npos) << "the depth search ran to its end";
}

// The false return tells the stdin loop to leave. By then the search must already have been
// stopped and have given its answer, as the check right after it demands.
TEST_F(Background, QuitStopsTheSearchAndAnswersIt) {
  handle_line(state, "go infinite");
  EXPECT_FALSE(handle_line(state, "quit"));
  EXPECT_FALSE(state.engine.searching());
  const Output o = finish();
  EXPECT_EQ(bestmove_lines(o.out).size(), 1u) << o.out;
}

}  // namespace
