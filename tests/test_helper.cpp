/*
 * Checks the low-level conversions for bitboards, squares, pieces, durations and numbers against
 * tables of inputs and expected results. Square numbering underlies the first half: A1 is 0, a
 * file step adds 1 and a rank step adds 8. Square names and piece letters are converted both ways,
 * so the two directions cannot drift apart. Refused names and letters are matched by their exact
 * message, so rewording one breaks a test. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bits.hpp"
#include "text.hpp"
#include "types.hpp"
#include "util/strings.hpp"

using namespace tarvo;

namespace {

TEST(BitHelpers, LowestSquareAndCount) {
  struct Case {
    Bitboard b;
    Square lowest;
    std::uint64_t count;
  };
  // The empty board must give NO_SQUARE and not a real square. In the last row 0x8000000000000100
  // has bits 8 and 63 set, so the lowest is A2 and the count is 2.
  const Case cases[] = {
      {0, NO_SQUARE, 0},        {bb(A1), A1, 1},        {Bitboard{1} << 63, H8, 1},
      {bb(C3) | bb(F6), C3, 2}, {~Bitboard{0}, A1, 64}, {0x8000000000000100ULL, A2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    EXPECT_EQ(lsfb(c.b), c.lowest);
    EXPECT_EQ(count(c.b), c.count);
  }
}

// Each call returns the lowest square and also clears it from its argument, which is why a loop
// over a bitboard ends: squares 9, 35 and 63 come out in turn and leave zero.
TEST(BitHelpers, PopLowestInOrder) {
  Bitboard walk = bb(B2) | bb(D5) | bb(H8);
  EXPECT_EQ(pop_lsb(walk), B2);
  EXPECT_EQ(pop_lsb(walk), D5);
  EXPECT_EQ(pop_lsb(walk), H8);
  EXPECT_EQ(walk, 0u);
}

TEST(CoreTypes, PieceAndColourRelations) {
  struct Case {
    Piece piece;
    Colour colour;
    PieceType type;
  };
  const Case cases[] = {
      {WP, White, Pawn},   {WN, White, Knight}, {WB, White, Bishop}, {WR, White, Rook},
      {WQ, White, Queen},  {WK, White, King},   {BP, Black, Pawn},   {BN, Black, Knight},
      {BB, Black, Bishop}, {BR, Black, Rook},   {BQ, Black, Queen},  {BK, Black, King},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.piece));
    EXPECT_EQ(make_piece(c.colour, c.type), c.piece);
    EXPECT_EQ(piece_colour(c.piece), c.colour);
    EXPECT_EQ(piece_type(c.piece), c.type);
  }
  EXPECT_EQ(opponent(White), Black);
  EXPECT_EQ(opponent(Black), White);
  // Eight squares make one rank: E2 is 12, and 12 + 8 = 20 is E3.
  EXPECT_EQ(add_unchecked(E2, 8), E3);
  EXPECT_EQ(sub_unchecked(E7, 8), E6);
  EXPECT_EQ(rank(A1), 0u);
  EXPECT_EQ(rank(H8), 7u);
  EXPECT_EQ(rank(E4), 3u);
}

TEST(SquareNames, AcceptedNamesRoundTrip) {
  EXPECT_EQ(square("a1"), A1);
  EXPECT_EQ(square("h8"), H8);
  EXPECT_EQ(square("e3"), E3);
  // Pins the numbering itself, which a round trip alone would not: e3 is rank index 2 and file
  // index 4, so 2 * 8 + 4 = 20.
  EXPECT_EQ(square("e3"), Square(20));
  EXPECT_EQ(coordinate(A1), "a1");
  EXPECT_EQ(coordinate(H8), "h8");
  EXPECT_EQ(coordinate(E4), "e4");
  for (int s = 0; s < 64; ++s) {
    std::string name = coordinate(Square(s));
    ASSERT_EQ(name.size(), 2u);
    EXPECT_EQ(square(name), Square(s)) << name;
  }
  for (char f = 'a'; f <= 'h'; ++f)
    EXPECT_EQ(file_indices(f), unsigned(f - 'a'));
  // One letter past the last file, and a capital: both give an empty optional, not an exception.
  EXPECT_EQ(file_indices('i'), std::nullopt);
  EXPECT_EQ(file_indices('A'), std::nullopt);
}

TEST(SquareNames, RejectedNamesAndMessages) {
  struct Case {
    std::string_view name;
    std::string_view message;
  };
  // Each two-character name has a single bad character, so the table does not settle which message
  // wins when file and rank are both wrong.
  const Case cases[] = {
      {"", "invalid square name"},
      {"e", "invalid square name"},
      {"e10", "invalid square name"},
      {"e44", "invalid square name"},
      {"ex", "failed to convert rank to int"},
      {"e-", "failed to convert rank to int"},
      {"i5", "invalid file letter in square name"},
      {"E4", "invalid file letter in square name"},
      {"-1", "invalid file letter in square name"},
      // Digits 0 and 9 pass the digit test but name no square.
      {"a0", "invalid rank in square name"},
      {"a9", "invalid rank in square name"},
      {"h9", "invalid rank in square name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    try {
      square(c.name);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining names are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
    }
  }
}

TEST(PieceLetters, AllTwelveAndRejection) {
  const std::string_view letters = "PNBRQKpnbrqk";
  // The position in the string is the piece's number, White's six first: 'n' stands at index 7 and
  // must give Piece(7).
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(ascii_to_piece(letters[i]), Piece(i)) << letters[i];
    EXPECT_EQ(piece_to_ascii(Piece(i)), letters[i]);
  }
  for (char c : std::string_view("x1 .X")) {
    SCOPED_TRACE(c);
    try {
      ascii_to_piece(c);
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      EXPECT_STREQ(e.what(), "invalid character in ascii_to_piece()");
    }
  }
}

TEST(FormatDuration, UnitsAndFractions) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t ns;
    std::string_view text;
  };
  // The unit is the largest one that leaves a whole part of at least 1, and trailing zeros are
  // dropped. Nothing is rounded up: 999'999'999 ns stays 999.999999ms. A negative duration is
  // shown as zero.
  const Case cases[] = {
      {83'120'470'000, "83.12047s"},
      {1'000'000'000, "1s"},
      {1'000'000'001, "1.000000001s"},
      {12'500'000, "12.5ms"},
      {999'999'999, "999.999999ms"},
      {250'000, "250\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {999, "999ns"},
      {0, "0ns"},
      {-5, "0ns"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(ParseUnsigned, AcceptsDigitsWithOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // The whole text must be a number: a space, a letter or a second sign refuses it. The largest
  // 64-bit value is accepted and one more is refused, not wrapped round to 0. A minus sign is
  // refused even before zero.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+17", 17},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_unsigned(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
