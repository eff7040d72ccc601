#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "board.hpp"
#include "draw.hpp"
#include "eval.hpp"
#include "movegen.hpp"
#include "pool.hpp"
#include "search.hpp"
#include "test_util.hpp"
#include "tune.hpp"
#include "uci/info.hpp"
#include "worker.hpp"
#include "zobrist.hpp"

using namespace tarvo;

namespace {

void play(Board& b, const std::vector<std::string>& moves) {
  for (const std::string& text : moves)
    play_unchecked(b, legal_move(b, text));
}

// A thread of its own, for calls into the node functions and for searches
// whose board must come back as it went in.
struct SearchFixture : ::testing::Test {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  // A one-hour move time: returning at all proves a search did not spin.
  Limiter limiter{movetime_limits(3'600'000)};
  std::unique_ptr<SearchWorker> s = std::make_unique<SearchWorker>(tt, limiter);

  SearchResult search_to_depth(Board& b, std::uint64_t depth) {
    SearchLimits limits = movetime_limits(3'600'000);
    limits.depth = depth;
    limiter.begin(limits);
    return iterative_deepening(b, *s);
  }
};

TEST_F(SearchFixture, FindsMatesWithExactScores) {
  struct Case {
    const char* fen;
    std::uint64_t depth;
    const char* best;
    std::int32_t score;
  };
  const Case cases[] = {
      // Back rank: the side to move mates at ply 1, the mated side sits at ply 1.
      {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 4, "a1a8", MATE - 1},
      // The rook on b8 must be deflected first: mate at ply 3.
      {"1r4k1/5ppp/8/8/8/8/3R1PPP/3R2K1 w - - 0 1", 8, "d2d8", MATE - 3},
      // Black to move is mated in one too.
      {"k7/8/8/8/8/8/1r3PPP/6K1 b - - 0 1", 4, "b2b1", MATE - 1},
      // The mate runs the fifty-move clock out: it is still a mate, and
      // every other move draws.
      {"7k/8/6K1/8/8/8/8/R7 w - - 99 80", 6, "a1a8", MATE - 1},
  };
  for (const Case& c : cases) {
    Board b = Board::from(c.fen);
    const std::string before = b.fen();
    const SearchResult result = search_to_depth(b, c.depth);
    EXPECT_EQ(result.m.uci(), c.best) << c.fen;
    EXPECT_EQ(result.score, c.score) << c.fen;
    EXPECT_EQ(result.pv.substr(0, result.pv.find(' ')), c.best) << c.fen;
    EXPECT_EQ(b.fen(), before) << "the board comes back unchanged";
  }
}

TEST_F(SearchFixture, RootWithoutMovesReturnsAtOnce) {
  const char* fens[] = {
      "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",     // stalemate
      "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // checkmate
  };
  for (const char* fen : fens) {
    Board b = Board::from(fen);
    const SearchResult result = search_to_depth(b, MAX_PLY);
    EXPECT_TRUE(result.m.is_null()) << fen;
    EXPECT_EQ(result.score, 0) << fen;
    EXPECT_EQ(result.pv, "") << fen;
  }
}

TEST_F(SearchFixture, MateAndStalemateScoresInsideTheTree) {
  Board mated = Board::from("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
  enter_at(*s, mated, 5);
  EXPECT_EQ(negamax(*s, mated, 3, -MATE, MATE, false), -MATE + 5);
  Board stalemated = Board::from("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
  enter_at(*s, stalemated, 1);
  EXPECT_EQ(negamax(*s, stalemated, 3, -MATE, MATE, false), 0);
  EXPECT_EQ(s->ply, 1u);
}

// The pinned pawn's pushes come first and are illegal; pruning at depth 1
// must still leave a legal king move searched. That is no mate.
TEST_F(SearchFixture, PrunedMovesAreNotAStalemate) {
  Board b = Board::from("7k/8/8/b7/8/8/3P4/4K3 w - - 0 1");
  const std::int32_t static_eval = evaluate(b);
  const std::int32_t alpha = static_eval + 100;
  ASSERT_NE(alpha, 0);
  enter_at(*s, b, 1);
  const std::int32_t score = negamax(*s, b, 1, alpha, alpha + 1, false);
  EXPECT_LE(score, alpha);
  EXPECT_GT(score, -MATE_BOUND) << "not a mate";
}

// The fifty-move rule draws from a clock of 100 on, whatever larger count a
// FEN gives, but a side to move that is checkmated is mated: the move that
// ran the clock out delivered mate, and that stands.
TEST(Draws, FiftyMoveRule) {
  struct Case {
    const char* what;
    const char* fen;
    bool drawn;
  };
  const Case cases[] = {
      {"a queen up, clock 99", "4k3/8/8/8/8/8/8/3QK3 b - - 99 80", false},
      {"a queen up, clock 100", "4k3/8/8/8/8/8/8/3QK3 b - - 100 80", true},
      {"a queen up, clock 101", "4k3/8/8/8/8/8/8/3QK3 b - - 101 80", true},
      {"a queen up, clock 255", "4k3/8/8/8/8/8/8/3QK3 b - - 255 80", true},
      {"checkmated, clock 100", "R6k/8/6K1/8/8/8/8/8 b - - 100 80", false},
      {"checkmated, clock 150", "R6k/8/6K1/8/8/8/8/8 b - - 150 80", false},
      {"in check with a way out, clock 100", "R6k/8/5K2/8/8/8/8/8 b - - 100 80", true},
      {"stalemated, clock 100", "7k/5Q2/6K1/8/8/8/8/8 b - - 100 80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
    Board b = Board::from(c.fen);
    EXPECT_EQ(is_drawn(b), c.drawn);
    EXPECT_EQ(is_fifty_move_draw(b, gen_legal(b).size() > 0), c.drawn);
  }
}

// Inside the tree: a queen up is worth nothing once the clock has run out,
// and a mate on the move that runs it out is still a mate.
TEST_F(SearchFixture, FiftyMoveRuleInTheSearch) {
  for (const char* fen : {"4k3/8/8/8/8/8/8/3QK3 b - - 100 80", "4k3/8/8/8/8/8/8/3QK3 b - - 101 80"}) {
    Board b = Board::from(fen);
    enter_at(*s, b, 1);
    EXPECT_EQ(negamax(*s, b, 2, -MATE, MATE, false), 0) << fen;
  }
  Board mated = Board::from("R6k/8/6K1/8/8/8/8/8 b - - 100 80");
  enter_at(*s, mated, 3);
  EXPECT_EQ(negamax(*s, mated, 2, -MATE, MATE, false), -MATE + 3);
  EXPECT_EQ(qsearch(*s, mated, -MATE, MATE), -MATE + 3);
}

TEST(Draws, Repetition) {
  Board b = Board::from(START_FEN);
  EXPECT_FALSE(is_drawn(b)) << "the set-up position is not compared with itself";
  const std::vector<std::string> moves = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3"};
  const bool drawn_after[] = {false, false, false, true, true};
  for (std::size_t i = 0; i < moves.size(); ++i) {
    play(b, {moves[i]});
    EXPECT_EQ(is_drawn(b), drawn_after[i]) << "after " << moves[i] << " (move " << i + 1 << ")";
  }
}

// Where the earlier occurrences of a position lie decides: inside the tree
// (the root counts as inside) one is a draw; reaching back before the root
// it takes two, the third occurrence. The knights shuffle out and back, so
// the set-up position recurs at plies 4 and 8 and the one after g1f3 at 5.
TEST(Draws, RepetitionsBeforeTheRootNeedTheThirdOccurrence) {
  const std::vector<std::string> shuffle = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"};
  const struct {
    std::size_t plies;   // moves of the shuffle played
    std::uint64_t root;  // board ply of the search root
    bool drawn;
    const char* what;
  } cases[] = {
      {4, 0, true, "once before, at the root"},
      {4, 1, false, "once before, before the root"},
      {4, 4, false, "the root itself: nothing earlier inside"},
      {5, 1, true, "once before, at the root (not the set-up position)"},
      {5, 2, false, "once before, before the root (not the set-up position)"},
      {8, 1, true, "before the root and inside the tree"},
      {8, 4, true, "before the root and at the root"},
      {8, 5, true, "twice before the root: the third occurrence"},
      {8, 8, true, "twice before the root, the root itself the third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + std::to_string(c.plies) + " plies, root at " + std::to_string(c.root));
    Board b = Board::from(START_FEN);
    play(b, std::vector<std::string>(shuffle.begin(), shuffle.begin() + std::ptrdiff_t(c.plies)));
    EXPECT_EQ(is_repetition(b, c.root), c.drawn);
    EXPECT_EQ(is_drawn(b, c.root), c.drawn);
  }
}

// The search takes its root from where it was entered: a lost position that
// occurred once before the root is searched, once inside the tree it is a draw.
TEST_F(SearchFixture, RepetitionCountsFromTheRootOfTheSearch) {
  Board b = Board::from("q3k3/8/8/8/8/8/8/4K1N1 w - - 0 1");
  play(b, {"g1f3", "e8d8", "f3g1", "d8e8"});
  enter_at(*s, b, 1);
  EXPECT_LT(negamax(*s, b, 1, -MATE, MATE, false), -500) << "set up before the root";
  enter_at(*s, b, 4);
  EXPECT_EQ(negamax(*s, b, 1, -MATE, MATE, false), 0) << "set up at the root";
}

TEST(Draws, InsufficientMaterial) {
  struct Case {
    const char* fen;
    bool drawn;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},     {"4k3/8/8/8/8/8/8/2N1KN2 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/2NNKN2 w - - 0 1", false}, {"4k3/8/8/8/8/8/8/2B1KN2 w - - 0 1", false},
      {"3bk3/8/8/8/8/8/8/2B1K3 w - - 0 1", true},  {"2b1k3/8/8/8/8/8/8/2B1K3 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/2BBK3 w - - 0 1", false},  {"4k3/8/8/8/8/8/8/4KR2 w - - 0 1", false},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
  };
  for (const Case& c : cases) {
    Board b = Board::from(c.fen);
    EXPECT_EQ(is_insufficient_material(b), c.drawn) << c.fen;
    EXPECT_EQ(is_drawn(b), c.drawn) << c.fen;
  }
}

TEST(NullMove, KeyEnPassantAndUndo) {
  Board b = Board::from("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
  ASSERT_EQ(b.en_passant, D6);
  const Board before = b;
  const NullMoveUndo undo = make_null_move(b);
  EXPECT_EQ(b.hash_key, Board::from("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3").hash_key);
  EXPECT_EQ(b.hash_key, hash(b));
  EXPECT_EQ(b.en_passant, NO_SQUARE);
  EXPECT_TRUE(b.last_move_null);
  undo_null_move(b, undo);
  EXPECT_EQ(b.hash_key, before.hash_key);
  EXPECT_EQ(b.en_passant, before.en_passant);
  EXPECT_EQ(b.pinned, before.pinned);
  EXPECT_EQ(b.side_to_move, before.side_to_move);
  EXPECT_FALSE(b.last_move_null);
}

TEST(NullMove, PinsAreThoseOfTheSideToMove) {
  // The black knight shields the white king from the black rook: it is in
  // the pin set for White. Once White passes it moves freely.
  Board b = Board::from("4r2k/8/8/8/4n3/8/8/4K3 w - - 0 1");
  ASSERT_EQ(b.pinned, bb(E4));
  const NullMoveUndo undo = make_null_move(b);
  EXPECT_EQ(b.pinned, 0u);
  std::size_t knight_moves = 0;
  for (Move m : gen_moves<false>(b).moves) {
    if (m.is_null())
      break;
    if (m.square_from() == E4) {
      ++knight_moves;
      EXPECT_TRUE(is_legal(b, m)) << m.uci();
    }
  }
  EXPECT_EQ(knight_moves, 8u);
  undo_null_move(b, undo);
  EXPECT_EQ(b.pinned, bb(E4));
}

TEST_F(SearchFixture, QuiescenceWorstCaseNeedsALegalMove) {
  // The pawn on e3 could take the queen, but the rook pins it to its king:
  // there is no capture at all, so the stand-pat score stands.
  Board b = Board::from("4r2k/8/8/8/3q4/4P3/8/4K3 w - - 0 1");
  const std::int32_t eval = evaluate(b);
  enter_at(*s, b, 1);
  EXPECT_EQ(qsearch(*s, b, eval - 1, eval + 1), eval);
}

TEST_F(SearchFixture, QuiescenceLeavesOrderingTablesAlone) {
  Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  s->history.quiet[White][F3][G5] = 7;
  s->history.killers[0][1] = legal_move(b, "d2d3");
  const auto history = s->history.quiet;
  const auto killers = s->history.killers;
  const auto pv = s->pv;
  enter_at(*s, b, 1);
  qsearch(*s, b, -MATE, MATE);
  EXPECT_EQ(s->history.quiet, history);
  EXPECT_EQ(s->history.killers, killers);
  EXPECT_EQ(s->pv, pv);
  EXPECT_EQ(s->ply, 1u);
}

// A pawn about to queen is worth a queen to quiescence, not a pawn: the
// promotion is searched though it captures nothing.
TEST_F(SearchFixture, QuiescenceSearchesQueenPromotions) {
  Board b = Board::from("4k3/1P6/8/8/8/8/7K/r7 w - - 0 1");
  const std::int32_t eval = evaluate(b);
  enter_at(*s, b, 1);
  const std::int32_t score = qsearch(*s, b, -MATE, MATE);
  EXPECT_GT(score, eval + 500) << "static evaluation " << eval;
  EXPECT_EQ(s->ply, 1u);
}

// White is in check with two king moves, and after either Black mates with
// a quiet rook move, which only a full-width reply sees. Within the cap the
// check extension gives the reply that depth; at twice the root depth it
// does not, and quiescence stands pat instead.
TEST_F(SearchFixture, ExtensionsStopAtTwiceTheRootDepth) {
  const Board start = Board::from("r6k/8/8/8/8/3pp3/5pPP/6K1 w - - 0 1");
  ASSERT_NE(start.checkers, 0u);
  const std::size_t ply = 6;
  for (int root_depth : {4, 3}) {
    SCOPED_TRACE("root depth " + std::to_string(root_depth));
    Board b = start;
    tt.clear();
    s->root_depth = root_depth;
    enter_at(*s, b, ply);
    const std::int32_t score = negamax(*s, b, 1, -MATE, MATE, false);
    if (int(ply) < 2 * root_depth)
      EXPECT_EQ(score, -MATE + std::int32_t(ply) + 2);
    else
      EXPECT_GT(score, -MATE_BOUND);
  }
}

// Null-move pruning is refused only right after a null move, which the
// search stack tells: a null move further up the line (the board's flag
// still set) leaves it on. Queen and rook up, a non-PV window far below
// the evaluation: with the null move the node is cut at once, without it
// the move loop runs.
TEST(NullMove, RefusedOnlyRightAfterANullMove) {
  const auto nodes_of = [](Board b, Move previous) {
    TranspositionTable tt = TranspositionTable::in_megabytes(1);
    Limiter limiter{movetime_limits(3'600'000)};
    auto s = std::make_unique<SearchWorker>(tt, limiter);
    enter_at(*s, b, 2);
    s->stack.ss(1).move = previous;
    const std::int32_t score = negamax(*s, b, 9, 0, 1, true);
    EXPECT_GE(score, 1);
    return s->nodes;
  };
  // White passed, then Black pushed its pawn: one null move up the line.
  Board passed = Board::from("4k3/p7/8/8/8/8/8/3QK2R w K - 0 1");
  make_null_move(passed);
  play(passed, {"a7a6"});
  ASSERT_TRUE(passed.last_move_null);
  const Board fresh = Board::from("4k3/8/p7/8/8/8/8/3QK2R w K - 0 1");
  ASSERT_EQ(passed.hash_key, fresh.hash_key);
  const Move a6 = Move::from_flags(A7, A6, FLAG_NORMAL);

  const std::uint64_t with_null = nodes_of(fresh, a6);
  EXPECT_EQ(nodes_of(passed, a6), with_null) << "a null move two plies up does not count";
  EXPECT_GT(nodes_of(fresh, NULL_MOVE), with_null) << "right after a null move none is tried";
}

// A node without an evaluation two plies up (at the first plies, or below
// a node in check) counts as improving, which reverse futility pruning
// reads: at depth 1 its margin is then 0. Beta lies half a margin below
// the evaluation, so the node is cut at once (one node) only when improving.
TEST(Improving, WithoutAnEvaluationTwoPliesUp) {
  const Board start = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4");
  const std::int32_t eval = evaluate(start);
  const std::int32_t beta = eval - tune::RFP_MARGIN / 2;
  const struct {
    std::size_t ply;
    std::int32_t two_up;  // evaluation two plies up; NO_EVAL for none
    bool improving;
  } cases[] = {
      {0, NO_EVAL, true}, {1, NO_EVAL, true}, {2, NO_EVAL, true}, {2, eval + 50, false}, {2, eval - 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ply " + std::to_string(c.ply) + ", two plies up " + std::to_string(c.two_up));
    TranspositionTable tt = TranspositionTable::in_megabytes(1);
    Limiter limiter{movetime_limits(3'600'000)};
    auto s = std::make_unique<SearchWorker>(tt, limiter);
    Board b = start;
    enter_at(*s, b, c.ply);
    s->stack.ss(c.ply - 2).eval = c.two_up;
    const std::int32_t score = negamax(*s, b, 1, beta - 1, beta, false);
    EXPECT_EQ(s->nodes == 1, c.improving) << s->nodes << " nodes";
    if (c.improving) {
      EXPECT_EQ(score, eval);
    }
  }
}

// A move that answers check is extended even when it is the table move and
// the singular test finds it is not singular (other evasions hold too, as
// a table bound far below the truth makes sure). Its child is searched at
// the node's full depth then; out of check the same setup gives one less.
// Each child has a table move, so no reduction for the lack of one hides
// the depth it was given.
TEST_F(SearchFixture, CheckExtensionSurvivesTheSingularTest) {
  const int depth = tune::SINGULAR_MIN_DEPTH;
  const struct {
    const char* fen;
    const char* table_move;
    const char* child_move;
    int child_depth;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/r3K2R w - - 0 1", "e1e2", "a1a2", depth},
      {"4k3/8/8/8/8/8/r7/4K2R w - - 0 1", "e1f1", "e8e7", depth - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    tt.clear();
    Board b = Board::from(c.fen);
    const Move m = legal_move(b, c.table_move);
    tt.write(b.hash_key, TTEntry::make(std::uint8_t(depth - 1), -2000, LowerBound, m, b.hash_key));
    Board child = b;
    play(child, {c.table_move});
    tt.write(child.hash_key, TTEntry::make(0, 0, UpperBound, legal_move(child, c.child_move), child.hash_key));
    enter_at(*s, b, 1);
    negamax(*s, b, depth, -MATE, MATE, false);
    const auto e = tt.lookup(child.hash_key);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->depth, c.child_depth);
  }
}

// A mated score in the table is no evaluation: taken for one, futility
// pruning would skip every quiet move after the first, and the quiet mate
// on the back rank with them. The bound is too shallow to cut the node; the
// window sits at the evaluation, where nothing else prunes (and the node
// is improving, with no evaluation two plies up, so late-move pruning
// leaves the mate its turn).
TEST_F(SearchFixture, DecisiveTableScoreIsNoEvaluation) {
  Board b = Board::from("6k1/5ppp/8/8/8/8/q4PPP/1R4K1 w - - 0 1");
  const std::size_t ply = 2;
  const std::int32_t eval = evaluate(b);
  tt.write(b.hash_key,
           TTEntry::make(0, score_to_tt(-MATE + 10, ply), UpperBound, NULL_MOVE, b.hash_key, std::int16_t(eval)));
  enter_at(*s, b, ply);
  EXPECT_EQ(negamax(*s, b, 4, eval, eval + 1, false), MATE - std::int32_t(ply) - 1) << "Rb8 mates";
}

// Every per-ply table has room for the deepest plies: searches entered
// just above them, and at the deepest itself, come back whole.
TEST_F(SearchFixture, SearchesUpToTheDeepestPly) {
  Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4");
  const std::string before = b.fen();
  for (const std::size_t ply : {MAX_PLY - 6, MAX_PLY - 1, MAX_PLY}) {
    SCOPED_TRACE("ply " + std::to_string(ply));
    tt.clear();
    enter_at(*s, b, ply);
    const std::int32_t score = negamax(*s, b, 8, -MATE, MATE, false);
    EXPECT_FALSE(is_decisive(score)) << score;
    EXPECT_EQ(s->ply, ply);
    EXPECT_EQ(b.fen(), before);
    EXPECT_LE(s->seldepth, MAX_PLY);
  }
}

// A locked position has nothing to search, and every depth there is
// quick: the search goes as deep as it is asked.
TEST(IterativeDeepening, ReachesDepth100OnLockedPawns) {
  TranspositionTable tt = TranspositionTable::in_megabytes(16);
  const Board b = Board::from("4k3/8/8/p1p1p1p1/P1P1P1P1/8/8/4K3 w - - 0 1");
  testing::internal::CaptureStdout();
  const SearchResult result = start_search(tt, b, depth_limits(100), 1, print_info_line);
  const auto lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("info depth 100 ", 0), 0u) << lines.back();
  EXPECT_EQ(result.depth, 100);
  EXPECT_FALSE(result.m.is_null());
}

// One depth's search with its re-searches, from the window around any last
// score: whatever that score was, the failures move the window until it
// holds the depth's true score, which comes back exact. A mate at the top of
// the range and a dead draw in its middle make the window fail both ways,
// from every last score there is.
TEST_F(SearchFixture, AspirationReachesTheScoreFromAnyWindow) {
  const std::int32_t previous_scores[] = {-MATE + 1, -MATE_BOUND, -1000, -41, -40,  -1,         0,
                                          1,         39,          40,    41,  1000, MATE_BOUND, MATE - 1};
  struct Case {
    const char* fen;
    std::uint8_t depth;
    std::int32_t score;
  };
  const Case cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 2, MATE - 1},  // mates at once
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 2, 0},                // bare kings
  };
  for (const Case& c : cases) {
    for (const std::int32_t previous : previous_scores) {
      SCOPED_TRACE(std::string(c.fen) + " after " + std::to_string(previous));
      tt.clear();
      limiter.begin(SearchLimits{});
      reset_thread(*s);
      Board b = Board::from(c.fen);
      enter_at(*s, b, 0);
      const DepthResult r = search_depth(b, *s, c.depth, previous);
      EXPECT_EQ(r.score, c.score);
      EXPECT_EQ(r.line_score, c.score);
      EXPECT_EQ(r.line_bound, Exact);
    }
  }
}

TEST_F(SearchFixture, ThinkingLine) {
  Board b = Board::from(START_FEN);
  s->nodes = 0;
  s->pv_length[0] = 0;
  const auto root_line = [&] { return std::span<const Move>(s->pv[0].data(), s->pv_length[0]); };
  const std::string empty = info_line(make_report(*s, 3, -35, Exact, root_line(), Clock::now()));
  EXPECT_EQ(empty.rfind("info depth 3 seldepth 0 score cp -35 nodes 0 nps 0 hashfull 0 time ", 0), 0u) << empty;
  EXPECT_EQ(empty.find(" pv"), std::string::npos) << "an empty line prints no pv: " << empty;

  s->pv[0][0] = legal_move(b, "e2e4");
  s->pv[0][1] = Move::from_flags(E7, E5, FLAG_NORMAL);
  s->pv_length[0] = 2;
  s->nodes = 1234;
  s->seldepth = 9;
  const std::string line =
      info_line(make_report(*s, 7, 25, Exact, root_line(), Clock::now() - std::chrono::seconds(2)));
  EXPECT_EQ(line.rfind("info depth 7 seldepth 9 score cp 25 nodes 1234 nps ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" pv e2e4 e7e5")) << "the pv comes last: " << line;

  const std::string bound = info_line(make_report(*s, 7, 25, LowerBound, {s->pv[0].data(), 1}, Clock::now()));
  EXPECT_NE(bound.find(" score cp 25 lowerbound nodes "), std::string::npos) << bound;
  EXPECT_TRUE(bound.ends_with(" pv e2e4")) << bound;
}

// Nodes of a team are the sum of what every thread published at its polls
// and what the reporting thread searched since its last one.
TEST_F(SearchFixture, ThinkingLineCountsTheWholeTeam) {
  auto helper = std::make_unique<SearchWorker>(tt, limiter);
  helper->nodes = 3 * POLL_INTERVAL;
  EXPECT_FALSE(helper->should_exit());
  s->nodes = POLL_INTERVAL;
  EXPECT_FALSE(s->should_exit());
  s->nodes = POLL_INTERVAL + 5;  // not a poll node: not yet published
  EXPECT_EQ(s->search_nodes(), 4 * POLL_INTERVAL + 5);
  const std::string line = info_line(make_report(*s, 1, 0, Exact, {}, Clock::now()));
  EXPECT_NE(line.find(" nodes " + std::to_string(4 * POLL_INTERVAL + 5) + " "), std::string::npos) << line;
}

// Searches cut off by a node limit at many points (the limit is seen at
// the poll after it): whatever depth was unfinished, the move played heads
// the last line shown. Where that depth changed the move, one more line
// shows the move; the scan must meet some of those cases to mean anything.
TEST(IterativeDeepening, TheMovePlayedHeadsTheLastLineShown) {
  const char* fens[] = {
      "r1bq1rk1/pp2ppbp/2n3p1/2p5/2BPP3/2P1B3/P3NPPP/R2Q1RK1 b - - 5 10",
      "r2q1rk1/pp1n1ppp/2p1pn2/5b2/PbBP4/2N1PN2/1P2QPPP/R1B2RK1 w - - 5 10",
      "r1bqkb1r/5p1p/p1np4/1p1Npp2/4P3/N7/PPP2PPP/R2QKB1R w KQkq - 0 11",
      "r3k1r1/ppqbnp1Q/2n1p3/3pP3/3p1P2/P1P5/2P1N1PP/R1B1KB1R w KQq - 1 12",
  };
  const auto head_of_pv = [](const std::string& line) {
    const std::size_t at = line.find(" pv ");
    return at == std::string::npos ? std::string() : line.substr(at + 4, line.find(' ', at + 4) - at - 4);
  };
  int changed_by_an_unfinished_depth = 0;
  for (const char* fen : fens) {
    for (std::uint64_t polls = 1; polls <= 24; ++polls) {
      SCOPED_TRACE(std::string(fen) + " after " + std::to_string(polls) + " polls");
      TranspositionTable tt = TranspositionTable::in_megabytes(1);
      SearchLimits limits;
      limits.nodes = polls * POLL_INTERVAL;
      const Board b = Board::from(fen);
      testing::internal::CaptureStdout();
      const SearchResult result = start_search(tt, b, limits, 1, print_info_line);
      const auto lines = lines_of(testing::internal::GetCapturedStdout());
      ASSERT_GE(lines.size(), 1u);
      EXPECT_EQ(head_of_pv(lines.back()), result.m.uci()) << lines.back();
      if (lines.size() >= 2 && head_of_pv(lines[lines.size() - 2]) != result.m.uci())
        ++changed_by_an_unfinished_depth;
    }
  }
  std::cout << "[ figures  ] " << changed_by_an_unfinished_depth << " of 96 searches needed the extra line\n";
  EXPECT_GT(changed_by_an_unfinished_depth, 0);
}

TEST(ScoreText, MatesAreCountedInMovesFromTheSideToMove) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "cp 0"},
      {-35, "cp -35"},
      {TT_SCORE_LIMIT, "cp 30000"},
      {MATE - 1, "mate 1"},  // mates with its next move
      {MATE - 3, "mate 2"},
      {MATE - 4, "mate 2"},    // a line ending on the opponent's move
      {-MATE + 2, "mate -1"},  // mated after its one reply
      {-MATE + 4, "mate -2"},
      {MATE_BOUND, "mate 500"},
      {-MATE_BOUND, "mate -500"},
      {TB_WIN - 1, "cp 19999"},  // a tablebase win: centipawns, never a mate
      {-(TB_WIN - 6), "cp -19994"},
      {DECISIVE_BOUND - 1, "cp 999996999"},  // beyond that, a plain score
  };
  for (const auto& [score, text] : cases)
    EXPECT_EQ(score_text(score), text) << score;
}

// What a fixed-depth search plays where the right answer is plain: the move
// it must find, or the move it must never play.
TEST(SearchQuality, PlaysThePlainlyRightMove) {
  struct Case {
    const char* what;
    const char* fen;
    std::uint64_t depth;
    const char* best;   // empty: not checked
    const char* never;  // empty: not checked
  };
  const Case cases[] = {
      {"take a loose queen", "4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1", 4, "d2d5", ""},
      {"take a loose rook with the knight", "4k3/8/8/8/2r5/8/3N4/4K3 w - - 0 1", 4, "d2c4", ""},
      {"take the attacker of the queen", "4k3/8/8/8/6b1/8/8/3QK3 w - - 0 1", 4, "d1g4", ""},
      {"the queen does not take a defended pawn", "4k3/8/4p3/3p4/8/8/8/3QK3 w - - 0 1", 6, "", "d1d5"},
      {"the knight does not take a pawn defended twice", "4k3/2p1p3/3p4/8/4N3/8/8/4K3 w - - 0 1", 6, "", "e4d6"},
      {"stop the pawn before it queens", "8/8/8/8/8/5k2/1p5R/6K1 w - - 0 1", 6, "h2b2", ""},
      {"mate rather than material", "6k1/5ppp/8/8/8/8/q4PPP/1R4K1 w - - 0 1", 4, "b1b8", ""},
      {"black mates on the back rank", "1r4k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", 4, "b8b1", ""},
      {"queen the pawn", "4k3/1P6/8/8/8/8/7K/r7 w - - 0 1", 1, "b7b8q", ""},
      {"at depth 1 the king does not let the pawn queen", "4k3/1P6/8/8/8/8/7K/r7 b - - 0 1", 1, "", "e8d7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
    TranspositionTable tt = TranspositionTable::in_megabytes(1);
    const SearchResult result = start_search(tt, Board::from(c.fen), depth_limits(c.depth), 1);
    if (*c.best) {
      EXPECT_EQ(result.m.uci(), c.best);
    }
    if (*c.never) {
      EXPECT_NE(result.m.uci(), c.never);
      EXPECT_FALSE(result.m.is_null());
    }
  }
}

}  // namespace
