/*
 * Precomputes bishop and rook attacks for each square and blocker set, so that a lookup needs a
 * mask, a multiplication and a shift instead of a walk along the rays. init_slider_attacks() has
 * fill() enumerate the blocker subsets of each square, hash them with the square's magic and store
 * the attacks that walk() finds; until it has run, the attack tables are all zero. The two
 * square-pair tables are built apart from this during static initialisation, with the walking
 * functions rather than the attack tables.
 */
#include "magic.hpp"

#include <bit>

namespace tarvo {

// clang-format off
static constexpr std::array<std::uint64_t, 64> BISHOP_MAGICS = {
    0x0004485204022A00ULL, 0x0004012244010002ULL, 0x0208880450800004ULL, 0x00020A0A02900084ULL,
    0x8004504000008010ULL, 0x0101042004A00000ULL, 0x0001008210420020ULL, 0x08020A0901011000ULL,
    0x0050407104008880ULL, 0x0200440408004104ULL, 0x0004122802002000ULL, 0x0000082040400040ULL,
    0x0900020210000809ULL, 0x0100208220200001ULL, 0x0140020090090800ULL, 0x9040950401040200ULL,
    0x01C0001012B20C40ULL, 0x830408711022004AULL, 0x0010000482208102ULL, 0x0408201044004003ULL,
    0x008D020090400740ULL, 0x8086001501010100ULL, 0x0412000121102241ULL, 0x02010002008084A0ULL,
    0x8048200088021010ULL, 0x0601080020A21400ULL, 0x0440410010040080ULL, 0x2002028008008062ULL,
    0x00A0840120802000ULL, 0x0080460431008202ULL, 0x0108008148420844ULL, 0x001216002020820AULL,
    0xA010880440200401ULL, 0x0424C43002441000ULL, 0x0100280804040024ULL, 0x1021200800130811ULL,
    0xE160008480040021ULL, 0x0110100081004040ULL, 0x0041880500220500ULL, 0xA004012048802400ULL,
    0x0001040360004002ULL, 0x0101081A03001004ULL, 0x0980420041101001ULL, 0x002C184010402209ULL,
    0xC040400101011214ULL, 0x0781100900400A00ULL, 0x00C528022C000240ULL, 0x0004080060424100ULL,
    0xE0404A0814404081ULL, 0x0200840402020025ULL, 0x1809820106C81213ULL, 0x110020008404200CULL,
    0x00B800400D04400AULL, 0x0400612012008100ULL, 0x8110302118048802ULL, 0x4848411800A10000ULL,
    0x4440442208024082ULL, 0x0020820221211800ULL, 0x0040400824220800ULL, 0x0244400400208800ULL,
    0x9042000890020210ULL, 0x000824308A100300ULL, 0x0008082088209D00ULL, 0x02C0210202004308ULL
};
// Each number holds only for its own square and the mask and shift that fill() derives there, so
// relevant_mask() cannot change without new numbers.
static constexpr std::array<std::uint64_t, 64> ROOK_MAGICS = {
    0x0480022016804004ULL, 0x8040001000200040ULL, 0x0100100900402000ULL, 0x0100042008100100ULL,
    0x0180080080F40022ULL, 0x1A00301102000448ULL, 0x2100010000820004ULL, 0x0100020220458100ULL,
    0x8011802080004000ULL, 0x0400402010004000ULL, 0x8400801000200080ULL, 0x1000808010000800ULL,
    0x2000800800800400ULL, 0x0282800400800201ULL, 0x1209000100040200ULL, 0x0122000120840042ULL,
    0x0100208000401080ULL, 0x5160010100400080ULL, 0x0000888020001000ULL, 0x0020828008001000ULL,
    0x0004008008008004ULL, 0x2400808004000200ULL, 0x0040040001080210ULL, 0x4C000E0020804405ULL,
    0x0012400280228000ULL, 0x4000910100204002ULL, 0x4000100080200080ULL, 0x0068001010010200ULL,
    0x9048008180080400ULL, 0x20E2000200100408ULL, 0x0120810C00504228ULL, 0x00901C0200009541ULL,
    0x000440002C800480ULL, 0x0020002040401008ULL, 0x0100820046002010ULL, 0x0000100080800800ULL,
    0xC40A080080800400ULL, 0x2382001004040020ULL, 0x5A02000802000401ULL, 0x2800404402000081ULL,
    0x844000CB28828000ULL, 0x8002010080220044ULL, 0x1840420084120020ULL, 0x01000A0010420020ULL,
    0x4000040008008080ULL, 0x4048040002008080ULL, 0x0040224108040090ULL, 0x4809000088410022ULL,
    0x0200410024800300ULL, 0x0020102040088080ULL, 0x02A8200480100880ULL, 0x2410020800128080ULL,
    0x3080040080080080ULL, 0xE801042010400801ULL, 0x5002004801248200ULL, 0x0040802F0008C080ULL,
    0x1010401080042103ULL, 0x904608210240D082ULL, 0xC000084100102001ULL, 0x0084200410000901ULL,
    0x0202000410200846ULL, 0x8083003608040029ULL, 0x0000092810108204ULL, 0x0050003100440082ULL
};
// clang-format on

Bitboard BISHOP_ATTACKS[64][512];
// 4096 is 2 to the 12, for a rook in a corner with 12 relevant squares; the bishops' 512 is 2 to
// the 9, for a central square. Squares with fewer leave the rest of their row unused.
Bitboard ROOK_ATTACKS[64][4096];
std::array<MagicEntry, 64> BISHOP_MAGIC_ENTRIES;
std::array<MagicEntry, 64> ROOK_MAGIC_ENTRIES;

// Walks one ray, stopping after the first blocker or before leaving the board.
static Bitboard walk(Square s, int df, int dr, Bitboard blockers) {
  Bitboard b = 0;
  int f = file_of(s) + df, r = int(rank(s)) + dr;
  // File and rank are tested apart, because a step on the square number alone could run from the
  // h-file onto another rank.
  while (f >= 0 && f < 8 && r >= 0 && r < 8) {
    Square t = Square(r * 8 + f);
    b |= bb(t);
    // The blocker's own square is already in the set, whatever its colour, so captures are
    // included.
    if (blockers & bb(t))
      break;
    f += df;
    r += dr;
  }
  return b;
}

Bitboard mask_bishop_attacks(Square s, Bitboard blockers) {
  return walk(s, 1, 1, blockers) | walk(s, 1, -1, blockers) | walk(s, -1, 1, blockers) | walk(s, -1, -1, blockers);
}

Bitboard mask_rook_attacks(Square s, Bitboard blockers) {
  return walk(s, 1, 0, blockers) | walk(s, -1, 0, blockers) | walk(s, 0, 1, blockers) | walk(s, 0, -1, blockers);
}

// Relevant occupancy: the rays without the edge square each ray ends on.
static Bitboard relevant_mask(Square s, bool bishop) {
  const int dirs[2][4][2] = {{{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  Bitboard m = 0;
  for (auto& d : dirs[bishop ? 0 : 1]) {
    int f = file_of(s) + d[0], r = int(rank(s)) + d[1];
    // Looking one step ahead drops the last square of each ray: a piece there changes nothing,
    // since the walk reaches it either way. A rook on a1 keeps b1 to g1 and a2 to a7, 12 squares.
    while (f + d[0] >= 0 && f + d[0] < 8 && r + d[1] >= 0 && r + d[1] < 8) {
      m |= bb(Square(r * 8 + f));
      f += d[0];
      r += d[1];
    }
  }
  return m;
}

// The i-th subset of mask: bit k of index selects the k-th lowest mask square.
static Bitboard set_blockers(unsigned index, unsigned bits, Bitboard mask) {
  Bitboard b = 0;
  for (unsigned k = 0; k < bits; ++k) {
    // Popped whether chosen or not, so that k stays in step with the mask: over b1, c1 and d1,
    // index 5 (binary 101) gives b1 and d1.
    Square s = pop_lsb(mask);
    if (index & (1u << k))
      b |= bb(s);
  }
  return b;
}

template <std::size_t Width>
static void fill(Bitboard (&table)[64][Width], std::array<MagicEntry, 64>& entries,
                 const std::array<std::uint64_t, 64>& magics, bool bishop) {
  for (int i = 0; i < 64; ++i) {
    Square s = Square(i);
    Bitboard mask = relevant_mask(s, bishop);
    unsigned bits = unsigned(std::popcount(mask));
    entries[s] = {mask, magics[s], 64 - bits};
    for (unsigned idx = 0; idx < (1u << bits); ++idx) {
      Bitboard blockers = set_blockers(idx, bits, mask);
      // The top `bits` bits of the product are the slot: for a rook on a1 the shift is 52 and h
      // can reach 4095.
      std::uint64_t h = (blockers * magics[s]) >> (64 - bits);
      invariant(h < Width, "magic index outside the attack table");
      // Two blocker sets may share a slot only if their attacks are equal, as the later one
      // overwrites the earlier.
      table[s][h] = bishop ? mask_bishop_attacks(s, blockers) : mask_rook_attacks(s, blockers);
    }
  }
}

void init_slider_attacks() {
  fill(BISHOP_ATTACKS, BISHOP_MAGIC_ENTRIES, BISHOP_MAGICS, true);
  fill(ROOK_ATTACKS, ROOK_MAGIC_ENTRIES, ROOK_MAGICS, false);
}

static SquarePairTable make_pair_table(bool whole_line) {
  SquarePairTable t{};
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      if (a == b)
        continue;
      Square sa = Square(a), sb = Square(b);
      Bitboard line = 0;
      if (BISHOP_RAYS[sa] & bb(sb))
        line = (mask_bishop_attacks(sa, 0) & mask_bishop_attacks(sb, 0)) | bb(sa) | bb(sb);
      else if (ROOK_RAYS[sa] & bb(sb))
        line = (mask_rook_attacks(sa, 0) & mask_rook_attacks(sb, 0)) | bb(sa) | bb(sb);
      if (!line)
        continue;
      // The whole line runs to both edges without the two squares: a1 and c3 give b2 and d4 to h8.
      // For the squares between, each end blocks the other's ray and neither set holds its own
      // square, so a1 and d4 give b2 and c3, and neighbours give nothing.
      if (whole_line)
        t[a][b] = line & ~(bb(sa) | bb(sb));
      else
        t[a][b] = (BISHOP_RAYS[sa] & bb(sb) ? mask_bishop_attacks(sa, bb(sb)) & mask_bishop_attacks(sb, bb(sa))
                                            : mask_rook_attacks(sa, bb(sb)) & mask_rook_attacks(sb, bb(sa)));
    }
  return t;
}

// Both tables give the same set for either order of the two squares, and an empty one for squares
// on no common line.
const SquarePairTable RAY_BETWEEN = make_pair_table(false);
const SquarePairTable LINE_RAYS = make_pair_table(true);

}  // namespace tarvo
