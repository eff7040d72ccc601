#pragma once
// Attack tables: magic-bitboard slider attacks (filled once at start-up),
// leaper attacks and the ray tables (constant data).

#include <array>
#include <cstdint>

#include "bits.hpp"
#include "types.hpp"

namespace tarvo {

struct MagicEntry {
  Bitboard mask;
  std::uint64_t magic;
  unsigned shift;  // 64 - relevant bits
};

extern std::array<MagicEntry, 64> BISHOP_MAGIC_ENTRIES;
extern std::array<MagicEntry, 64> ROOK_MAGIC_ENTRIES;
extern Bitboard BISHOP_ATTACKS[64][512];
extern Bitboard ROOK_ATTACKS[64][4096];

// Must run once before any position exists or any other thread starts.
void init_slider_attacks();

inline Bitboard get_bishop_attacks(Square s, Bitboard blockers) {
  const MagicEntry& e = BISHOP_MAGIC_ENTRIES[s];
  return BISHOP_ATTACKS[s][((blockers & e.mask) * e.magic) >> e.shift];
}
inline Bitboard get_rook_attacks(Square s, Bitboard blockers) {
  const MagicEntry& e = ROOK_MAGIC_ENTRIES[s];
  return ROOK_ATTACKS[s][((blockers & e.mask) * e.magic) >> e.shift];
}
inline Bitboard get_queen_attacks(Square s, Bitboard blockers) {
  return get_bishop_attacks(s, blockers) | get_rook_attacks(s, blockers);
}

// Slow ray walks, used to fill the tables and by tests.
Bitboard mask_bishop_attacks(Square s, Bitboard blockers);
Bitboard mask_rook_attacks(Square s, Bitboard blockers);

namespace detail {
constexpr Bitboard leaper(Square s, std::initializer_list<std::pair<int, int>> steps) {
  Bitboard b = 0;
  int f = s & 7, r = s >> 3;
  for (auto [df, dr] : steps) {
    int nf = f + df, nr = r + dr;
    if (nf >= 0 && nf < 8 && nr >= 0 && nr < 8)
      b |= Bitboard{1} << (nr * 8 + nf);
  }
  return b;
}
constexpr Bitboard ray_walk(Square s, int df, int dr) {
  Bitboard b = 0;
  int f = (s & 7) + df, r = (s >> 3) + dr;
  while (f >= 0 && f < 8 && r >= 0 && r < 8) {
    b |= Bitboard{1} << (r * 8 + f);
    f += df;
    r += dr;
  }
  return b;
}
template <class F>
constexpr std::array<Bitboard, 64> per_square(F f) {
  std::array<Bitboard, 64> t{};
  for (int s = 0; s < 64; ++s)
    t[s] = f(Square(s));
  return t;
}
}  // namespace detail

constexpr auto KNIGHT_ATTACKS = detail::per_square([](Square s) {
  return detail::leaper(s, {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}});
});
constexpr auto KING_ATTACKS = detail::per_square([](Square s) {
  return detail::leaper(s, {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}});
});
constexpr std::array<std::array<Bitboard, 64>, 2> PAWN_ATTACKS = {
    detail::per_square([](Square s) {
      return detail::leaper(s, {{-1, 1}, {1, 1}});
    }),
    detail::per_square([](Square s) {
      return detail::leaper(s, {{-1, -1}, {1, -1}});
    }),
};
constexpr auto BISHOP_RAYS = detail::per_square([](Square s) {
  return detail::ray_walk(s, 1, 1) | detail::ray_walk(s, 1, -1) | detail::ray_walk(s, -1, 1) |
         detail::ray_walk(s, -1, -1);
});
constexpr auto ROOK_RAYS = detail::per_square([](Square s) {
  return detail::ray_walk(s, 1, 0) | detail::ray_walk(s, -1, 0) | detail::ray_walk(s, 0, 1) |
         detail::ray_walk(s, 0, -1);
});

using SquarePairTable = std::array<std::array<Bitboard, 64>, 64>;
// Squares strictly between two squares on one line; empty otherwise.
extern const SquarePairTable RAY_BETWEEN;
// The whole line through two squares, edge to edge, without the two squares.
extern const SquarePairTable LINE_RAYS;

}  // namespace tarvo
