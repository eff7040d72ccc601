#include "wdl.hpp"

#include <algorithm>
#include <cmath>

#include "bits.hpp"
#include "score.hpp"

namespace tarvo {

namespace {

// The fit of tools/fit_wdl.py (docs/wdl.md): win = 1 / (1 + exp(-(s - a) / b)),
// loss the same for -s, with a and b linear in the material.
// a = SHIFT_BASE + SHIFT_SLOPE * x and b = SPREAD_BASE + SPREAD_SLOPE * x.
constexpr double SHIFT_BASE = 374.439, SHIFT_SLOPE = -217.785;
constexpr double SPREAD_BASE = 146.872, SPREAD_SLOPE = -28.147;
constexpr int MATERIAL_MIN = 17, MATERIAL_MAX = 78, MATERIAL_SCALE = 58;

double logistic(double v) { return 1.0 / (1.0 + std::exp(-v)); }

}  // namespace

int wdl_material(const Board& b) {
  int m = 0;
  for (Colour c : {White, Black})
    m += int(count(b.pieces(c, Pawn)) + 3 * count(b.pieces(c, Knight)) + 3 * count(b.pieces(c, Bishop)) +
             5 * count(b.pieces(c, Rook)) + 9 * count(b.pieces(c, Queen)));
  return m;
}

Wdl wdl_of(std::int32_t score, int material) {
  if (score >= MATE_BOUND)
    return {1000, 0, 0};
  if (score <= -MATE_BOUND)
    return {0, 0, 1000};
  const double x = double(std::clamp(material, MATERIAL_MIN, MATERIAL_MAX)) / MATERIAL_SCALE;
  const double a = SHIFT_BASE + SHIFT_SLOPE * x, b = SPREAD_BASE + SPREAD_SLOPE * x;
  const double s = double(score);
  const auto win = unsigned(std::lround(1000.0 * logistic((s - a) / b)));
  const auto loss = unsigned(std::lround(1000.0 * logistic((-s - a) / b)));
  // Rounding may take the two past 1000 when the draw is near nothing.
  const unsigned capped_loss = std::min(loss, 1000 - win);
  return {win, 1000 - win - capped_loss, capped_loss};
}

}  // namespace tarvo
