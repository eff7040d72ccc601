/*
 * Feeds literal FEN texts to Board::from and compares the resulting fields, the text written back
 * by fen() and the refusal messages with tables kept beside the tests. The stored hash_key is
 * checked against hash(), which works the key out from the finished board. Later tests play knight
 * moves through play_unchecked to fill the key history, trim it in place and go on playing from
 * there, and compare the text diagram with its exact expected form. The table tests name the
 * failing row through SCOPED_TRACE or the streamed message, so a new case is normally one new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "zobrist.hpp"

using namespace tarvo;

namespace {

constexpr std::string_view START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list)
    b |= bb(s);
  return b;
}

// The message Board::from rejects `fen` with, or "" when it accepts it.
std::string rejection(std::string_view fen) {
  // Only ParseError is turned into text. Another exception type passes through and fails the
  // calling test as an uncaught exception, so a change in the type the parser throws shows up here
  // as well.
  try {
    Board::from(fen);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "";
}

TEST(Fen, StartPositionFields) {
  const Board b = Board::from(START);
  EXPECT_EQ(b.side_to_move, White);
  EXPECT_EQ(b.castling, 15);
  EXPECT_EQ(b.en_passant, NO_SQUARE);
  EXPECT_EQ(b.fifty_move, 0);
  EXPECT_EQ(b.ply, 0u);
  EXPECT_EQ(b.ply_offset, 0u);
  EXPECT_EQ(b.checkers, 0u);
  EXPECT_EQ(b.pinned, 0u);
  EXPECT_FALSE(b.last_move_null);

  EXPECT_EQ(b.bitboards[WP], RANK_2);
  EXPECT_EQ(b.bitboards[BP], RANK_7);
  EXPECT_EQ(b.bitboards[WK], bb(E1));
  EXPECT_EQ(b.bitboards[BQ], bb(D8));
  EXPECT_EQ(b.bitboards[WR], squares({A1, H1}));
  EXPECT_EQ(b.bitboards[BN], squares({B8, G8}));
  EXPECT_EQ(b.occupancies[0], RANK_1 | RANK_2);
  EXPECT_EQ(b.occupancies[1], RANK_7 | RANK_8);
  EXPECT_EQ(b.occupancies[2], RANK_1 | RANK_2 | RANK_7 | RANK_8);
  // Checks the per-square lookup and the bitboards against each other in both directions: a square
  // reported empty must be missing from all(), and a reported piece must have its bit set in its
  // own bitboard. If the two views drifted apart, one of the branches would fail for that square.
  for (int s = 0; s < 64; ++s) {
    Piece p = b.get_piece_at(Square(s));
    if (p == NO_PIECE)
      EXPECT_EQ(b.all() & bb(Square(s)), 0u) << s;
    else
      EXPECT_NE(b.bitboards[p] & bb(Square(s)), 0u) << s;
  }

  // The set-up position is the first entry of the key history.
  EXPECT_EQ(b.hash_key, hash(b));
  EXPECT_EQ(b.history[0], b.hash_key);
  for (std::size_t i = 1; i < HISTORY_SIZE; ++i)
    ASSERT_EQ(b.history[i], 0u) << i;
}

TEST(Fen, CountersSideAndEnPassant) {
  struct Case {
    std::string_view fen;
    Colour side;
    Square ep;
    unsigned fifty;
    // Plies played before the position, counted from the start of the game: 2 * (move number - 1),
    // plus 1 with Black to move. Move 40 with White to move gives 78, and move 1000 with Black to
    // move gives 1999.
    std::uint64_t game_ply;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", Black, E3, 0, 1},
      {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", White, D6, 0, 2},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 12 40", White, NO_SQUARE, 12, 78},
      {"4k3/8/8/8/8/8/8/4K3 b - - 255 1000", Black, NO_SQUARE, 255, 1999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen));
    const Board b = Board::from(c.fen);
    EXPECT_EQ(b.side_to_move, c.side);
    EXPECT_EQ(b.en_passant, c.ep);
    EXPECT_EQ(b.fifty_move, c.fifty);
    // ply counts the moves made on this record; the game's move number lives apart.
    EXPECT_EQ(b.ply, 0u);
    EXPECT_EQ(b.ply_offset, c.game_ply);
    EXPECT_EQ(b.game_ply(), c.game_ply);
    EXPECT_EQ(b.fen(), c.fen);
  }
}

TEST(Fen, RoundTripsCanonicalTexts) {
  // Each text here must already be in the form fen() writes, because it is compared with itself
  // after a round trip. A text the parser would tidy belongs in NormalisedTexts with its changed
  // form. The rule covers the PERFT_SUITE entries too, since they are appended below.
  std::vector<std::string_view> fens = {
      START,
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 12 40",
      "r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R b Qq - 7 99",
      "4k3/8/8/8/8/8/8/4K3 w - - 255 1",
      "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 30",
      "7k/8/8/8/8/8/8/K7 w - - 0 123456",
  };
  for (const PerftCase& pc : PERFT_SUITE)
    fens.push_back(pc.fen);
  for (std::string_view fen : fens) {
    SCOPED_TRACE(std::string(fen));
    const Board b = Board::from(fen);
    EXPECT_EQ(b.fen(), fen);
    EXPECT_EQ(b.hash_key, hash(b));
  }
}

TEST(Fen, NormalisedTexts) {
  struct Case {
    std::string_view in, out;
  };
  // The en passant rows break the conditions for a double step that has just ended. For d6 with
  // White to move, a black pawn must stand on d5 while d6 and d7 are empty: one row leaves a pawn
  // on d7, one puts a knight on d6 and one has a white pawn on d5. The d3 row with White to move
  // names a square on the wrong rank for that side.
  const Case cases[] = {
      // Words after the move number are ignored.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 extra words", START},
      // Move number 0 (common in hand-written FENs) reads as 1.
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 0", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 w - - +5 +7", "4k3/8/8/8/8/8/8/4K3 w - - 5 7"},
      // Missing ranks and squares stay empty.
      {"k7/8/8/8/8/8/7K w - - 0 1", "k7/8/8/8/8/8/7K/8 w - - 0 1"},
      {"k7/8/8/8/8/8/8/K w - - 0 1", "k7/8/8/8/8/8/8/K7 w - - 0 1"},
      // Rights whose king or rook is not at home are dropped.
      {"r3k2r/8/8/8/8/8/8/R3K3 w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K3 w Qkq - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R2K3R w kq - 0 1"},
      {"1r2k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "1r2k2r/8/8/8/8/8/8/R3K2R b KQk - 0 1"},
      {"r3k2r/8/8/8/8/8/8/r3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/r3K2R w Kkq - 0 1"},
      {"r4k1r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r4k1r/8/8/8/8/8/8/R3K2R w KQ - 0 1"},
      // An en passant square is kept only behind a pawn that can just have double-stepped.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq e3 0 1",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"},
      {"rnbqkbnr/ppp1pppp/8/3p4/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 2",
       "rnbqkbnr/ppp1pppp/8/3p4/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2"},
      {"rnbqkbnr/ppp1pppp/8/3p4/8/8/PPPPPPPP/RNBQKBNR w KQkq d3 0 2",
       "rnbqkbnr/ppp1pppp/8/3p4/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 2"},
      {"4k3/3p4/8/3p4/8/8/8/4K3 w - d6 0 2", "4k3/3p4/8/3p4/8/8/8/4K3 w - - 0 2"},
      {"4k3/8/3n4/3p4/8/8/8/4K3 w - d6 0 2", "4k3/8/3n4/3p4/8/8/8/4K3 w - - 0 2"},
      {"4k3/8/8/3P4/8/8/8/4K3 w - d6 0 2", "4k3/8/8/3P4/8/8/8/4K3 w - - 0 2"},
      {"4k3/8/8/8/3P4/8/3P4/4K3 b - d3 0 1", "4k3/8/8/8/3P4/8/3P4/4K3 b - - 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    const Board b = Board::from(c.in);
    EXPECT_EQ(b.fen(), c.out);
    // A dropped right or square must leave no trace in the key either. Otherwise two texts for one
    // position would hash differently, and a repetition between them would go unnoticed.
    EXPECT_EQ(b.hash_key, hash(Board::from(c.out)));
  }
}

TEST(Fen, CastlingTokens) {
  // The index is the rights mask itself, with K = 1, Q = 2, k = 4 and q = 8. Index 13 is 1 + 4 +
  // 8, hence Kkq, and the letters within a token keep the order KQkq.
  const std::string_view tokens[16] = {"-", "K",  "Q",  "KQ",  "k",  "Kk",  "Qk",  "KQk",
                                       "q", "Kq", "Qq", "KQq", "kq", "Kkq", "Qkq", "KQkq"};
  for (unsigned v = 0; v < 16; ++v) {
    std::string fen = "r3k2r/8/8/8/8/8/8/R3K2R w " + std::string(tokens[v]) + " - 0 1";
    const Board b = Board::from(fen);
    EXPECT_EQ(b.castling, v) << tokens[v];
    EXPECT_EQ(b.fen(), fen);
  }
  EXPECT_EQ(Board::from("r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1").castling, 13);
}

// The rows with several faults fix the order of the checks: colour, castling, en passant square,
// half-move clock, full-move number and only then the board, although the board comes first in the
// text. Moving the board check forward would change the message for those rows.
TEST(Fen, RejectionMessages) {
  struct Case {
    std::string_view fen;
    std::string_view message;
  };
  // The numbers in the board messages are file counts at the point of failure. In ppp4/ the count
  // is 3 + 4 = 7 when the slash comes, in 4k4 it is 4 + 1 + 4 = 9, and a doubled slash finds 0. A
  // short rank is refused when a slash follows it, while the last rank may stay short, as
  // NormalisedTexts shows with a lone K. A doubled space makes an empty field, which is why one
  // row fails on the colour and another on an empty castling flag.
  const Case cases[] = {
      // Fields after the board, in the order they are read.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", "invalid colour to move flag in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1", "invalid colour to move flag in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR  w KQkq - 0 1", "invalid colour to move flag in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "invalid colour to move flag in fen string"},
      {"", "invalid colour to move flag in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0", "invalid fen string: expected six fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", "invalid fen string: expected six fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w QK - 0 1", "invalid castling flag QK"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w kqKQ - 0 1", "invalid castling flag kqKQ"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KK - 0 1", "invalid castling flag KK"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w  - 0 1", "invalid castling flag "},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e 0 1", "invalid square name"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq ex 0 1", "failed to convert rank to int"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1", "invalid rank in square name"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq i6 0 1", "invalid file letter in square name"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 256 1", "invalid half-move clock in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -1 1", "invalid half-move clock in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1", "invalid half-move clock in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 x", "invalid full-move number in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 -3", "invalid full-move number in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 4294967297", "invalid full-move number in fen string"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 99999999999999999999",
       "invalid full-move number in fen string"},
      // A text with several faults is rejected for the first in reading order.
      {"ppppppppp/8/8/8/8/8/8/8 x QK e9 x x", "invalid colour to move flag in fen string"},
      {"ppppppppp/8/8/8/8/8/8/8 w QK e9 x x", "invalid castling flag QK"},
      {"ppppppppp/8/8/8/8/8/8/8 w - e9 x x", "invalid rank in square name"},
      {"ppppppppp/8/8/8/8/8/8/8 w - - x x", "invalid half-move clock in fen string"},
      {"ppppppppp/8/8/8/8/8/8/8 w - - 0 x", "invalid full-move number in fen string"},
      // The board field.
      {"ppppppppp/8/8/8/8/8/8/8 w - - 0 1", "file count 8 and no newline p"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1", "file count 8 and no newline R"},
      {"8p/8/8/8/8/8/8/8 w - - 0 1", "file count 8 and no newline p"},
      {"ppp4/8/8/8/8/8/8/8 w - - 0 1", "invalid file count on / 7"},
      {"rnbqkbnr/pppppppp//8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "invalid file count on / 0"},
      {"rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "unexpected character x"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN0 w KQkq - 0 1", "unexpected character 0"},
      {"9/8/8/8/8/8/8/8 w - - 0 1", "unexpected character 9"},
      // Digits that run the file count past the rank.
      {"p8/8/8/8/8/8/8/8 w - - 0 1", "invalid file count 9 in fen string"},
      {"4k4/8/8/8/8/8/8/4K3 w - - 0 1", "invalid file count 9 in fen string"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 trailing", ""},
      {"4k3/8/8/8/8/8/8/4K2/8 w - - 0 1", "invalid file count on / 7"},
      {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "too many ranks in fen string"},
      // Positions the engine cannot work with.
      {"8/8/8/8/8/8/8/8 w - - 0 1", "invalid position: each side needs exactly one king"},
      {"4k3/8/8/8/8/8/8/8 w - - 0 1", "invalid position: each side needs exactly one king"},
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "invalid position: each side needs exactly one king"},
      {"4k2k/8/8/8/8/8/8/4K3 b - - 0 1", "invalid position: each side needs exactly one king"},
      {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", "invalid position: pawns on the first or last rank"},
      {"p3k3/8/8/8/8/8/8/4K3 w - - 0 1", "invalid position: pawns on the first or last rank"},
      {"4k3/8/8/8/8/8/8/4R1K1 w - - 0 1", "invalid position: the side not to move is in check"},
      {"4k3/8/8/8/8/8/8/3K4 w - - 0 1", ""},
      {"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", "invalid position: the side not to move is in check"},
      {"8/8/8/8/8/8/3k4/4K3 w - - 0 1", "invalid position: the side not to move is in check"},
      // More pseudo-legal moves than a move list holds (no real game gets here).
      {"knQQQQQQ/ppQ4Q/QQ5Q/Q6Q/Q6Q/Q6Q/1Q5Q/1QQQQQQK w - - 0 1", "invalid position: too many moves"},
      // The richest legal position known (218 moves) is fine.
      {"R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rejection(c.fen), c.message) << c.fen;
}

TEST(Fen, CheckersAndPins) {
  struct Case {
    std::string_view fen;
    // Both masks are seen from the king of the side to move. pinned holds blockers of either
    // colour, so code that wants only the mover's pieces must mask it with that side's occupancy.
    // In the last row Black's king on e8 has its own pawn on d7 facing the b5 bishop and White's
    // knight on e2 in front of the e1 rook, and both squares are in the mask.
    Bitboard checkers, pinned;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/3n4/8/4K3 w - - 0 1", bb(D3), 0},
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", bb(D2), 0},
      {"4k3/8/8/8/8/8/5p2/4K3 w - - 0 1", bb(F2), 0},
      {"4k3/8/8/8/8/8/4p3/4K3 w - - 0 1", 0, 0},
      {"8/8/8/8/8/3k4/4P3/4K3 b - - 0 1", bb(E2), 0},
      {"8/8/8/8/8/4k3/4P3/4K3 b - - 0 1", 0, 0},
      {"4r2k/8/8/8/8/8/8/4K3 w - - 0 1", bb(E8), 0},
      {"4r2k/8/8/8/8/3n4/8/4K3 w - - 0 1", bb(D3) | bb(E8), 0},
      {"7k/8/8/8/8/8/8/1q2K3 w - - 0 1", bb(B1), 0},
      {"7k/8/8/8/1b6/8/8/4K3 w - - 0 1", bb(B4), 0},
      // Pins: the only piece between the king and an enemy slider on its line,
      // of either colour.
      {"4r2k/8/8/8/4N3/8/8/4K3 w - - 0 1", 0, bb(E4)},
      {"4r2k/8/8/8/4n3/8/8/4K3 w - - 0 1", 0, bb(E4)},
      {"4r2k/8/8/8/4N3/8/4P3/4K3 w - - 0 1", 0, 0},
      {"7k/8/8/b7/8/8/3P4/4K3 w - - 0 1", 0, bb(D2)},
      {"7k/8/8/q7/8/8/3P4/4K3 w - - 0 1", 0, bb(D2)},
      {"4q2k/8/8/8/4N3/8/8/4K3 w - - 0 1", 0, bb(E4)},
      {"7k/8/8/r7/8/8/3P4/4K3 w - - 0 1", 0, 0},
      {"4b2k/8/8/8/4N3/8/8/4K3 w - - 0 1", 0, 0},
      {"7k/8/8/b7/8/8/3P4/4KN1r w - - 0 1", 0, bb(D2) | bb(F1)},
      // A friendly slider does not pin.
      {"4R3/7k/8/8/4N3/8/8/4K3 w - - 0 1", 0, 0},
      {"4k3/4n3/8/8/8/8/8/4R1K1 b - - 0 1", 0, bb(E7)},
      {"4k3/8/8/8/8/8/8/4R1K1 b - - 0 1", bb(E1), 0},
      {"4k3/3N4/8/1B6/8/8/8/6K1 b - - 0 1", 0, bb(D7)},
      // Double check by two sliders; a pin and a piece masking a discovered check.
      {"4k3/8/8/1B6/8/8/8/r3R1K1 b - - 0 1", bb(B5) | bb(E1), 0},
      {"4k3/3p4/8/1B6/8/8/4N3/4R1K1 b - - 0 1", 0, bb(D7) | bb(E2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen));
    const Board b = Board::from(c.fen);
    EXPECT_EQ(b.checkers, c.checkers);
    EXPECT_EQ(b.pinned, c.pinned);
  }
}

// Plays `n` plies of knights going out and back from the start position.
Board knight_shuffle(unsigned n) {
  Board b = Board::from(START_FEN);
  // Four plies bring both knights home, so an n divisible by 4 ends on the start squares with
  // White to move, as 40 and 900 do. The moves are played without a legality test, so their order,
  // White and Black in turn, is what keeps them playable.
  const Move cycle[4] = {Move::from_flags(G1, F3, FLAG_NORMAL), Move::from_flags(G8, F6, FLAG_NORMAL),
                         Move::from_flags(F3, G1, FLAG_NORMAL), Move::from_flags(F6, G8, FLAG_NORMAL)};
  for (unsigned i = 0; i < n; ++i)
    play_unchecked(b, cycle[i % 4]);
  return b;
}

TEST(BoardHistory, TrimKeepsOnlyKeysThatCanRepeat) {
  // Short games are left alone.
  Board short_game = knight_shuffle(40);
  const Board short_before = short_game;
  short_game.trim_history();
  EXPECT_EQ(short_game.ply, 40u);
  EXPECT_EQ(short_game.history, short_before.history);

  Board b = knight_shuffle(900);
  const Board before = b;
  // The 8-bit half-move clock saturates: 900 quiet plies read as 255, and
  // that many keys survive.
  ASSERT_EQ(b.fifty_move, 255);
  b.trim_history();
  // Besides the current key, 255 earlier ones stay, so entries 0 to 255 are in use and ply becomes
  // 255. The first 900 - 255 = 645 plies leave the record.
  const std::uint64_t keep = 255;
  EXPECT_EQ(b.ply, keep);
  // The 645 plies taken off ply must still count in game_ply(), or the move number in the FEN
  // would jump back.
  EXPECT_EQ(b.game_ply(), before.game_ply());
  EXPECT_EQ(b.fen(), before.fen());
  EXPECT_EQ(b.hash_key, before.hash_key);
  // Old entry 645 + i moves to i: old 645 lands at 0, and old 900, the current key, at 255.
  for (std::uint64_t i = 0; i <= keep; ++i)
    ASSERT_EQ(b.history[i], before.history[900 - keep + i]) << i;
  for (std::uint64_t i = keep + 1; i < HISTORY_SIZE; ++i)
    ASSERT_EQ(b.history[i], 0u) << i;
  // Play goes on from the trimmed record.
  Commit c = play_unchecked(b, Move::from_flags(G1, F3, FLAG_NORMAL));
  // The board stands on the start squares with White to move, since 900 is divisible by 4, so Nf3
  // fits. It writes entry 256, and entry 252 is old entry 897, the same position after an earlier
  // Nf3. A gap or shift left by trimming would break this match, and finding repetitions with it.
  EXPECT_EQ(b.history[keep + 1], b.hash_key);
  EXPECT_EQ(b.history[keep + 1 - 4], b.hash_key) << "the same position four plies back";
  // The undo takes the Commit that play_unchecked returned and must bring ply back to 255, so
  // moves can be taken back on a trimmed record too.
  undo_move(b, Move::from_flags(G1, F3, FLAG_NORMAL), c);
  EXPECT_EQ(b.ply, keep);
}

TEST(BoardDiagram, StartPosition) {
  // Ranks run from 8 down, and three state lines come before the FEN. Where the FEN has a dash the
  // diagram says NONE. The next test covers a real en passant square and missing castling rights.
  const std::string expected =
      "8 r n b q k b n r\n"
      "7 p p p p p p p p\n"
      "6 . . . . . . . .\n"
      "5 . . . . . . . .\n"
      "4 . . . . . . . .\n"
      "3 . . . . . . . .\n"
      "2 P P P P P P P P\n"
      "1 R N B Q K B N R\n"
      "  a b c d e f g h\n"
      "\n"
      "White to move\n"
      "Castling: KQkq\n"
      "En passant: NONE\n"
      "FEN: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
  const Board b = Board::from(START);
  EXPECT_EQ(b.diagram(), expected);

  ::testing::internal::CaptureStdout();
  b.print_board();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST(BoardDiagram, BlackToMoveWithEnPassantAndNoCastling) {
  const std::string expected =
      "8 . . . . k . . .\n"
      "7 . . . . . . . .\n"
      "6 . . . . . . . .\n"
      "5 . . . . . . . .\n"
      "4 . . . P p . . .\n"
      "3 . . . . . . . .\n"
      "2 . . . . . . . .\n"
      "1 . . . . K . . .\n"
      "  a b c d e f g h\n"
      "\n"
      "Black to move\n"
      "Castling: NONE\n"
      "En passant: d3\n"
      "FEN: 4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1\n";
  EXPECT_EQ(Board::from("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1").diagram(), expected);
}

}  // namespace
