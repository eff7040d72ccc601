// Syzygy tablebases through the system's library, with the 3- and 4-man
// tables of the shared folder beside the repository. Without the library or
// the tables these tests are skipped, saying why.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board.hpp"
#include "movegen.hpp"
#include "pool.hpp"
#include "search.hpp"
#include "tablebase.hpp"
#include "test_util.hpp"
#include "transposition.hpp"
#include "uci/info.hpp"
#include "uci/uci.hpp"
#include "util/random.hpp"
#include "worker.hpp"

using namespace tarvo;

namespace {

namespace fs = std::filesystem;

// Loads the shared tables once for the whole suite, and leaves them loaded.
class Tablebases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(TARVO_SYZYGY_DIR))
      return;
    const TablebaseLoad load = load_tablebases(TARVO_SYZYGY_DIR);
    loaded = load.largest;
    for (const std::string& m : load.messages)
      messages += m + "\n";
  }
  void SetUp() override {
    if (!fs::exists(TARVO_SYZYGY_DIR))
      GTEST_SKIP() << "no tables at " << TARVO_SYZYGY_DIR;
    if (loaded == 0)
      GTEST_SKIP() << "tables not loaded: " << messages;
    set_probe_limits(DEFAULT_SYZYGY_PROBE_DEPTH, DEFAULT_SYZYGY_PROBE_LIMIT);
    // Another suite may have switched them off or loaded others.
    if (tablebase_pieces() != loaded)
      loaded = load_tablebases(TARVO_SYZYGY_DIR).largest;
  }
  static inline unsigned loaded = 0;
  static inline std::string messages;
};

const char* wdl_name(std::optional<TbResult> w) {
  if (!w)
    return "none";
  switch (*w) {
    case TbResult::Loss:
      return "loss";
    case TbResult::BlessedLoss:
      return "blessed loss";
    case TbResult::Draw:
      return "draw";
    case TbResult::CursedWin:
      return "cursed win";
    case TbResult::Win:
      return "win";
  }
  return "?";
}

TEST_F(Tablebases, TheSharedTablesCoverFourPieces) {
  EXPECT_EQ(loaded, 4u) << messages;
  EXPECT_EQ(messages, "");
}

// A path that cannot be read, holds no tables, or holds damaged files is
// reported; the damaged files are left out and the rest still probe.
TEST_F(Tablebases, BadPathsAndDamagedFilesAreReported) {
  const fs::path dir = fs::path(testing::TempDir()) / ("tarvo-tb-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path good = fs::path(TARVO_SYZYGY_DIR);
  fs::copy_file(good / "KRvK.rtbw", dir / "KRvK.rtbw", fs::copy_options::overwrite_existing);
  // A truncated KQvK and a KBvK whose header is not a table's.
  {
    std::ifstream in(good / "KQvK.rtbw", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "KQvK.rtbw", std::ios::binary) << bytes.substr(0, bytes.size() - 10);
    std::ofstream(dir / "KBvK.rtbw", std::ios::binary) << std::string(80, 'x');
  }
  struct Case {
    std::string path;
    unsigned largest;
    std::vector<std::string> message_starts;
  };
  const Case cases[] = {
      {"/nonexistent/tables", 0, {"cannot read tablebase directory /nonexistent/tables", "no usable tablebase files"}},
      {"/dev/null", 0, {"cannot read tablebase directory /dev/null", "no usable tablebase files"}},
      {dir.string(), 3, {"tablebase file ", "tablebase file "}},
      {"/nonexistent:" + dir.string(), 3, {"cannot read tablebase directory", "tablebase file ", "tablebase file "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TablebaseLoad load = load_tablebases(c.path);
    EXPECT_EQ(load.largest, c.largest);
    EXPECT_EQ(tablebase_pieces(), c.largest);
    ASSERT_EQ(load.messages.size(), c.message_starts.size());
    std::vector<std::string> sorted = load.messages;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
      EXPECT_EQ(sorted[i].rfind(c.message_starts[i], 0), 0u) << sorted[i];
  }
  // The last load kept KRvK alone: it probes, the damaged ones do not.
  EXPECT_STREQ(wdl_name(probe_wdl(Board::from("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"))), "win");
  EXPECT_FALSE(probe_wdl(Board::from("4k3/8/8/8/8/8/8/3QK3 w - - 0 1")));
  EXPECT_FALSE(probe_wdl(Board::from("4k3/8/8/8/8/8/8/4KB2 w - - 0 1")));
  EXPECT_EQ(load_tablebases("<empty>").largest, 0u);
  EXPECT_FALSE(probe_wdl(Board::from("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"))) << "off";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Results known by hand, for the side to move.
TEST_F(Tablebases, KnownResults) {
  struct Case {
    const char* name;
    const char* fen;
    std::optional<TbResult> wdl;
  };
  const Case cases[] = {
      {"KQvK", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", TbResult::Win},
      {"KQvK, the lone king to move", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", TbResult::Loss},
      {"KRvK", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", TbResult::Win},
      {"KBNvK", "4k3/8/8/8/8/8/8/1N2KB2 w - - 0 1", TbResult::Win},
      {"KBvK", "4k3/8/8/8/8/8/8/4KB2 w - - 0 1", TbResult::Draw},
      {"KNvK", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", TbResult::Draw},
      {"KNNvK", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", TbResult::Draw},
      {"rook pawn, defender in the corner", "k7/8/8/8/8/8/P7/K7 w - - 0 1", TbResult::Draw},
      {"KPvK, the defender has the opposition", "8/4k3/8/4K3/4P3/8/8/8 w - - 0 1", TbResult::Draw},
      {"KPvK, the defender must give it up", "8/4k3/8/4K3/4P3/8/8/8 b - - 0 1", TbResult::Loss},
      {"KQvKR", "4k3/4r3/8/8/8/8/8/3QK3 w - - 0 1", TbResult::Win},
      {"castling rights: refused", "4k2r/8/8/8/8/8/8/4K3 b k - 0 1", std::nullopt},
      {"fifty-move counter not zero: refused", "4k3/8/8/8/8/8/8/3QK3 w - - 1 1", std::nullopt},
      {"five pieces: not in the tables", "4k3/8/8/8/8/8/PP6/3QK3 w - - 0 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(wdl_name(probe_wdl(Board::from(c.fen))), wdl_name(c.wdl));
  }
}

// The en passant square is part of the position: here only the capture
// en passant saves Black (the a-pawn would queen), so the same placement
// without it is lost.
TEST_F(Tablebases, EnPassantChangesTheResult) {
  EXPECT_STREQ(wdl_name(probe_wdl(Board::from("8/8/8/8/Pp6/8/8/K3k3 b - a3 0 1"))), "draw");
  EXPECT_STREQ(wdl_name(probe_wdl(Board::from("8/8/8/8/Pp6/8/8/K3k3 b - - 0 1"))), "loss");
}

// Random three- and four-man positions: each position's result is the best
// of its children's results, seen from the other side (mates and stalemates
// as leaves, children probed with the counter at 0, cursed and blessed
// results counted as wins and losses). A mistake in how squares or pieces
// are handed to the library breaks this at once.
int coarse(TbResult w) { return w == TbResult::Win || w == TbResult::CursedWin ? 1 : w == TbResult::Draw ? 0 : -1; }

std::optional<Board> random_position(SplitMix64& rng) {
  static constexpr char EXTRA[] = "QRBNPqrbnp";
  std::string squares(64, '.');
  const auto place = [&](char piece) {
    for (;;) {
      const std::size_t s = rng.below(64);
      const bool pawn = piece == 'P' || piece == 'p';
      if (squares[s] == '.' && !(pawn && (s < 8 || s >= 56))) {
        squares[s] = piece;
        return;
      }
    }
  };
  place('K');
  place('k');
  const std::uint64_t extras = 1 + rng.below(2);
  for (std::uint64_t i = 0; i < extras; ++i)
    place(EXTRA[rng.below(10)]);
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = squares[std::size_t(rank * 8 + file)];
      if (c == '.') {
        ++empty;
        continue;
      }
      if (empty)
        fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty)
      fen += char('0' + empty);
    if (rank)
      fen += '/';
  }
  fen += rng.below(2) ? " w - - 0 1" : " b - - 0 1";
  try {
    Board b = Board::from(fen);
    // The side not to move must not be in check.
    Board passed = b;
    make_null_move(passed);
    if (passed.checkers != 0)
      return std::nullopt;
    return b;
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

TEST_F(Tablebases, EachResultIsTheBestOfItsChildren) {
  SplitMix64 rng(2026);
  int checked = 0;
  while (checked < 300) {
    std::optional<Board> b = random_position(rng);
    if (!b)
      continue;
    const std::optional<TbResult> parent = probe_wdl(*b);
    ASSERT_TRUE(parent) << b->fen();
    const MoveList moves = gen_legal(*b);
    if (moves.size() == 0)
      continue;  // mate or stalemate: the library answers, but has no children to compare
    int best = -1;
    for (Move m : moves) {
      Board child = *b;
      play_unchecked(child, m);
      child.fifty_move = 0;
      int value;
      if (gen_legal(child).size() == 0) {
        value = child.checkers ? 1 : 0;
      } else {
        const std::optional<TbResult> w = probe_wdl(child);
        ASSERT_TRUE(w) << child.fen();
        value = -coarse(*w);
      }
      best = std::max(best, value);
    }
    ASSERT_EQ(coarse(*parent), best) << b->fen() << " is a " << wdl_name(parent);
    ++checked;
  }
}

// At the root every legal move gets its result with the fifty-move counter
// taken into account, and the search keeps only the moves that keep the best.
TEST_F(Tablebases, RootKeepsTheMovesThatKeepTheResult) {
  // KPvK: only Kf2 wins; the pawn's moves and the other king moves draw.
  Board b = Board::from("8/8/8/2k5/8/8/4P3/4K3 w - - 0 1");
  const auto results = probe_root(b);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), gen_legal(b).size());
  const std::vector<Move> kept = moves_keeping_result(*results);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].uci(), "e1f2");
  for (const RootResult& r : *results) {
    Board child = b;
    play_unchecked(child, r.move);
    child.fifty_move = 0;
    const std::optional<TbResult> w = probe_wdl(child);
    ASSERT_TRUE(w);
    const bool keeps = std::find(kept.begin(), kept.end(), r.move) != kept.end();
    EXPECT_EQ(keeps, coarse(*w) == -1) << r.move.uci() << ": the opponent is lost after it";
  }

  // The same queen ending with 90 half-moves already played: every win takes
  // too long to reach a capture, pawn move or mate, so the best any move
  // keeps is a cursed win, which is a draw.
  const Board fresh = Board::from("8/8/8/3k4/8/8/7Q/4K3 w - - 0 1");
  const Board late = Board::from("8/8/8/3k4/8/8/7Q/4K3 w - - 90 120");
  const auto best = [](const std::vector<RootResult>& rs) {
    TbResult w = TbResult::Loss;
    for (const RootResult& r : rs)
      w = std::max(w, r.wdl);
    return w;
  };
  const auto fresh_results = probe_root(fresh), late_results = probe_root(late);
  ASSERT_TRUE(fresh_results && late_results);
  EXPECT_EQ(best(*fresh_results), TbResult::Win);
  EXPECT_EQ(best(*late_results), TbResult::CursedWin);
}

// Syzygy50MoveRule off: the queen ending 90 half-moves in wins again, by
// the moves that win from a fresh counter; on again, it is a cursed win.
TEST_F(Tablebases, FiftyMoveRuleOffCountsCursedWinsAsWins) {
  const Board fresh = Board::from("8/8/8/3k4/8/8/7Q/4K3 w - - 0 1");
  const Board late = Board::from("8/8/8/3k4/8/8/7Q/4K3 w - - 90 120");
  UciState state(1);
  const auto best_of_late = [&](const std::string& value) {
    handle_line(state, "setoption name Syzygy50MoveRule value " + value);
    const auto results = probe_root(late);
    EXPECT_TRUE(results);
    TbResult best = TbResult::Loss;
    for (const RootResult& r : results.value_or(std::vector<RootResult>{}))
      best = std::max(best, r.wdl);
    return std::pair{best, moves_keeping_result(results.value_or(std::vector<RootResult>{}))};
  };
  const auto [off, off_kept] = best_of_late("false");
  EXPECT_FALSE(fifty_move_rule());
  EXPECT_EQ(off, TbResult::Win);
  const auto fresh_results = probe_root(fresh);
  ASSERT_TRUE(fresh_results);
  EXPECT_EQ(off_kept, moves_keeping_result(*fresh_results));
  const auto [on, on_kept] = best_of_late("true");
  EXPECT_EQ(on, TbResult::CursedWin);
}

// The search at such a root plays among the kept moves only: here the one
// winning move, which a plain search at this depth does not find.
TEST_F(Tablebases, RootSearchPlaysTheOnlyWinningMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  // Whether a plain search misses the move depends on the network: a better
  // one may find it, and then the position has to change.
  const Board b = Board::from("8/8/8/8/4P3/6k1/8/2K5 w - - 0 1");
  const auto results = probe_root(b);
  ASSERT_TRUE(results);
  const auto wins =
      std::count_if(results->begin(), results->end(), [](const RootResult& r) { return r.wdl == TbResult::Win; });
  ASSERT_EQ(wins, 1) << "the position no longer has a single winning move";
  SearchLimits limits;
  limits.depth = 4;
  const SearchResult with = start_search(tt, b, limits, 1);
  EXPECT_EQ(with.m.uci(), "e4e5");
  load_tablebases("<empty>");
  tt.clear();
  const SearchResult without = start_search(tt, b, limits, 1);
  EXPECT_NE(without.m.uci(), "e4e5") << "the position no longer shows the tables' help";
}

// In the search: a node the tables hold (below the root, counter at 0)
// scores its proved result at once, in the band just below mate, and counts
// its probe; a draw, cursed or blessed too, scores 0.
TEST_F(Tablebases, SearchNodesTakeTheTablesResult) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  Limiter limiter;
  struct Case {
    const char* fen;
    std::int32_t score;  // at ply 1
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", TB_WIN - 1},
      {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", -(TB_WIN - 1)},
      {"8/8/3k4/8/8/3K4/r7/7R w - - 0 1", 0},
      {"8/4k3/8/4K3/4P3/8/8/8 w - - 0 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    tt.clear();
    SearchWorker thread(tt, limiter);
    Board b = Board::from(c.fen);
    enter_at(thread, b, 1);
    EXPECT_EQ(negamax(thread, b, 5, -MATE, MATE, false), c.score);
    EXPECT_EQ(thread.tbhits, 1u);
  }
}

// From a root outside the tables, one capture away from them: the search
// probes after the capture and reports a proved win.
TEST_F(Tablebases, SearchFindsTheWinThroughACapture) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  for (const char* fen : {"4k3/8/8/8/8/8/3r4/R2QK3 w - - 0 1", "r2qk3/3R4/8/8/8/8/8/4K3 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    tt.clear();
    ThreadPool team;
    team.resize(1, tt);
    SearchLimits limits;
    limits.depth = 6;
    const SearchResult r = start_search(tt, Board::from(fen), limits, team);
    EXPECT_GT(team.tbhits.load(), 0u);
    EXPECT_TRUE(is_decisive(r.score) && r.score > 0) << r.score;
  }
}

// Scores in the tablebase band keep their meaning through the table, and
// their distance moves with the ply like a mate's.
TEST(TablebaseScores, SurviveTheTableAndShowAsCentipawns) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  for (const std::int32_t score : {TB_WIN - 3, -(TB_WIN - 7), TB_WIN - 999, MATE - 5, -(MATE - 4), 29999, -30000}) {
    SCOPED_TRACE(score);
    const std::uint64_t key = 0x1234567ULL + std::uint64_t(score & 0xFFFF);
    tt.write(key, TTEntry::make(5, score_to_tt(score, 2), Exact, NULL_MOVE, key, 0));
    const auto e = tt.lookup(key);
    ASSERT_TRUE(e);
    EXPECT_EQ(score_from_tt(e->score, 2), score);
    EXPECT_EQ(is_tablebase_score(score), is_decisive(score) && !is_mate_score(score));
  }
  EXPECT_EQ(score_from_tt(score_to_tt(TB_WIN - 3, 3), 5), TB_WIN - 5) << "two plies further from the root";
  EXPECT_EQ(score_text(TB_WIN - 3), "cp 19997");
  EXPECT_EQ(score_text(-(TB_WIN - 8)), "cp -19992");
  EXPECT_EQ(score_text(MATE - 3), "mate 2");
}

}  // namespace

TEST(TablebaseResults, TheFiftyMoveRuleDecidesCursedWinsAndBlessedLosses) {
  struct Case {
    TbResult probed;
    TbResult with_rule, without_rule;
  };
  const Case cases[] = {
      {TbResult::Win, TbResult::Win, TbResult::Win},    {TbResult::CursedWin, TbResult::CursedWin, TbResult::Win},
      {TbResult::Draw, TbResult::Draw, TbResult::Draw}, {TbResult::BlessedLoss, TbResult::BlessedLoss, TbResult::Loss},
      {TbResult::Loss, TbResult::Loss, TbResult::Loss},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.probed));
    EXPECT_EQ(counted_result(c.probed, true), c.with_rule);
    EXPECT_EQ(counted_result(c.probed, false), c.without_rule);
  }
}

// Without the library the engine says so (and runs on without tables); a
// library without Fathom's entry points is named.
TEST(TablebaseResults, AMissingOrWrongLibraryIsNamed) {
  constexpr const char* MISSING[] = {"libtarvo-no-such-library.so.1"};
  EXPECT_EQ(tablebase_library_problem(MISSING), "the Syzygy library (libfathom1) is not installed");
  constexpr const char* WRONG[] = {"libm.so.6"};
  EXPECT_EQ(tablebase_library_problem(WRONG), "libm.so.6 lacks the functions Tarvo probes with");
}
