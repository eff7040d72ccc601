// The shared table: what goes in comes out meaning the same, wherever it is read.

#include <gtest/gtest.h>

#include <memory>

#include "board.hpp"
#include "eval.hpp"
#include "search.hpp"
#include "transposition.hpp"
#include "tune.hpp"
#include "worker.hpp"

using namespace tarvo;

namespace {

TEST(Transposition, ScoresRoundTripThroughASlot) {
  const std::int32_t scores[] = {
      0,        1,         -1,        35,         -2999,      TT_SCORE_LIMIT, -TT_SCORE_LIMIT,
      MATE - 1, MATE - 63, -MATE + 2, -MATE + 70, MATE_BOUND, -MATE_BOUND};
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  std::uint64_t key = 0x9E3779B97F4A7C15;
  for (std::int32_t score : scores) {
    key += 0x1234567;
    tt.write(key, TTEntry::make(7, score, Exact, Move(0x0A1C), key, -123));
    const auto e = tt.lookup(key);
    ASSERT_TRUE(e) << score;
    EXPECT_EQ(e->score, score);
    EXPECT_EQ(e->depth, 7);
    EXPECT_EQ(e->flag, Exact);
    EXPECT_EQ(e->best_move, Move(0x0A1C));
    EXPECT_EQ(e->static_eval, -123);
  }
}

// A mate found 3 plies below a node at ply 5 is a mate 8 plies from the
// root there; read at ply 2 through a transposition it is 5 plies away.
TEST(Transposition, MateDistanceFollowsThePlyOfTheReader) {
  const struct {
    std::int32_t at_store;
    std::size_t store_ply;
    std::size_t read_ply;
    std::int32_t at_read;
  } cases[] = {
      {MATE - 8, 5, 2, MATE - 5},
      {-(MATE - 8), 5, 2, -(MATE - 5)},
      {MATE - 8, 5, 9, MATE - 12},
      {150, 5, 9, 150},  // not a mate: unchanged
      // A mate at the deepest ply, stored far down a long line.
      {MATE - std::int32_t(MAX_PLY), 200, 3, MATE - std::int32_t(MAX_PLY) + 197},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_from_tt(score_to_tt(c.at_store, c.store_ply), c.read_ply), c.at_read) << c.at_store;
  }
}

TEST(Transposition, TornSlotReadsAsAMiss) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const std::uint64_t key = 0xDEADBEEF12345678;
  tt.write(key, TTEntry::make(4, 20, LowerBound, Move(0x0A1C), key));
  ASSERT_TRUE(tt.lookup(key));
  // A second writer's data word lands without its key word.
  for (TTEntryInternal& slot : tt.buckets[key & tt.mask].slots)
    if (slot.data != 0)
      slot.data ^= 0x5;
  EXPECT_FALSE(tt.lookup(key));
}

TEST(Transposition, BucketKeepsDeepAndCurrentEntries) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const std::uint64_t stride = tt.mask + 1;  // keys that share one bucket
  const std::uint64_t deep = 77;
  tt.write(deep, TTEntry::make(20, 1, Exact, NULL_MOVE, deep));
  for (std::uint64_t i = 1; i <= 10; ++i)
    tt.write(deep + i * stride, TTEntry::make(std::uint8_t(i % 3), 2, UpperBound, NULL_MOVE, deep + i * stride));
  EXPECT_TRUE(tt.lookup(deep)) << "shallow entries of the same search replace each other";

  // Once the deep entry is old enough, shallow entries of a new search win.
  for (int i = 0; i < 4; ++i)
    tt.new_search();
  for (std::uint64_t i = 11; i <= 20; ++i)
    tt.write(deep + i * stride, TTEntry::make(1, 2, UpperBound, NULL_MOVE, deep + i * stride));
  EXPECT_FALSE(tt.lookup(deep));
}

TEST(Transposition, ShallowBoundKeepsTheDeeperResultAndItsMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const std::uint64_t key = 4242;
  tt.write(key, TTEntry::make(12, 50, LowerBound, Move(0x0A1C), key));
  tt.write(key, TTEntry::make(2, -10, UpperBound, NULL_MOVE, key));
  EXPECT_EQ(tt.lookup(key)->depth, 12);
  tt.write(key, TTEntry::make(11, 40, UpperBound, NULL_MOVE, key));
  EXPECT_EQ(tt.lookup(key)->depth, 11);
  EXPECT_EQ(tt.lookup(key)->best_move, Move(0x0A1C)) << "a write without a move keeps the old one";
}

struct QuiescenceTable : ::testing::Test {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  Limiter limiter;
  std::unique_ptr<SearchWorker> s = std::make_unique<SearchWorker>(tt, limiter);
};

// White wins a rook with a pawn: a window below that gain fails high, and
// the table must record only that the score is at least that much.
TEST_F(QuiescenceTable, FailHighIsStoredAsALowerBound) {
  Board b = Board::from("4k3/8/8/3r4/4P3/8/8/R3K3 w - - 0 1");
  enter_at(*s, b, 1);
  // A null window above the stand-pat score, which only the capture of the
  // rook reaches (whatever the network makes of the position).
  const std::int32_t alpha = evaluate(b) + 50;
  EXPECT_GE(qsearch(*s, b, alpha, alpha + 1), alpha + 1);
  const auto e = tt.lookup(b.hash_key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->flag, LowerBound);
  EXPECT_EQ(e->best_move.uci(), "e4d5");
  // A wide window does not take the bound for the answer.
  EXPECT_GT(qsearch(*s, b, -MATE, MATE), 400);
  // A window that fails low is an upper bound, whatever its move.
  Board quiet = Board::from("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  enter_at(*s, quiet, 1);
  EXPECT_LE(qsearch(*s, quiet, 5000, 5001), 5000);
  EXPECT_EQ(tt.lookup(quiet.hash_key)->flag, UpperBound);
}

// The table keeps the network's evaluation and every reader adjusts it (the
// fifty-move shrinking here) once: whichever of its stores wrote the entry,
// a second visit stands pat on what the first one did.
TEST_F(QuiescenceTable, StoresTheRawEvaluation) {
  // No capture to search: the stand-pat score is the answer.
  Board b = Board::from("4k3/8/8/8/8/8/4P3/4K3 w - - 60 80");
  const std::int32_t raw = evaluate(b);
  const std::int32_t adjusted = raw * (tune::FIFTY_MOVE_SCALE - 60) / tune::FIFTY_MOVE_SCALE;
  ASSERT_GT(raw, 50) << "the shrinking must show";
  const struct {
    const char* what;
    std::int32_t alpha, beta;
    EntryFlag stored;
  } cases[] = {
      {"stand pat fails high at once", adjusted - 10, adjusted - 9, LowerBound},
      {"the store after the move loop", -MATE, MATE, UpperBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tt.clear();
    enter_at(*s, b, 1);
    qsearch(*s, b, c.alpha, c.beta);
    const auto e = tt.lookup(b.hash_key);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->flag, c.stored);
    EXPECT_EQ(e->static_eval, raw);
    EXPECT_EQ(qsearch(*s, b, -MATE, MATE), adjusted) << "the second visit";
  }
}

TEST_F(QuiescenceTable, MateInCheckIsFoundAndReadBackAtAnotherPly) {
  // Black is mated: the quiescence search sees every evasion and finds none.
  Board mated = Board::from("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
  enter_at(*s, mated, 3);
  EXPECT_EQ(qsearch(*s, mated, -MATE, MATE), -MATE + 3);
  // Searched again from the root, white mates in one.
  Board b = Board::from("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  tt.new_search();
  enter_at(*s, b, 0);
  EXPECT_EQ(negamax(*s, b, 3, -MATE, MATE, false), MATE - 1);
  enter_at(*s, b, 6);
  EXPECT_EQ(negamax(*s, b, 1, -MATE, MATE, false), MATE - 7) << "the same mate read six plies deeper";
}

}  // namespace
