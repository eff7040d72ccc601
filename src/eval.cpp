#include "eval.hpp"

#include <algorithm>

namespace tarvo {

// Bishop and knight count as insufficient on purpose: that mate is long and
// rarely forced in practice, so the evaluation does not promise a win.
bool side_has_sufficient_material(const Board& b, Colour side) {
  if (b.pieces(side, Pawn) | b.pieces(side, Rook) | b.pieces(side, Queen))
    return true;
  return count(b.pieces(side, Bishop)) >= 2 || count(b.pieces(side, Knight)) >= 3;
}

std::int32_t evaluate(const Board& b, const Accumulator& acc) {
  Colour us = b.side_to_move;
  std::int32_t e = acc.evaluate(us);
  // A side that cannot mate is never shown as winning.
  if (!side_has_sufficient_material(b, us))
    return std::min(e, 0);
  if (!side_has_sufficient_material(b, opponent(us)))
    return std::max(e, 0);
  return e;
}

std::int32_t evaluate(const Board& b) { return evaluate(b, Accumulator::from_board(b)); }

}  // namespace tarvo
