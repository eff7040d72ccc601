#include "datagen/backtrack.hpp"

#include <algorithm>
#include <cmath>

#include "movegen.hpp"

namespace tarvo {

float wdl(std::int32_t x) { return 1.0f / (1.0f + std::exp(-float(x) * 2.55f / 400.0f)); }

bool should_revisit(std::int32_t v_a, std::int32_t v_b, std::int32_t v_c, Rng& rng) {
  // The move played lost nothing, or the reply gave all of it back.
  if (v_b >= v_a || v_c >= v_a)
    return false;
  // The reply kept the whole loss.
  if (v_c <= v_b)
    return true;
  // The reply gave back part of the loss. wdl rises with its argument, so
  // delta_b >= delta_c here and the node is skipped; the draw stays for a
  // different expected-score curve.
  const float delta_b = wdl(v_a) - wdl(v_b);
  const float delta_c = wdl(v_a) - wdl(v_c);
  if (delta_b >= delta_c)
    return false;
  const float r = std::generate_canonical<float, 24>(rng) * delta_b;
  return r < delta_c;
}

void backtrack_positions(std::vector<Node>& p, const BacktrackSearches& searches, Rng& rng) {
  const std::size_t n = p.size();
  for (std::size_t ply = n; ply-- > 0;) {
    if (ply + 1 < n)
      p[ply].result = p[ply + 1].result;
    if (ply + 3 > n)
      continue;
    // All three from the point of view of the side to move at `ply`; later
    // plies are already revised.
    const std::int32_t v_a = p[ply].value;
    const std::int32_t v_b = -p[ply + 1].value;
    const std::int32_t v_c = p[ply + 2].value;
    if (!should_revisit(v_a, v_b, v_c, rng))
      continue;

    Board copy = p[ply].position;
    const MoveList legal = gen_legal(copy);
    if (legal.size() == 1)
      continue;
    searches.choose_second(p[ply]);
    const Move second = p[ply].choice.value_or(NULL_MOVE);
    if (second.is_null())
      continue;
    invariant(legal.contains(second), "second choice is not a legal move");
    play_unchecked(copy, second);
    const std::int32_t s = searches.value(Node::from_position(copy));
    p[ply].value = std::max(v_b, -s);
  }
}

}  // namespace tarvo
