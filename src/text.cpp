/*
 * Converts squares and pieces between text and values; the parsers throw ParseError on bad input,
 * except file_indices, whose nullopt square turns into its own error.
 */
#include "text.hpp"

namespace tarvo {

std::optional<unsigned> file_indices(char c) {
  if (c >= 'a' && c <= 'h')
    return unsigned(c - 'a');
  return std::nullopt;
}

Square square(std::string_view name) {
  if (name.size() != 2)
    throw ParseError("invalid square name");
  char r = name[1];
  if (r < '0' || r > '9')
    throw ParseError("failed to convert rank to int");
  auto file = file_indices(name[0]);
  if (!file)
    throw ParseError("invalid file letter in square name");
  // Digits 0 and 9 pass the digit test but name no square.
  if (r < '1' || r > '8')
    throw ParseError("invalid rank in square name");
  // Ranks are rows of eight, so e4 is 3 * 8 + 4 = 28.
  return Square((r - '1') * 8 + *file);
}

std::string coordinate(Square s) { return {char('a' + file_of(s)), char('1' + rank(s))}; }

// A letter's position here is its Piece value, so the order must match that enum.
static constexpr std::string_view PIECE_LETTERS = "PNBRQKpnbrqk";

Piece ascii_to_piece(char c) {
  auto i = PIECE_LETTERS.find(c);
  if (i == std::string_view::npos)
    throw ParseError("invalid character in ascii_to_piece()");
  return Piece(i);
}

char piece_to_ascii(Piece p) { return PIECE_LETTERS[p]; }

}  // namespace tarvo
