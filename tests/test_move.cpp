#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "nnue/nnue.hpp"
#include "perft.hpp"
#include "test_util.hpp"
#include "zobrist.hpp"

using namespace tarvo;

namespace {

TEST(MoveEncoding, WorkedEncodings) {
  struct Case {
    Move move;
    std::uint16_t data;
    std::string_view text;
    Square from, to;
    bool promotion, castling, en_passant;
  };
  const Case cases[] = {
      {Move::from_flags(E2, E4, FLAG_NORMAL), 0x070C, "e2e4", E2, E4, false, false, false},
      {Move::from_promotion(E7, E8, Queen), 0xFF34, "e7e8q", E7, E8, true, false, false},
      {Move::from_promotion(E7, E8, Rook), 0xEF34, "e7e8r", E7, E8, true, false, false},
      {Move::from_promotion(E7, E8, Bishop), 0xDF34, "e7e8b", E7, E8, true, false, false},
      {Move::from_promotion(E7, E8, Knight), 0xCF34, "e7e8n", E7, E8, true, false, false},
      {Move::from_promotion(A2, B1, Rook), 0xE048, "a2b1r", A2, B1, true, false, false},
      {Move::from_flags(E1, G1, FLAG_CASTLING), 0x8184, "e1g1", E1, G1, false, true, false},
      {Move::from_flags(E1, C1, FLAG_CASTLING), 0x8084, "e1c1", E1, C1, false, true, false},
      {Move::from_flags(E8, G8, FLAG_CASTLING), 0x8FBC, "e8g8", E8, G8, false, true, false},
      {Move::from_flags(E8, C8, FLAG_CASTLING), 0x8EBC, "e8c8", E8, C8, false, true, false},
      {Move::from_flags(E5, D6, FLAG_EN_PASSANT), 0x4AE4, "e5d6", E5, D6, false, false, true},
      {Move::from_flags(H8, A1, FLAG_NORMAL), 0x003F, "h8a1", H8, A1, false, false, false},
      {NULL_MOVE, 0x0000, "a1a1", A1, A1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.move.data, c.data);
    EXPECT_EQ(Move(c.data), c.move);
    EXPECT_EQ(c.move.uci(), c.text);
    EXPECT_EQ(c.move.square_from(), c.from);
    EXPECT_EQ(c.move.square_to(), c.to);
    EXPECT_EQ(c.move.is_promotion(), c.promotion);
    EXPECT_EQ(c.move.is_castling(), c.castling);
    EXPECT_EQ(c.move.is_en_passant(), c.en_passant);
    EXPECT_EQ(c.move.is_null(), c.data == 0);
  }
  EXPECT_EQ(Move::from_promotion(E7, E8, Bishop).promoted_piece(), Bishop);
  EXPECT_EQ(Move::from_promotion(A2, B1, Rook).promoted_piece(), Rook);
  EXPECT_EQ(Move::from_promotion(E7, E8, Queen).promoted_piece(), Queen);
  // Callers test is_promotion first; for other moves the code reads as a knight.
  EXPECT_EQ(Move::from_flags(E2, E4, FLAG_NORMAL).promoted_piece(), Knight);
  EXPECT_EQ(Move::from_flags(E1, G1, FLAG_CASTLING).promoted_piece(), Knight);
  EXPECT_EQ(Move::from_flags(E5, D6, FLAG_EN_PASSANT).promoted_piece(), Knight);
}

TEST(MoveEncoding, EncodeMove) {
  // With a promotion piece the flag argument is ignored.
  EXPECT_EQ(encode_move(E7, E8, Queen, FLAG_PROMOTION), Move::from_promotion(E7, E8, Queen));
  EXPECT_EQ(encode_move(E7, E8, Queen, FLAG_CASTLING), Move::from_promotion(E7, E8, Queen));
  EXPECT_EQ(encode_move(B2, A1, Knight, FLAG_EN_PASSANT).data, 0xC009);
  EXPECT_TRUE(encode_move(E1, G1, std::nullopt, FLAG_CASTLING).is_castling());
  EXPECT_EQ(encode_move(E1, G1, std::nullopt, FLAG_CASTLING).data, 0x8184);
  EXPECT_TRUE(encode_move(E5, D6, std::nullopt, FLAG_EN_PASSANT).is_en_passant());
  EXPECT_EQ(encode_move(E2, E4, std::nullopt, FLAG_NORMAL).data, 0x070C);
  // Same squares, different kinds: different moves.
  EXPECT_NE(Move::from_promotion(E7, E8, Rook), Move::from_promotion(E7, E8, Queen));
  EXPECT_NE(Move::from_flags(E7, E8, FLAG_NORMAL), Move::from_promotion(E7, E8, Knight));
  EXPECT_NE(Move::from_flags(E1, G1, FLAG_NORMAL), Move::from_flags(E1, G1, FLAG_CASTLING));
}

TEST(MoveEncoding, BoardQueries) {
  const Board b = Board::from("4k3/8/5n2/2PpP3/8/8/P1N5/4K3 w - d6 0 2");
  struct Case {
    Move move;
    Piece moved;
    bool capture, tactical, double_push;
  };
  const Case cases[] = {
      {Move::from_flags(E5, D6, FLAG_EN_PASSANT), WP, false, true, false},
      {Move::from_flags(C5, D6, FLAG_EN_PASSANT), WP, false, true, false},
      {Move::from_flags(E5, F6, FLAG_NORMAL), WP, true, true, false},
      {Move::from_flags(E5, E6, FLAG_NORMAL), WP, false, false, false},
      {Move::from_flags(A2, A4, FLAG_NORMAL), WP, false, false, true},
      {Move::from_flags(A2, A3, FLAG_NORMAL), WP, false, false, false},
      // A knight jumping from the second to the fourth rank is no double push.
      {Move::from_flags(C2, D4, FLAG_NORMAL), WN, false, false, false},
      {Move::from_flags(E1, E2, FLAG_NORMAL), WK, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move.uci());
    EXPECT_EQ(c.move.piece_moved(b), c.moved);
    EXPECT_EQ(c.move.is_capture(b), c.capture);
    EXPECT_EQ(c.move.is_tactical(b), c.tactical);
    EXPECT_EQ(c.move.is_double_push(b), c.double_push);
  }
  const Board black = Board::from("4k3/p7/8/8/8/8/8/4K3 b - - 0 1");
  EXPECT_TRUE(Move::from_flags(A7, A5, FLAG_NORMAL).is_double_push(black));
  EXPECT_FALSE(Move::from_flags(A7, A6, FLAG_NORMAL).is_double_push(black));
  // A quiet promotion is tactical though it captures nothing.
  const Board promo = Board::from("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_FALSE(Move::from_promotion(B7, B8, Knight).is_capture(promo));
  EXPECT_TRUE(Move::from_promotion(B7, B8, Knight).is_tactical(promo));
}

std::size_t visited(const MoveList& list) {
  std::size_t n = 0;
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    ++n;
  }
  return n;
}

TEST(MoveListTest, EmptyAndFullLists) {
  MoveList empty;
  EXPECT_TRUE(empty.moves[0].is_null());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(visited(empty), 0u);

  MoveList full;
  std::size_t i = 0;
  for (std::size_t k = 0; k < MAX_MOVES; ++k)
    i = full.push(i, Move::from_flags(Square(k % 64), Square((k / 64) + 1), FLAG_NORMAL));
  EXPECT_EQ(i, MAX_MOVES);
  EXPECT_EQ(full.size(), MAX_MOVES);
  EXPECT_EQ(visited(full), MAX_MOVES);
  // A move past the capacity is dropped, not written out of bounds.
  const MoveList before = full;
  EXPECT_EQ(full.push(i, Move::from_flags(E2, E4, FLAG_NORMAL)), MAX_MOVES);
  EXPECT_EQ(full.moves, before.moves);

  // Room for the most moves a legal position has.
  EXPECT_GE(MAX_MOVES, 218u);
  Board rich = Board::from("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
  EXPECT_EQ(gen_legal(rich).size(), 218u);
}

TEST(MakeMove, PlyHistoryAndFiftyMoveCounter) {
  Board b = Board::from("r3k2r/8/8/8/8/8/4P3/R3K1NR w KQkq - 7 20");
  const Board start = b;
  struct Step {
    std::string_view move, fen;
    unsigned fifty;
  };
  const Step steps[] = {
      {"g1f3", "r3k2r/8/8/8/8/5N2/4P3/R3K2R b KQkq - 8 20", 8},
      {"a8a2", "4k2r/8/8/8/8/5N2/r3P3/R3K2R w KQk - 9 21", 9},
      {"e2e4", "4k2r/8/8/8/4P3/5N2/r7/R3K2R b KQk e3 0 21", 0},
      {"a2a1", "4k2r/8/8/8/4P3/5N2/8/r3K2R w Kk - 0 22", 0},
  };
  Board boards[4] = {b, b, b, b};
  Move moves[4];
  Commit commits[4];
  for (unsigned i = 0; i < 4; ++i) {
    SCOPED_TRACE(std::string(steps[i].move));
    boards[i] = b;
    moves[i] = find_move(b, steps[i].move);
    ASSERT_FALSE(moves[i].is_null());
    ASSERT_TRUE(is_legal(b, moves[i]));
    commits[i] = play_unchecked(b, moves[i]);
    EXPECT_EQ(b.fen(), steps[i].fen);
    EXPECT_EQ(b.fifty_move, steps[i].fifty);
    EXPECT_EQ(b.ply, i + 1);
    EXPECT_EQ(b.history[i + 1], b.hash_key);
    EXPECT_EQ(b.history[0], start.hash_key);
  }
  for (unsigned i = 4; i-- > 0;) {
    undo_move(b, moves[i], commits[i]);
    EXPECT_EQ(b.history[i + 1], 0u);
    EXPECT_TRUE(same_board(b, boards[i])) << "after undoing " << steps[i].move;
  }
}

TEST(MakeMove, EnPassantSquareAndCastlingRights) {
  struct Case {
    std::string_view fen, move, after;
  };
  const Case cases[] = {
      // A double step always sets the square; every other move clears it.
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2e4", "4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1"},
      {"4k3/3p4/8/8/8/8/8/4K3 b - - 0 1", "d7d5", "4k3/8/8/3p4/8/8/8/4K3 w - d6 0 2"},
      {"4k3/8/8/8/4p3/8/3P4/4K3 w - - 0 1", "d2d4", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1"},
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "e8d8", "3k4/8/8/8/3Pp3/8/8/4K3 w - - 1 2"},
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "e4d3", "4k3/8/8/8/8/3p4/8/4K3 w - - 0 2"},
      // Rights: rook leaves a corner, rook captured on a corner, king moves, castling.
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1b1", "r3k2r/8/8/8/8/8/8/1R2K2R b Kkq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1g1", "r3k2r/8/8/8/8/8/8/R3K1R1 b Qkq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h8", "r3k2R/8/8/8/8/8/8/R3K3 b Qq - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "h8h1", "r3k3/8/8/8/8/8/8/R3K2r w Qq - 0 2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1e2", "r3k2r/8/8/8/8/8/4K3/R6R b kq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "r3k2r/8/8/8/8/8/8/2KR3R b kq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8", "r4rk1/8/8/8/8/8/8/R3K2R w KQ - 1 2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 1 2"},
      // Promotions, with and without capture, both colours.
      {"n3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", "Q3k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"n3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8n", "nN2k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"4k3/8/8/8/8/8/6p1/4K2R b K - 0 1", "g2h1r", "4k3/8/8/8/8/8/8/4K2r w - - 0 2"},
      {"4k3/8/8/8/8/8/6p1/4K2R b K - 0 1", "g2g1b", "4k3/8/8/8/8/8/8/4K1bR w K - 0 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + std::string(c.move));
    Board b = Board::from(c.fen);
    const Board before = b;
    Move m = find_move(b, c.move);
    ASSERT_FALSE(m.is_null());
    ASSERT_TRUE(is_legal(b, m));
    const PieceChanges changes = piece_changes(b, m);
    Commit commit = play_unchecked(b, m);
    EXPECT_EQ(b.fen(), c.after);
    EXPECT_EQ(b.hash_key, hash(b));
    // The accumulator follows the move from what the move says it changed.
    Accumulator followed;
    followed.apply(Accumulator::from_board(before), changes);
    EXPECT_TRUE(same_lanes(followed, Accumulator::from_board(b)));
    undo_move(b, m, commit);
    EXPECT_TRUE(same_board(b, before));
  }
}

TEST(MakeMove, ChecksAndPinsAfterTheMove) {
  struct Case {
    std::string_view fen, move;
    Bitboard checkers, pinned;
  };
  const Case cases[] = {
      {"4k3/8/8/8/2N5/8/8/4K3 w - - 0 1", "c4d6", bb(D6), 0},
      {"4k3/8/3P4/8/8/8/8/4K3 w - - 0 1", "d6d7", bb(D7), 0},
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2c3", bb(E1), 0},
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2d4", bb(E1), 0},
      {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", "e2f4", bb(E1), 0},
      // Uncovering one check and giving another: double check.
      {"8/4k3/8/8/8/4N3/8/4R1K1 w - - 0 1", "e3f5", bb(E1) | bb(F5), 0},
      {"4k3/8/8/8/8/8/4B3/4Q1K1 w - - 0 1", "e2b5", bb(B5) | bb(E1), 0},
      {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", "b7b8n", bb(B8), 0},
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", bb(B8), 0},
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8r", bb(B8), 0},
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8b", 0, 0},
      {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8n", 0, 0},
      // The castling rook checks.
      {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", bb(F1), 0},
      {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", bb(D1), 0},
      // En passant uncovering a rook along the rank.
      {"8/8/8/RPp4k/8/8/8/4K3 w - c6 0 2", "b5c6", bb(A5), 0},
      // A move that pins an enemy piece, and one that pins nothing.
      {"4k3/4p3/8/8/8/8/8/R5K1 w - - 0 1", "a1e1", 0, bb(E7)},
      {"4k3/4p3/8/8/8/8/4P3/R5K1 w - - 0 1", "a1e1", 0, 0},
      // The enemy king's own pinned piece and our piece masking a slider both count.
      {"4k3/3p4/8/1B6/8/8/4N3/4R1K1 w - - 0 1", "g1h1", 0, bb(D7) | bb(E2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + std::string(c.move));
    Board b = Board::from(c.fen);
    Move m = find_move(b, c.move);
    ASSERT_FALSE(m.is_null());
    ASSERT_TRUE(is_legal(b, m));
    play_unchecked(b, m);
    EXPECT_EQ(b.checkers, c.checkers);
    EXPECT_EQ(b.pinned, c.pinned);
    const Board fresh = Board::from(b.fen());
    EXPECT_EQ(b.checkers, fresh.checkers);
    EXPECT_EQ(b.pinned, fresh.pinned);
  }
}

TEST(Legality, IsLegalCases) {
  struct Case {
    std::string_view fen, move;
    bool legal;
  };
  const Case cases[] = {
      // Double check: only the king may move.
      {"4r2k/8/8/8/8/3n4/8/R3K3 w - - 0 1", "a1a2", false},
      {"4r2k/8/8/8/8/3n4/8/R3K3 w - - 0 1", "e1f1", true},
      {"4r2k/8/8/8/8/3n4/8/R3K3 w - - 0 1", "e1d2", true},
      {"4r2k/8/8/8/8/3n4/8/R3K3 w - - 0 1", "e1e2", false},
      {"4r2k/8/8/8/8/3n4/R7/4K3 w - - 0 1", "a2e2", false},
      // Single check: block or capture the checker.
      {"4r2k/8/8/8/8/8/R7/4K3 w - - 0 1", "a2e2", true},
      {"4r2k/8/8/8/8/8/R7/4K3 w - - 0 1", "a2a3", false},
      {"R3r2k/8/8/8/8/8/8/4K3 w - - 0 1", "a8e8", true},
      {"R3r2k/8/8/8/8/8/8/4K3 w - - 0 1", "a8d8", false},
      {"R3r2k/8/8/8/8/8/8/4K3 w - - 0 1", "a8a7", false},
      // A pinned piece keeps to its line, which includes taking the pinner.
      {"4r2k/8/8/8/4R3/8/8/4K3 w - - 0 1", "e4d4", false},
      {"4r2k/8/8/8/4R3/8/8/4K3 w - - 0 1", "e4e6", true},
      {"4r2k/8/8/8/4R3/8/8/4K3 w - - 0 1", "e4e8", true},
      {"4r2k/8/8/8/4R3/8/8/4K3 w - - 0 1", "e4e2", true},
      {"4r2k/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4c5", false},
      {"7k/8/8/8/8/2b5/3P4/4K3 w - - 0 1", "d2c3", true},
      {"7k/8/8/8/8/2b5/3P4/4K3 w - - 0 1", "d2d3", false},
      {"7k/8/8/8/8/2b5/3P4/4K3 w - - 0 1", "d2d4", false},
      // The king: attacked squares, the square behind it on the checking line,
      // protected pieces, the other king.
      {"4r2k/8/8/8/8/8/4K3/8 w - - 0 1", "e2e1", false},
      {"4r2k/8/8/8/8/8/4K3/8 w - - 0 1", "e2d2", true},
      {"7k/8/8/8/8/1n6/3q4/4K3 w - - 0 1", "e1d2", false},
      {"7k/8/8/8/8/8/3q4/4K3 w - - 0 1", "e1d2", true},
      {"8/8/8/8/8/4k3/8/4K3 w - - 0 1", "e1e2", false},
      {"8/8/8/8/8/4k3/8/4K3 w - - 0 1", "e1d1", true},
      // En passant that removes the checking pawn; one that ignores a rook's check.
      {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", "e4d3", true},
      {"8/8/8/4k3/3Pp3/8/8/4K3 b - d3 0 1", "e4d3", true},
      {"7k/8/8/8/3Pp3/8/8/4K2R b - d3 0 1", "e4d3", false},
      // En passant looks at the whole board. The capturing pawn lands on the
      // king's file and keeps the rook out.
      {"2r1k3/8/8/1Pp5/8/8/8/2K5 w - c6 0 2", "b5c6", true},
      // Both pawns leave the king's rank.
      {"8/8/8/K2pP2r/8/8/8/7k w - d6 0 2", "e5d6", false},
      {"8/8/8/KN1pP2r/8/8/8/7k w - d6 0 2", "e5d6", true},
      {"8/8/8/8/R2Pp2k/8/8/K7 b - d3 0 1", "e4d3", false},
      {"8/8/8/8/Rq1Pp2k/8/8/K7 b - d3 0 1", "e4d3", true},
      // The captured pawn shielded the king on a diagonal.
      {"6bk/8/8/3pP3/8/1K6/8/8 w - d6 0 2", "e5d6", false},
      {"7k/8/8/8/3Pp3/8/8/Q3K3 b - d3 0 1", "e4d3", false},
      // A pawn pinned on a diagonal may take en passant along the pin line only.
      {"5b1k/8/8/2Pp4/8/K7/8/8 w - d6 0 2", "c5d6", true},
      {"5b1k/8/8/2Pp4/8/K7/8/8 w - d6 0 2", "c5c6", false},
      {"7k/K7/8/2Pp4/8/4b3/8/8 w - d6 0 2", "c5d6", false},
      {"8/7k/8/8/3Pp3/8/8/1B2K3 b - d3 0 1", "e4d3", true},
      {"8/7k/8/8/3Pp3/8/8/1B2K3 b - d3 0 1", "e4e3", false},
      // Castling into an attacked square.
      {"4k3/8/8/8/8/6r1/8/4K2R w K - 0 1", "e1g1", false},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + std::string(c.move));
    Board b = Board::from(c.fen);
    const Board before = b;
    Move m = find_move(b, c.move);
    ASSERT_FALSE(m.is_null()) << "not generated";
    EXPECT_EQ(is_legal(b, m), c.legal);
    EXPECT_TRUE(same_board(b, before)) << "is_legal changed the board";
    EXPECT_EQ(find_in(gen_legal(b), c.move) == m, c.legal) << "in the legal list";
    if (m.is_en_passant()) {
      EXPECT_EQ(check_en_passant(m, b), c.legal);
    }
    std::optional<Commit> commit = try_move(b, m);
    EXPECT_EQ(commit.has_value(), c.legal);
    if (commit)
      undo_move(b, m, *commit);
    EXPECT_TRUE(same_board(b, before));
  }
}

TEST(MakeMove, KeyHistoryHasRoomFor1023Moves) {
  Board b = Board::from(START_FEN);
  const char* cycle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (unsigned i = 0; i < HISTORY_SIZE - 1; ++i)
    play_unchecked(b, find_move(b, cycle[i % 4]));
  EXPECT_EQ(b.ply, HISTORY_SIZE - 1);
  EXPECT_EQ(b.history[HISTORY_SIZE - 1], b.hash_key);
  const Board full = b;
  EXPECT_THROW(play_unchecked(b, find_move(b, "f6g8")), InternalError);
  EXPECT_TRUE(same_board(b, full));
}

TEST(MakeMove, ImpossibleMovesAreInternalErrors) {
  Board b = Board::from("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1");
  const Board before = b;
  EXPECT_THROW(play_unchecked(b, Move::from_flags(E1, E2, FLAG_CASTLING)), InternalError);
  EXPECT_TRUE(same_board(b, before));
  EXPECT_THROW(check_en_passant(Move::from_flags(A1, B2, FLAG_EN_PASSANT), b), InternalError);
  // Undoing a "promotion" whose square holds a king.
  Commit c = play_unchecked(b, find_move(b, "e1d2"));
  EXPECT_THROW(undo_move(b, Move::from_promotion(E1, D2, Queen), c), InternalError);
}

TEST(MakeMove, MakeUnmakeWalkOverSuitePositions) {
  // Positions rich in castling, en passant, promotions and pins; the
  // suite numbers are those of the self-test.
  const unsigned picks[] = {2, 3, 4, 5, 10, 15, 18, 25};
  for (unsigned n : picks) {
    const PerftCase& pc = PERFT_SUITE[n - 1];
    SCOPED_TRACE(std::string(pc.fen));
    Board b = Board::from(pc.fen);
    std::uint64_t nodes = 0;
    // After each move the incremental state equals a fresh set-up of the
    // same position; after each unmake the board is what it was.
    const std::string fault = walk_moves(b, 3, [&](const Board&, Move, const Board& after) {
      ++nodes;
      return fresh_difference(after);
    });
    EXPECT_EQ(fault, "");
    EXPECT_GT(nodes, 0u);
  }
}

TEST(MakeMove, RandomGamesKeepTheIncrementalStateExact) {
  // Random play reaches what shallow trees do not: several promoted pieces,
  // bare kings, long sequences of captures. Every position on the way is
  // checked against a fresh set-up, and the whole game is taken back.
  std::mt19937 rng(12345);
  const std::string_view starts[] = {START_FEN, PERFT_SUITE[1].fen, PERFT_SUITE[3].fen, PERFT_SUITE[14].fen};
  for (int game = 0; game < 60; ++game) {
    Board b = Board::from(starts[game % 4]);
    const Board initial = b;
    std::vector<std::pair<Move, Commit>> played;
    for (int ply = 0; ply < 200; ++ply) {
      const MoveList legal = gen_legal(b);
      const std::size_t n = legal.size();
      ASSERT_EQ(plain_perft(b, 1), n) << b.fen();
      ASSERT_EQ(perft(1, b, std::nullopt), n) << b.fen();
      if (n == 0)
        break;
      const Move m = legal.moves[rng() % n];
      const std::string where = b.fen();
      played.push_back({m, play_unchecked(b, m)});
      ASSERT_EQ(fresh_difference(b), "") << m.uci() << " in " << where;
    }
    while (!played.empty()) {
      undo_move(b, played.back().first, played.back().second);
      played.pop_back();
    }
    ASSERT_TRUE(same_board(b, initial)) << "game " << game;
  }
}

}  // namespace
