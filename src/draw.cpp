#include "draw.hpp"

#include <algorithm>

#include "move.hpp"
#include "movegen.hpp"

namespace tarvo {

namespace {

bool has_legal_move(const Board& position) {
  for (Move m : gen_moves<false>(position))
    if (is_legal(position, m))
      return true;
  return false;
}

}  // namespace

bool is_fifty_move_draw(const Board& position, bool has_legal_move) {
  // Without a legal move and out of check it is stalemate, a draw anyway.
  return position.fifty_move >= FIFTY_MOVE_PLIES && (has_legal_move || position.checkers == 0);
}

bool is_repetition(const Board& position, std::uint64_t root_ply) {
  // Every earlier position except the one just before (which had the other
  // side to move). history[0] is the set-up position, so nothing is compared
  // before the second move.
  // Positions before the last capture or pawn move differ in material or
  // pawns and cannot share the key, so the scan starts at the first position
  // after it: the answer is the same, and long games stay cheap.
  if (position.ply < 2)
    return false;
  const std::size_t n = std::size_t(std::min<std::uint64_t>(position.ply - 1, HISTORY_SIZE));
  const std::size_t first = std::size_t(position.ply - std::min<std::uint64_t>(position.ply, position.fifty_move));
  const std::uint64_t key = position.hash_key;
  int before_root = 0;
  for (std::size_t i = first; i < n; ++i)
    if (position.history[i] == key) {
      if (i >= root_ply || ++before_root == 2)
        return true;
    }
  return false;
}

bool is_insufficient_material(const Board& b) {
  if (b.bitboards[WP] | b.bitboards[BP] | b.bitboards[WR] | b.bitboards[BR] | b.bitboards[WQ] | b.bitboards[BQ])
    return false;
  for (Colour c : {White, Black}) {
    const std::uint64_t bishops = count(b.pieces(c, Bishop)), knights = count(b.pieces(c, Knight));
    if (bishops > 1 || knights > 2 || (bishops && knights))
      return false;
  }
  return true;
}

bool is_drawn(const Board& position, std::uint64_t root_ply) {
  if (position.fifty_move >= FIFTY_MOVE_PLIES &&
      is_fifty_move_draw(position, position.checkers == 0 || has_legal_move(position)))
    return true;
  return is_repetition(position, root_ply) || is_insufficient_material(position);
}

}  // namespace tarvo
