/*
 * Checks the attack tables and the slider lookups by comparing them with slower ways of getting
 * the same squares. Hand-written examples come first; then the lookups are compared with the ray
 * walk, mask_bishop_attacks and mask_rook_attacks. The ray walk is in turn compared with rays
 * stepped out from file and rank numbers, so the chain ends in plain coordinate arithmetic.
 * Knight, king, pawn, between and line tables are held against coordinates or against each other
 * over the whole board. Random boards come from fixed seeds, so a failure shows up again on the
 * next run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "magic.hpp"

using namespace tarvo;

namespace {

Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list)
    b |= bb(s);
  return b;
}

int file_index(int s) { return s % 8; }
int rank_index(int s) { return s / 8; }

// Direction from a to b when they share a rank, file or diagonal; (0, 0)
// otherwise. Worked out from coordinates, independently of the tables.
std::pair<int, int> direction(int a, int b) {
  // A1 to H8 differs by (7, 7) and gives (1, 1); A1 to B3 differs by (1, 2), which is no line, and
  // gives (0, 0).
  int df = file_index(b) - file_index(a), dr = rank_index(b) - rank_index(a);
  if (a == b || !(df == 0 || dr == 0 || std::abs(df) == std::abs(dr)))
    return {0, 0};
  return {(df > 0) - (df < 0), (dr > 0) - (dr < 0)};
}

// File and rank are tested apart because the square number alone hides a wrap: one file beyond H1
// would be number 8, which is A2.
bool on_board(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

TEST(SliderAttacks, Examples) {
  const Bitboard a_file_up = squares({A2, A3, A4, A5, A6, A7, A8});
  EXPECT_EQ(get_rook_attacks(A1, 0), squares({B1, C1, D1, E1, F1, G1, H1}) | a_file_up);
  EXPECT_EQ(count(get_rook_attacks(A1, 0)), 14u);
  EXPECT_EQ(get_bishop_attacks(A1, 0), squares({B2, C3, D4, E5, F6, G7, H8}));
  // A blocker on the last square of a ray changes nothing; an earlier one cuts it.
  EXPECT_EQ(get_rook_attacks(A1, bb(H1)), get_rook_attacks(A1, 0));
  // The blocker on D1 is itself attacked, E1 to H1 are cut off, and the ray up the a-file is
  // untouched.
  EXPECT_EQ(get_rook_attacks(A1, bb(D1)), squares({B1, C1, D1}) | a_file_up);
  EXPECT_EQ(count(get_bishop_attacks(D4, 0)), 13u);
  EXPECT_EQ(get_bishop_attacks(D4, squares({C3, E3, C5, E5})), squares({C3, E3, C5, E5}));
  EXPECT_EQ(get_rook_attacks(D4, squares({D3, D5, C4, E4})), squares({D3, D5, C4, E4}));
  // The slider's own square among the blockers changes nothing.
  EXPECT_EQ(get_rook_attacks(A1, bb(A1) | bb(D1)), get_rook_attacks(A1, bb(D1)));
  EXPECT_EQ(get_bishop_attacks(D4, bb(D4)), get_bishop_attacks(D4, 0));
  // G7 ends the diagonal after one step, while H1 is the last square of its ray and cuts nothing.
  EXPECT_EQ(get_queen_attacks(H8, bb(G7) | bb(H1)),
            squares({G7, H1, H2, H3, H4, H5, H6, H7, A8, B8, C8, D8, E8, F8, G8}));
}

TEST(SliderAttacks, MasksAndRelevantBits) {
  // B2 to G7, six squares. H8 is left out since a piece there cannot change the attacks.
  EXPECT_EQ(BISHOP_MAGIC_ENTRIES[A1].mask, 0x0040201008040200ULL);
  EXPECT_EQ(BISHOP_MAGIC_ENTRIES[D4].mask, 0x0040221400142200ULL);
  EXPECT_EQ(ROOK_MAGIC_ENTRIES[A1].mask, 0x000101010101017EULL);
  EXPECT_EQ(ROOK_MAGIC_ENTRIES[H8].mask, 0x7E80808080808000ULL);
  const Bitboard corners = squares({A1, H1, A8, H8});
  const Bitboard edges = RANK_1 | RANK_8 | FILE_A | FILE_H;
  const Bitboard centre = squares({D4, E4, D5, E5});
  const Bitboard ring = squares({C3, D3, E3, F3, C4, F4, C5, F5, C6, D6, E6, F6});
  for (int i = 0; i < 64; ++i) {
    const Square s = Square(i);
    SCOPED_TRACE(i);
    // Counts of mask squares by zone. A bishop on D4 has 2 + 3 + 2 + 2 = 9 once the last square of
    // each ray is dropped.
    unsigned bishop_bits = corners & bb(s) ? 6 : centre & bb(s) ? 9 : ring & bb(s) ? 7 : 5;
    // Corners must be tested before edges, as they belong to both. A rook on A1 has 6 + 6 = 12, on
    // A4 5 + 6 = 11, on D4 5 + 5 = 10.
    unsigned rook_bits = corners & bb(s) ? 12 : edges & bb(s) ? 11 : 10;
    EXPECT_EQ(count(BISHOP_MAGIC_ENTRIES[s].mask), bishop_bits);
    EXPECT_EQ(count(ROOK_MAGIC_ENTRIES[s].mask), rook_bits);
    // Shifting a 64-bit product right by 64 - bits leaves an index of that many bits: for a rook
    // on A1 the shift is 52 and the index has 4096 values.
    EXPECT_EQ(BISHOP_MAGIC_ENTRIES[s].shift, 64 - bishop_bits);
    EXPECT_EQ(ROOK_MAGIC_ENTRIES[s].shift, 64 - rook_bits);
    // The mask is the empty-board ray set without the square each ray ends on.
    EXPECT_EQ(BISHOP_MAGIC_ENTRIES[s].mask, BISHOP_RAYS[s] & ~edges);
    // The bishop's formula does not carry over to rooks: on A1 both rays run along the edge, so
    // removing the edges would empty the mask. These checks only ask that the mask lies within the
    // rays and omits the rook's own square.
    EXPECT_EQ(ROOK_MAGIC_ENTRIES[s].mask & bb(s), 0u);
    EXPECT_EQ(ROOK_MAGIC_ENTRIES[s].mask & ~ROOK_RAYS[s], 0u);
  }
}

// Blockers outside the mask do not affect the result, so the subsets cover every case that
// matters: 5248 for bishops and 102400 for rooks. ASSERT stops at the first mismatch instead of
// printing thousands.
TEST(SliderAttacks, EverySubsetOfEveryMaskMatchesTheRayWalk) {
  for (int i = 0; i < 64; ++i) {
    const Square s = Square(i);
    // Carry-rippler: visits every subset of the mask exactly once.
    Bitboard mask = BISHOP_MAGIC_ENTRIES[s].mask, sub = 0;
    // The test comes last because the walk both starts and ends at the empty subset; a plain while
    // loop would not run at all.
    do {
      ASSERT_EQ(get_bishop_attacks(s, sub), mask_bishop_attacks(s, sub)) << "bishop " << i << " " << sub;
      // The subtraction carries through the bits outside the mask, and the AND removes them again.
      // With mask 1010 in binary, sub goes 0000, 0010, 1000, 1010 and back to 0000.
      sub = (sub - mask) & mask;
    } while (sub);
    mask = ROOK_MAGIC_ENTRIES[s].mask, sub = 0;
    do {
      ASSERT_EQ(get_rook_attacks(s, sub), mask_rook_attacks(s, sub)) << "rook " << i << " " << sub;
      sub = (sub - mask) & mask;
    } while (sub);
  }
}

TEST(SliderAttacks, RandomOccupanciesMatchTheRayWalk) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 64; ++i) {
    const Square s = Square(i);
    for (int k = 0; k < 300; ++k) {
      // Sparse and dense boards, with bits outside the masks too.
      Bitboard occ = rng();
      // Each AND with a fresh random number halves the expected number of pieces: about 16 when k
      // % 3 is 0, 8 when it is 1, and 32 when it is 2.
      if (k % 3 == 0)
        occ &= rng();
      if (k % 3 == 1)
        occ &= rng() & rng();
      const Bitboard bishop = get_bishop_attacks(s, occ), rook = get_rook_attacks(s, occ);
      ASSERT_EQ(bishop, mask_bishop_attacks(s, occ)) << i << " " << occ;
      ASSERT_EQ(rook, mask_rook_attacks(s, occ)) << i << " " << occ;
      ASSERT_EQ(get_queen_attacks(s, occ), bishop | rook) << i << " " << occ;
    }
  }
}

// The ray walk itself, against coordinates: a ray stops at and includes the
// first blocker.
TEST(SliderAttacks, RayWalkAgainstCoordinates) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 64; ++i) {
    for (int k = 0; k < 20; ++k) {
      const Bitboard occ = rng() & rng();
      Bitboard rook = 0, bishop = 0;
      // The order matters: the first four directions are the rook's and the last four the
      // bishop's, and d < 4 below picks the set.
      const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
      for (int d = 0; d < 8; ++d) {
        int f = file_index(i) + dirs[d][0], r = rank_index(i) + dirs[d][1];
        while (on_board(f, r)) {
          // The square is added before the occupancy test, so the blocker itself is part of the
          // attacks. The walk starts one step out, so the slider's own square is not.
          Bitboard sq = Bitboard{1} << (r * 8 + f);
          (d < 4 ? rook : bishop) |= sq;
          if (occ & sq)
            break;
          f += dirs[d][0];
          r += dirs[d][1];
        }
      }
      ASSERT_EQ(mask_rook_attacks(Square(i), occ), rook);
      ASSERT_EQ(mask_bishop_attacks(Square(i), occ), bishop);
    }
    EXPECT_EQ(BISHOP_RAYS[i], get_bishop_attacks(Square(i), 0));
    EXPECT_EQ(ROOK_RAYS[i], get_rook_attacks(Square(i), 0));
  }
}

TEST(AttackTables, LeaperExamples) {
  EXPECT_EQ(PAWN_ATTACKS[White][A1], bb(B2));
  EXPECT_EQ(PAWN_ATTACKS[White][H8], 0u);
  EXPECT_EQ(PAWN_ATTACKS[White][E4], squares({D5, F5}));
  EXPECT_EQ(PAWN_ATTACKS[White][H2], bb(G3));
  EXPECT_EQ(PAWN_ATTACKS[Black][E4], squares({D3, F3}));
  EXPECT_EQ(PAWN_ATTACKS[Black][A8], bb(B7));
  EXPECT_EQ(PAWN_ATTACKS[Black][H1], 0u);
  EXPECT_EQ(KNIGHT_ATTACKS[A1], squares({B3, C2}));
  EXPECT_EQ(KNIGHT_ATTACKS[G1], squares({E2, F3, H3}));
  EXPECT_EQ(KING_ATTACKS[H8], squares({G8, G7, H7}));
  EXPECT_EQ(KING_ATTACKS[E1], squares({D1, F1, D2, E2, F2}));

  // Totals over the board: every knight or king step counted from both ends.
  std::uint64_t knights = 0, kings = 0, pawns = 0;
  for (int s = 0; s < 64; ++s) {
    knights += count(KNIGHT_ATTACKS[s]);
    kings += count(KING_ATTACKS[s]);
    pawns += count(PAWN_ATTACKS[White][s]) + count(PAWN_ATTACKS[Black][s]);
    for (int t = 0; t < 64; ++t) {
      int df = std::abs(file_index(s) - file_index(t)), dr = std::abs(rank_index(s) - rank_index(t));
      // Shifting by t and keeping one bit asks whether t is attacked from s, so this covers
      // squares that must be absent as well as those present.
      EXPECT_EQ((KNIGHT_ATTACKS[s] >> t) & 1, Bitboard((df == 1 && dr == 2) || (df == 2 && dr == 1)));
      // The larger distance is 0 when s and t are the same square, so a king does not attack its
      // own square.
      EXPECT_EQ((KING_ATTACKS[s] >> t) & 1, Bitboard(std::max(df, dr) == 1));
      // A white pawn on s attacks t exactly when a black pawn on t attacks s.
      EXPECT_EQ((PAWN_ATTACKS[White][s] >> t) & 1, (PAWN_ATTACKS[Black][t] >> s) & 1);
    }
  }
  // 84 blocks of two by three squares hold two knight moves each, and each move counts from both
  // ends: 84 * 2 * 2 = 336.
  EXPECT_EQ(knights, 336u);
  // 112 neighbouring pairs along ranks and files and 98 on diagonals, counted from both ends: 210
  // * 2 = 420.
  EXPECT_EQ(kings, 420u);
  EXPECT_EQ(pawns, 2u * 7 * 14);  // both colours, seven ranks with a rank ahead, 14 per rank
}

TEST(AttackTables, RayBetweenAndLineRays) {
  EXPECT_EQ(RAY_BETWEEN[A1][H8], squares({B2, C3, D4, E5, F6, G7}));
  EXPECT_EQ(RAY_BETWEEN[H8][A1], squares({B2, C3, D4, E5, F6, G7}));
  EXPECT_EQ(RAY_BETWEEN[A1][B3], 0u);
  EXPECT_EQ(RAY_BETWEEN[A1][A1], 0u);
  EXPECT_EQ(RAY_BETWEEN[A1][B2], 0u);
  EXPECT_EQ(RAY_BETWEEN[E1][E8], squares({E2, E3, E4, E5, E6, E7}));
  EXPECT_EQ(RAY_BETWEEN[A5][H5], squares({B5, C5, D5, E5, F5, G5}));
  EXPECT_EQ(LINE_RAYS[A1][B1], squares({C1, D1, E1, F1, G1, H1}));
  // The line runs to both board edges and leaves out the two named squares, but keeps B1 between
  // them.
  EXPECT_EQ(LINE_RAYS[A1][C1], squares({B1, D1, E1, F1, G1, H1}));
  EXPECT_EQ(LINE_RAYS[C3][E5], squares({A1, B2, D4, F6, G7, H8}));
  EXPECT_EQ(LINE_RAYS[D4][D4], 0u);
  EXPECT_EQ(LINE_RAYS[A1][B3], 0u);

  // Every pair, against lines walked from coordinates.
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      auto [df, dr] = direction(a, b);
      Bitboard between = 0, line = 0;
      // For a pair on no common line the step is (0, 0) and both sets stay empty. The walks below
      // must not run then, since a zero step would never leave its starting square.
      if (df || dr) {
        // No board check is needed here: the step points from a straight at b, so the walk meets b
        // before it could leave the board.
        for (int f = file_index(a) + df, r = rank_index(a) + dr; r * 8 + f != b; f += df, r += dr)
          between |= Bitboard{1} << (r * 8 + f);
        for (int sign : {1, -1})
          for (int f = file_index(a) + sign * df, r = rank_index(a) + sign * dr; on_board(f, r);
               f += sign * df, r += sign * dr)
            line |= Bitboard{1} << (r * 8 + f);
        // Both walks start one step away from a, so a is not in the set, but one of them passes
        // over b. From C3 to E5 they collect D4 to H8 and B2, A1, and E5 is then removed.
        line &= ~(Bitboard{1} << b);
      }
      ASSERT_EQ(RAY_BETWEEN[a][b], between) << a << " " << b;
      ASSERT_EQ(LINE_RAYS[a][b], line) << a << " " << b;
    }
}

}  // namespace
