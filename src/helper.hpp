#pragma once
// Bit operations on bitboards and the text forms of squares and pieces.

#include <bit>
#include <optional>
#include <string>
#include <string_view>

#include "types.hpp"

constexpr Bitboard bb(Square s) { return Bitboard{1} << s; }
constexpr Bitboard set_bit(Square s, Bitboard b) { return b | bb(s); }
constexpr std::uint64_t get_bit(Square s, Bitboard b) { return b & bb(s); }
constexpr Bitboard pop_bit(Square s, Bitboard b) { return b & ~bb(s); }
constexpr std::uint64_t count(Bitboard b) { return std::uint64_t(std::popcount(b)); }
// Lowest set square; NO_SQUARE (64) for an empty set, which is what countr_zero gives.
constexpr Square lsfb(Bitboard b) { return Square(std::countr_zero(b)); }
// Takes the lowest square out of b and returns it. b must not be empty.
inline Square pop_lsb(Bitboard& b) {
  Square s = lsfb(b);
  b &= b - 1;
  return s;
}
constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard RANK_2 = RANK_1 << 8;
constexpr Bitboard RANK_4 = RANK_1 << 24;
constexpr Bitboard RANK_5 = RANK_1 << 32;
constexpr Bitboard RANK_7 = RANK_1 << 48;
constexpr Bitboard RANK_8 = RANK_1 << 56;
constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = FILE_A << 7;

// "a".."h" -> 0..7; nullopt for anything else.
std::optional<unsigned> file_indices(char c);
// Square name to square; throws ParseError with the user-facing message.
Square square(std::string_view name);
// Square to its two-character name.
std::string coordinate(Square s);
// FEN letter to piece; throws ParseError.
Piece ascii_to_piece(char c);
char piece_to_ascii(Piece p);

#include <chrono>

// Writes one whole line (a line feed is appended) with a single call and
// flushes, so a GUI reading a pipe never waits and lines never interleave.
void write_out(std::string_view line);
void write_err(std::string_view line);

// "83.12047s", "12.5ms", "250µs", "0ns": whole units with up to nine
// significant fractional digits and no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

// Unsigned decimal with an optional leading '+', digits only, no 64-bit overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
