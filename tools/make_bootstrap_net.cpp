// Writes the bootstrap network: an untrained image whose output is a
// classical material + piece-square evaluation, good enough to play and to
// generate the first training data.
//
// How a linear score passes through the squared clipped activation: two
// hidden units u+ = B + S and u- = B - S with output weights +c and -c give
//   c * (u+^2 - u-^2) = 4 * B * c * S
// exactly while both stay within 0..255. S is a sum of per-feature values,
// which is what the accumulator computes, so each pair of units carries one
// slice of the score. Only the side to move's half of the output weights is
// used; feature rows of "own" pieces carry +value and rows of "their" pieces
// carry -value of the mirrored square, so the same rows give the score from
// either side's point of view and the evaluation is colour-symmetric by
// construction.
//
// The king and the pawns also get a middlegame/endgame blend. With
// u+- = A +- Y the pair gives 4 * c * A * Y, and when A falls as material
// comes off (A = A0 + g * (24 - phase), phase counted by the minor and major
// pieces of both sides) the pair adds Y scaled by how far the game has gone
// toward the ending. The constant part A0 * Y is cancelled in the linear
// tables.
//
// Usage: make_bootstrap_net <output file>
// The result is fully determined by this file: no randomness.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "network.hpp"
#include "nnue/nnue.hpp"

namespace tarvo {
namespace {

// Score unit of the network output: the final score is
// ((sum / QA) + bias) * SCORE_SCALE / (QA * QB), so 10,404 of sum make one
// centipawn.
constexpr int SUM_PER_CP = nnue::QA * (nnue::QA * nnue::QB) / nnue::SCORE_SCALE;
static_assert(SUM_PER_CP == 10404);

// Linear pairs: bias 153 and output weight 17 * v make 4 * 153 * 17 * v =
// 10,404 * v, so one unit of S is exactly v centipawns; S may range over
// -102..102 before a unit leaves 0..255.
constexpr int LINEAR_BIAS = 153;
constexpr int LINEAR_RANGE = 255 - LINEAR_BIAS;
constexpr int linear_output_weight(int v) { return 17 * v; }

// Blended pairs: A runs from TAPER_BASE (all pieces on) to
// TAPER_BASE + 24 * TAPER_STEP (bare kings and pawns).
constexpr int TAPER_BASE = 40;
constexpr int TAPER_STEP = 8;
constexpr int FULL_PHASE = 24;

// Phase weight of each piece type: 4 knights, 4 bishops, 4 rooks, 2 queens = 24.
constexpr int PHASE[6] = {0, 1, 1, 2, 4, 0};

int file_of_sq(int sq) { return sq & 7; }
int rank_of_sq(int sq) { return sq >> 3; }
// Distance from the nearer edge, 0..3.
int centre_file(int sq) { return std::min(file_of_sq(sq), 7 - file_of_sq(sq)); }
int centre_rank(int sq) { return std::min(rank_of_sq(sq), 7 - rank_of_sq(sq)); }

// ---------------------------------------------------------------------------
// The classical evaluation, in centipawns, for a piece of the side whose
// point of view is taken, standing on sq as seen from that side (rank 0 is
// its own back rank).

constexpr int MATERIAL[6] = {100, 320, 330, 500, 900, 0};

int knight_square(int sq) {
  int outpost = rank_of_sq(sq) == 4 || rank_of_sq(sq) == 5 ? 5 : 0;
  return 8 * (centre_file(sq) + centre_rank(sq)) - 30 + outpost;
}

int bishop_square(int sq) {
  int f = file_of_sq(sq), r = rank_of_sq(sq);
  int long_diagonal = f == r || f == 7 - r ? 5 : 0;
  int undeveloped = r == 0 ? 5 : 0;
  return 4 * (centre_file(sq) + centre_rank(sq)) - 10 + long_diagonal - undeveloped;
}

int rook_square(int sq) {
  int f = file_of_sq(sq), r = rank_of_sq(sq);
  int seventh = r == 6 ? 20 : 0;
  int central = (f >= 2 && f <= 5 ? 4 : 0) + (f == 3 || f == 4 ? 4 : 0);
  return seventh + central;
}

int queen_square(int sq) { return 2 * (centre_file(sq) + centre_rank(sq)) - 6; }

// Middlegame king: tucked away behind its pawns, not in the centre.
int king_middlegame(int sq) {
  static constexpr int BACK_RANK[8] = {20, 30, 10, 0, 0, 10, 30, 20};
  static constexpr int SECOND_RANK[8] = {10, 10, -5, -15, -15, -5, 10, 10};
  int f = file_of_sq(sq), r = rank_of_sq(sq);
  if (r == 0)
    return BACK_RANK[f];
  if (r == 1)
    return SECOND_RANK[f];
  return -25 - 10 * (r - 2) - (centre_file(sq) >= 2 ? 10 : 0);
}

// Endgame king: to the centre.
int king_endgame(int sq) { return 8 * (centre_file(sq) + centre_rank(sq)) - 30; }

int pawn_middlegame(int sq) {
  static constexpr int ADVANCE[8] = {0, 0, 4, 8, 16, 28, 48, 0};
  int f = file_of_sq(sq), r = rank_of_sq(sq);
  bool centre = f == 3 || f == 4;
  int v = ADVANCE[r];
  if (centre)
    v += r == 1 ? -10 : r == 2 ? 4 : r == 3 ? 14 : r == 4 ? 10 : 0;
  if ((f == 2 || f == 5) && r == 3)
    v += 4;
  // Pawns that stay at home on the wings shelter a castled king.
  if (!centre && r == 1)
    v += 4;
  return v;
}

int pawn_endgame(int sq) {
  static constexpr int ADVANCE[8] = {0, 0, 6, 14, 28, 50, 85, 0};
  return ADVANCE[rank_of_sq(sq)];
}

// ---------------------------------------------------------------------------

struct Builder {
  std::unique_ptr<Network> net = std::make_unique<Network>();
  std::size_t next_unit = 0;

  // One pair of units: bias, output weight +c / -c, and for each feature row
  // a common part `base` and an opposite part `y`.
  void add_pair(int bias, int c, const std::function<int(int piece, int sq)>& base,
                const std::function<int(int piece, int sq)>& y) {
    if (next_unit + 2 > net->hidden()) {
      std::fprintf(stderr, "out of hidden units\n");
      std::exit(1);
    }
    std::size_t plus = next_unit, minus = next_unit + 1;
    next_unit += 2;
    net->feature_biases[plus] = std::int16_t(bias);
    net->feature_biases[minus] = std::int16_t(bias);
    net->output_weights[plus] = std::int16_t(c);
    net->output_weights[minus] = std::int16_t(-c);
    // White's view of each piece on each square; Black's view of the
    // colour-swapped piece on the mirrored square is the same row.
    for (int piece = 0; piece < 12; ++piece)
      for (int sq = 0; sq < 64; ++sq) {
        std::size_t row = feature_index(White, Piece(piece), Square(sq)) * net->hidden();
        net->feature_weights[row + plus] = std::int16_t(base(piece, sq) + y(piece, sq));
        net->feature_weights[row + minus] = std::int16_t(base(piece, sq) - y(piece, sq));
      }
  }

  // S from the point of view of the perspective: +value for own pieces,
  // -value of the mirrored square for the opponent's.
  static std::function<int(int, int)> own_minus_theirs(std::function<int(int type, int sq)> value) {
    return [value](int piece, int sq) { return piece < 6 ? value(piece, sq) : -value(piece - 6, sq ^ 56); };
  }

  // A slice of the score worth v centipawns per unit of `units`.
  void linear(int v, std::function<int(int type, int sq)> units) {
    add_pair(
        LINEAR_BIAS, linear_output_weight(v), [](int, int) { return 0; }, own_minus_theirs(units));
  }

  // A slice that fades in as pieces come off: worth about q centipawns per
  // unit of `units` times (24 - phase) / 24. Returns the centipawns that the
  // constant part adds per unit at every phase, for the caller to cancel.
  double blended(int q, std::function<int(int type, int sq)> units) {
    int c = int(std::lround(double(SUM_PER_CP) * q / (4.0 * TAPER_STEP * FULL_PHASE)));
    auto phase = [](int piece, int) { return -TAPER_STEP * PHASE[piece % 6]; };
    add_pair(TAPER_BASE + TAPER_STEP * FULL_PHASE, c, phase, own_minus_theirs(units));
    return 4.0 * c * TAPER_BASE / SUM_PER_CP;
  }
};

int round_div(double x, int d) { return int(std::lround(x / d)); }

std::unique_ptr<Network> build() {
  Builder b;

  // Blended parts first: the linear tables must cancel their constant part.
  // King: middlegame table, moving to the endgame table as pieces come off.
  constexpr int KING_BLEND_UNIT = 6;
  auto king_blend = [](int sq) { return round_div(king_endgame(sq) - king_middlegame(sq), KING_BLEND_UNIT); };
  double king_constant = b.blended(KING_BLEND_UNIT, [&](int type, int sq) { return type == 5 ? king_blend(sq) : 0; });

  // Pawns: advancement counts for more in the ending. Two files per pair.
  constexpr int PAWN_BLEND_UNIT = 3;
  auto pawn_blend = [](int sq) { return round_div(pawn_endgame(sq) - pawn_middlegame(sq), PAWN_BLEND_UNIT); };
  double pawn_constant = 0;  // the same for every pawn pair
  for (int files = 0; files < 4; ++files)
    pawn_constant = b.blended(PAWN_BLEND_UNIT, [=](int type, int sq) {
      return type == 0 && file_of_sq(sq) / 2 == files ? pawn_blend(sq) : 0;
    });

  // Material, each piece type spread over enough pairs that an imbalance of
  // several pieces of one kind stays in range. 5 centipawns per unit.
  constexpr int MATERIAL_UNIT = 5;
  constexpr int MATERIAL_PAIRS[6] = {2, 4, 4, 5, 10, 0};
  for (int type = 0; type < 5; ++type) {
    int total = MATERIAL[type] / MATERIAL_UNIT;
    int pairs = MATERIAL_PAIRS[type];
    for (int k = 0; k < pairs; ++k) {
      int share = total / pairs + (k < total % pairs ? 1 : 0);
      b.linear(MATERIAL_UNIT, [=](int t, int) { return t == type ? share : 0; });
    }
  }

  // Piece-square tables.
  for (int file = 0; file < 8; ++file)
    b.linear(1, [=](int type, int sq) {
      if (type != 0 || file_of_sq(sq) != file || rank_of_sq(sq) == 0 || rank_of_sq(sq) == 7)
        return 0;
      return int(std::lround(pawn_middlegame(sq) - pawn_constant * pawn_blend(sq)));
    });
  b.linear(2, [](int type, int sq) { return type == 1 ? round_div(knight_square(sq), 2) : 0; });
  b.linear(2, [](int type, int sq) { return type == 2 ? round_div(bishop_square(sq), 2) : 0; });
  b.linear(2, [](int type, int sq) { return type == 3 ? round_div(rook_square(sq), 2) : 0; });
  b.linear(1, [](int type, int sq) { return type == 4 ? queen_square(sq) : 0; });
  b.linear(2, [&](int type, int sq) {
    return type == 5 ? round_div(king_middlegame(sq) - king_constant * king_blend(sq), 2) : 0;
  });

  // No output bias: the start position, symmetric, scores exactly 0.
  b.net->output_bias = 0;
  std::fprintf(stderr, "%zu of %zu hidden units used\n", b.next_unit, b.net->hidden());
  return std::move(b.net);
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  using namespace tarvo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  std::unique_ptr<Network> net = build();
  // The trainer's writer: the image the engine reads, refused if its
  // arithmetic could overflow.
  std::vector<std::string> refused;
  try {
    refused = train::write_image(argv[1], *net);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!refused.empty()) {
    for (const std::string& why : refused)
      std::fprintf(stderr, "refused: %s\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %zu bytes to %s\n", image_bytes(net->hidden()), argv[1]);
  return 0;
}
