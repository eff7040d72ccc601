#pragma once
// Bitboards: single squares, the lowest square, counts, and the fixed rank
// and file masks.

#include <bit>
#include <cstdint>

#include "types.hpp"

namespace tarvo {

constexpr Bitboard bb(Square s) { return Bitboard{1} << s; }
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

}  // namespace tarvo
