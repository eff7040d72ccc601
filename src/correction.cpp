/*
 * Learns how far the static evaluation misses and turns that into a centipawn correction. Reading
 * and updating pick the same three slots under the side to move: one for all pawns, one for each
 * colour's other pieces. No key is stored, so colliding positions share what they learn.
 */
#include "correction.hpp"

#include <algorithm>

#include "tune.hpp"

namespace tarvo {

namespace {

// A multiply-shift hash of a few bitboards: the tables need a spread of
// slots, not a key that can be undone move by move.
constexpr std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

constexpr std::size_t slot_of(std::uint64_t key) { return std::size_t(key & (CORRECTION_SLOTS - 1)); }

void nudge(std::int16_t& slot, std::int32_t step) {
  constexpr std::int32_t limit = CORRECTION_MAX_CP * CORRECTION_GRAIN;
  // The sum is formed in 32 bits and clamped to ±24576 before narrowing, so it cannot wrap.
  slot = std::int16_t(std::clamp(slot + step, -limit, limit));
}

}  // namespace

static_assert((CORRECTION_SLOTS & (CORRECTION_SLOTS - 1)) == 0);
static_assert(CORRECTION_MAX_CP * CORRECTION_GRAIN <= INT16_MAX);

// The inner mix keeps the colours apart; a plain xor would give swapped pawn sets the same slot.
std::size_t pawn_slot(const Board& b) { return slot_of(mix(b.bitboards[WP] ^ mix(b.bitboards[BP]))); }

std::size_t piece_slot(const Board& b, Colour c) {
  const std::size_t first = c == White ? WN : BN;
  std::uint64_t key = c;
  for (std::size_t p = first; p < first + 5; ++p)
    key = mix(key ^ b.bitboards[p]);
  return slot_of(key);
}

std::int32_t CorrectionHistory::correction(const Board& b) const {
  using namespace tune;
  const Colour us = b.side_to_move;
  const std::int32_t pawn = pawns[us][pawn_slot(b)];
  const std::int32_t rest = pieces[us][White][piece_slot(b, White)] + pieces[us][Black][piece_slot(b, Black)];
  // Weights count in 128ths: a full slot of 24576 at weight 128 gives 96 centipawns.
  return (pawn * CORRECTION_PAWN_WEIGHT + rest * CORRECTION_PIECE_WEIGHT) / (CORRECTION_GRAIN * 128);
}

void CorrectionHistory::update(const Board& b, int depth, std::int32_t error) {
  const Colour us = b.side_to_move;
  const std::int32_t weight = std::min(depth + 1, CORRECTION_MAX_WEIGHT);
  const std::int32_t bounded = std::clamp(error, -CORRECTION_MAX_CP, CORRECTION_MAX_CP);
  // Error 50 at depth 7 has weight 8, giving a step of 400, about 1.6 centipawns.
  const std::int32_t step = bounded * CORRECTION_GRAIN * weight / 256;
  nudge(pawns[us][pawn_slot(b)], step);
  nudge(pieces[us][White][piece_slot(b, White)], step);
  nudge(pieces[us][Black][piece_slot(b, Black)], step);
}

// The arrays have no initialisers, so automatic storage needs this before the first read.
void CorrectionHistory::clear() {
  for (auto& side : pawns)
    side.fill(0);
  for (auto& side : pieces)
    for (auto& colour : side)
      colour.fill(0);
}

}  // namespace tarvo
