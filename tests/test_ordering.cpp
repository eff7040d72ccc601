#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board.hpp"
#include "movegen.hpp"
#include "ordering.hpp"
#include "test_util.hpp"
#include "worker.hpp"

using namespace tarvo;

namespace {

struct SeeCase {
  const char* fen;
  const char* move;
  std::int32_t threshold;
  bool expected;
  const char* what;
};

TEST(See, ExchangeOutcomes) {
  const SeeCase cases[] = {
      {"4k3/8/4p3/3n4/8/1B6/8/4K3 w - - 0 1", "b3d5", 0, false, "bishop takes knight defended by a pawn"},
      {"4k3/8/4p3/3n4/8/1B6/8/4K3 w - - 0 1", "b3d5", 16, true, "the same, tolerating a loss of 16"},
      {"4k3/8/4p3/3n4/8/2N5/8/4K3 w - - 0 1", "c3d5", 0, true, "equal trade: knight for knight"},
      {"4k3/8/4p3/3n4/8/2N5/8/4K3 w - - 0 1", "c3d5", -1, false, "equal trade does not win 1"},
      {"4k3/8/8/8/3p4/4p3/4K3/8 w - - 0 1", "e2e3", 0, false, "king takes a defended pawn"},
      {"4k3/8/8/8/3p4/4q3/4K3/8 w - - 0 1", "e2e3", 0, false, "king takes a defended queen"},
      {"4k3/8/8/8/8/4p3/4K3/8 w - - 0 1", "e2e3", 0, true, "king takes an undefended pawn"},
      {"4k3/8/8/2q5/1P6/8/8/4K3 w - - 0 1", "b4c5", -800, true, "pawn takes an undefended queen"},
      {"3q2k1/3r4/8/8/3p4/8/3R4/3Q2K1 w - - 0 1", "d2d4", 0, false,
       "rook takes pawn; the queen behind the black rook joins in"},
      {"3q2k1/8/8/8/3p4/8/3R4/3Q2K1 w - - 0 1", "d2d4", 0, true, "rook takes pawn, queen trade follows"},
      {"7k/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", 0, true, "quiet queen promotion on a free square"},
      {"1r5k/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 0, false, "promotion to a square the rook covers"},
      {"1r5k/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", 0, true, "capture-promotion of the rook"},
      {"7k/8/8/2qpP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, true, "en passant takes a pawn, the queen takes back"},
      {"7k/8/8/2qpP3/8/8/8/4K3 w - d6 0 1", "e5d6", -1, false, "the same trade wins nothing"},
  };
  for (const SeeCase& c : cases) {
    Board b = Board::from(c.fen);
    EXPECT_EQ(see(pseudo_move(b, c.move), b, c.threshold), c.expected) << c.what;
  }
}

// White: pawn b7 ready to promote, pawn b4 attacking an undefended queen on
// c5, pawn e5 beside a pawn that has just double-stepped, queen d1 that can
// take a pawn the black queen defends.
constexpr const char* MIXED = "7k/1P6/8/2qpP3/1P6/8/8/3QK3 w - d6 0 1";

// Every move the picker hands out, in order. On the way, what the picker
// says of each move's exchange must be what see says.
std::vector<Move> picked(const Board& b, const OrderingTables& tables, Move tt_move, bool captures_only = false) {
  MovePicker picker(b, tables, tt_move, captures_only);
  std::vector<Move> out;
  for (Move m = picker.next_move(); !m.is_null(); m = picker.next_move()) {
    EXPECT_EQ(picker.passes_see(m), see(m, b, 0)) << m.uci();
    out.push_back(m);
  }
  return out;
}

// The reference order the picker must follow, as one score per move in
// bands far enough apart that the scores within a band (histories of at most
// three times HISTORY_MAX, victims of at most a queen and a promotion) never
// reach the next. best_move is the table's move or the null move.
constexpr std::int32_t TT_MOVE_SCORE = 1000000;
constexpr std::int32_t GOOD_CAPTURE_SCORE = 500000;
constexpr std::int32_t FIRST_KILLER_SCORE = 200000;
constexpr std::int32_t SECOND_KILLER_SCORE = 190000;
constexpr std::int32_t BAD_CAPTURE_SCORE = -200000;
constexpr std::int32_t UNDER_PROMOTION_SCORE = -400000;

// A noisy move within its band: the value it wins (en passant a pawn, a
// promotion what the queen is worth over the pawn) weighted against the
// history of its mover, square and victim (a pawn where nothing stands).
std::int32_t noisy_score(Move m, const Board& b, const OrderingTables& t) {
  const Square to = m.square_to();
  PieceType victim = Pawn;
  std::int32_t won = 0;
  if (m.is_en_passant()) {
    won = SEE_VALUES[Pawn];
  } else if (b.pieces_array[to] != NO_PIECE) {
    victim = piece_type(b.pieces_array[to]);
    won = SEE_VALUES[victim];
  }
  if (m.is_promotion())
    won += SEE_VALUES[Queen] - SEE_VALUES[Pawn];
  return MVV_WEIGHT * won + t.captures[m.piece_moved(b)][to][victim];
}

std::int32_t score_move(Move m, const Board& b, const OrderingTables& t, Move best_move) {
  if (m == best_move)
    return TT_MOVE_SCORE;
  if (m.is_promotion() && m.promoted_piece() != Queen)
    return UNDER_PROMOTION_SCORE;
  if (m.is_tactical(b))
    return (see(m, b, 0) ? GOOD_CAPTURE_SCORE : BAD_CAPTURE_SCORE) + noisy_score(m, b, t);
  if (m == t.killers[0])
    return FIRST_KILLER_SCORE;
  if (m == t.killers[1])
    return SECOND_KILLER_SCORE;
  return quiet_history(t, b, m);
}

struct OrderingFixture : ::testing::Test {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  Limiter limiter;
  std::unique_ptr<SearchWorker> s = std::make_unique<SearchWorker>(tt, limiter);

  // Two killers and one history entry at ply 0 of the MIXED position.
  void mark_killers_and_history(const Board& b) {
    s->ply = 0;
    s->history.killers[0][0] = pseudo_move(b, "e1d2");
    s->history.killers[1][0] = pseudo_move(b, "e1f2");
    quiet_entry(s->history.quiet, b, threats(b), pseudo_move(b, "b4b5")) = 50;
  }
  static Bitboard threats(const Board& b) { return attacked_by(b, opponent(b.side_to_move)); }
  OrderingTables tables_for(const Board& b) const { return s->ordering_tables(threats(b)); }
};

// From first to last: the table's move (even a losing capture), captures
// that win material by the value taken (a queen before a queen's promotion
// before a pawn), the killers, quiet moves by history, quiet moves without
// history, under-promotions. Moves of one group score alike.
TEST_F(OrderingFixture, EachKindOfMoveHasItsRank) {
  Board b = Board::from(MIXED);
  mark_killers_and_history(b);
  const Move tt_move = pseudo_move(b, "d1d5");
  const auto score = [&](const char* move, Move best) {
    return score_move(pseudo_move(b, move), b, tables_for(b), best);
  };

  const std::vector<std::vector<const char*>> best_first = {
      {"d1d5"}, {"b4c5"}, {"b7b8q"}, {"e5d6"}, {"e1d2"}, {"e1f2"}, {"b4b5"}, {"e1e2", "e1f1"}, {"b7b8r", "b7b8n"},
  };
  for (std::size_t i = 0; i < best_first.size(); ++i) {
    for (const char* m : best_first[i])
      EXPECT_EQ(score(m, tt_move), score(best_first[i][0], tt_move)) << m << " and " << best_first[i][0];
    if (i + 1 < best_first.size()) {
      EXPECT_GT(score(best_first[i][0], tt_move), score(best_first[i + 1][0], tt_move))
          << best_first[i][0] << " before " << best_first[i + 1][0];
    }
  }

  // Without the table's hint the queen's capture loses material: after every
  // quiet move, before the under-promotions.
  EXPECT_LT(score("d1d5", NULL_MOVE), score("e1e2", NULL_MOVE));
  EXPECT_GT(score("d1d5", NULL_MOVE), score("b7b8r", NULL_MOVE));
  // A capture that is also a killer is scored as a capture, and a bad
  // capture history moves it down among the captures only.
  const std::int32_t plain = score("b4c5", NULL_MOVE);
  s->history.killers[0][0] = pseudo_move(b, "b4c5");
  s->history.captures[WP][C5][Queen] = -300;
  const std::int32_t marked = score("b4c5", NULL_MOVE);
  EXPECT_LT(marked, plain);
  EXPECT_GT(marked, score("b7b8q", NULL_MOVE));
}

TEST_F(OrderingFixture, OrderIsAStableSortByScore) {
  Board b = Board::from(MIXED);
  mark_killers_and_history(b);
  quiet_entry(s->history.quiet, b, threats(b), pseudo_move(b, "d1a4")) = -7;
  const Move tt_move = pseudo_move(b, "d1d5");

  const MoveList generated = gen_moves<false>(b);
  const std::vector<Move> ordered = picked(b, tables_for(b), tt_move);

  std::vector<Move> reference;
  for (Move m : generated.moves)
    if (!m.is_null())
      reference.push_back(m);
  std::stable_sort(reference.begin(), reference.end(), [&](Move x, Move y) {
    return score_move(x, b, tables_for(b), tt_move) > score_move(y, b, tables_for(b), tt_move);
  });
  ASSERT_EQ(ordered.size(), reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i)
    EXPECT_EQ(ordered[i].uci(), reference[i].uci()) << "slot " << i;

  const char* head[] = {"d1d5", "b4c5", "b7b8q", "e5d6", "e1d2", "e1f2", "b4b5"};
  for (std::size_t i = 0; i < std::size(head); ++i)
    EXPECT_EQ(ordered[i].uci(), head[i]) << "slot " << i;
  const std::size_t n = reference.size();
  EXPECT_EQ(ordered[n - 3].uci(), "b7b8r");
  EXPECT_EQ(ordered[n - 2].uci(), "b7b8b");
  EXPECT_EQ(ordered[n - 1].uci(), "b7b8n");
}

// Many ties and many inversions: small random history values over
// positions with captures, promotions, en passant, castling, a check and
// long move lists. Every move of the position, moves of other positions and
// the null move each come as the table's move, with both kinds of list;
// killers are random among the same, sometimes equal. Quiet moves are given
// up part way, as late-move pruning does.
TEST_F(OrderingFixture, PickerMatchesStableSortUnderRandomHistory) {
  const char* fens[] = {
      MIXED,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r2q1rk1/pp1n1ppp/2p1pn2/5b2/PbBP4/2N1PN2/1P2QPPP/R1B2RK1 w - - 5 10",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3",  // black in check
  };
  // Moves of other positions: legal-looking codes the picker must not hand out.
  const Move strangers[] = {Move::from_flags(E2, E4, FLAG_NORMAL), Move::from_flags(G8, F6, FLAG_NORMAL),
                            Move::from_flags(E1, G1, FLAG_CASTLING), Move::from_promotion(A7, A8, Rook),
                            Move::from_flags(B5, C6, FLAG_EN_PASSANT)};
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> small(-3, 3);
  for (const char* fen : fens) {
    Board b = Board::from(fen);
    const MoveList generated = gen_moves<false>(b);
    std::vector<Move> candidates(generated.moves.begin(), generated.moves.begin() + generated.size());
    candidates.insert(candidates.end(), std::begin(strangers), std::end(strangers));
    candidates.push_back(NULL_MOVE);
    const auto any_move = [&] { return candidates[rng() % candidates.size()]; };
    for (std::size_t round = 0; round < 2 * candidates.size(); ++round) {
      const Move tt_move = candidates[round / 2];
      const bool captures_only = round % 2;
      SCOPED_TRACE(std::string(fen) + " table move " + tt_move.uci() + (captures_only ? " captures only" : ""));
      for (auto& side : s->history.quiet)
        for (auto& row : side)
          for (auto& h : row)
            h = std::int16_t(small(rng));
      for (auto& piece : s->history.captures)
        for (auto& row : piece)
          for (auto& h : row)
            h = std::int16_t(small(rng));
      s->history.killers[0][0] = any_move();
      s->history.killers[1][0] = rng() % 8 == 0 ? s->history.killers[0][0] : any_move();
      const OrderingTables tables = tables_for(b);

      std::vector<Move> reference;
      if (captures_only) {
        // Quiescence's moves: the queen promotions that capture nothing, then the captures.
        for (Move m : generated)
          if (m.is_promotion() && m.promoted_piece() == Queen && !m.is_capture(b))
            reference.push_back(m);
        for (Move m : gen_moves<true>(b))
          reference.push_back(m);
      } else {
        for (Move m : generated)
          reference.push_back(m);
      }
      std::stable_sort(reference.begin(), reference.end(), [&](Move x, Move y) {
        return score_move(x, b, tables, tt_move) > score_move(y, b, tables, tt_move);
      });
      EXPECT_EQ(picked(b, tables, tt_move, captures_only), reference);

      // Quiet moves given up after a few moves: the rest of the order
      // without the killers and quiet moves still to come.
      const std::size_t given_up_after = rng() % (reference.size() + 1);
      MovePicker picker(b, tables, tt_move, captures_only);
      std::vector<Move> got, want(reference.begin(), reference.begin() + std::ptrdiff_t(given_up_after));
      for (std::size_t i = 0; i < given_up_after; ++i)
        got.push_back(picker.next_move());
      picker.skip_quiets();
      for (Move m = picker.next_move(); !m.is_null(); m = picker.next_move())
        got.push_back(m);
      for (std::size_t i = given_up_after; i < reference.size(); ++i)
        if (reference[i].is_tactical(b) || reference[i] == tt_move)
          want.push_back(reference[i]);
      EXPECT_EQ(got, want) << "quiet moves given up after " << given_up_after;
    }
  }
}

TEST_F(OrderingFixture, EqualScoresKeepGenerationOrder) {
  Board b = Board::from(START_FEN);
  const MoveList generated = gen_moves<false>(b);
  const std::vector<Move> ordered = picked(b, tables_for(b), NULL_MOVE);
  EXPECT_EQ(ordered, std::vector<Move>(generated.moves.begin(), generated.moves.begin() + generated.size()));
}

TEST_F(OrderingFixture, ExtremeHistoryKeepsEveryMove) {
  Board b = Board::from(START_FEN);
  for (auto& side : s->history.quiet)
    for (auto& row : side)
      row.fill(-HISTORY_MAX);
  EXPECT_EQ(picked(b, tables_for(b), NULL_MOVE).size(), 20u);
}

// A rook move to a square the opponent does not attack, and the same move
// where a black rook attacks that square: a cut-off teaches the first one's
// score only.
TEST_F(OrderingFixture, QuietHistoryKeepsAttackedSquaresApart) {
  const Board quiet = Board::from("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  const Board attacked = Board::from("4k3/8/8/7r/8/8/8/R3K3 w - - 0 1");
  const Move m = pseudo_move(quiet, "a1a5");
  ASSERT_EQ(m, pseudo_move(attacked, "a1a5"));
  s->ply = 0;
  s->history.reward_cutoff(quiet, 0, {nullptr, nullptr}, threats(quiet), m, true, 5, nullptr, 0, nullptr, 0);
  EXPECT_GT(quiet_history(tables_for(quiet), quiet, m), 0);
  EXPECT_EQ(quiet_history(tables_for(attacked), attacked, m), 0);
  s->history.reward_cutoff(attacked, 0, {nullptr, nullptr}, threats(attacked), pseudo_move(attacked, "e1d2"), true, 5,
                           &m, 1, nullptr, 0);
  EXPECT_LT(quiet_history(tables_for(attacked), attacked, m), 0);
  EXPECT_GT(quiet_history(tables_for(quiet), quiet, m), 0);
}

TEST_F(OrderingFixture, PlyBeyondTheTablesIsAnInternalError) {
  s->ply = PLY_SLOTS;
  EXPECT_THROW(s->ordering_tables(0), InternalError);
}

}  // namespace
