/*
 * Searches the root several times at each depth to find several best lines instead of one. Each
 * search of a depth is set apart from the earlier ones by marking the first moves already found,
 * and a depth counts only once all its lines are finished. The sorted lines are reported, seed the
 * windows of the next depth and supply the final result, so a stop in mid-depth falls back on the
 * last complete set.
 */
#include "multipv.hpp"

#include <algorithm>
#include <vector>

#include "movegen.hpp"

namespace {

struct Line {
  std::int32_t score;
  std::array<Move, PLY_SLOTS> pv;
  std::size_t length;
};

}  // namespace

MoveData multipv_deepening(Board& position, Thread& thread, const Reporter& report) {
  RootMoves& root = thread.root;
  std::size_t playable = 0;
  for (Move m : gen_legal(position))
    playable += root.allows(m);
  // No more lines than there are legal root moves allowed, as each line needs a first move of its
  // own.
  const std::size_t count = std::min(root.lines, playable);
  // Allocated once per search, never inside it.
  std::vector<Line> lines(count), found(count);

  const Limiter& limiter = thread.limiter;
  IterDeepData id(limiter.start_time());
  const Instant start = id.start_time;
  thread.limits_armed = Limiter::may_cut(thread.is_main, 0);
  std::uint8_t completed = 0;
  for (std::uint8_t depth = 1;; ++depth) {
    root.clear_shown();
    bool stopped = false;
    for (std::size_t k = 0; k < count && !stopped; ++k) {
      id.depth = depth;
      if (depth == 1) {
        id.alpha = -MATE;
        id.beta = MATE;
        id.delta = tune::ASPIRATION_MARGIN;
      } else {
        // Line k starts from the score that ranked k-th at the previous depth.
        aspiration_accept(id, lines[k].score);
      }
      const std::int32_t score = aspiration_window(position, thread, id);
      // Checked before anything is stored, because an interrupted search has no reliable score.
      stopped = thread.is_stopped();
      if (stopped)
        break;
      found[k].score = score;
      found[k].pv = id.pv[0];
      found[k].length = std::min(id.pv_length[0], PLY_SLOTS);
      root.show(found[k].pv[0]);
    }
    if (stopped)
      break;
    // The later searches may find a line better than an earlier one.
    std::stable_sort(found.begin(), found.end(), [](const Line& a, const Line& b) { return a.score > b.score; });
    // Reached only with every line finished, so `lines` never mixes two depths. Equal scores keep
    // the order in which they were searched.
    lines = found;
    completed = depth;
    thread.limits_armed = Limiter::may_cut(thread.is_main, completed);
    if (report)
      for (std::size_t k = 0; k < count; ++k) {
        SearchReport r =
            make_report(thread, depth, lines[k].score, Exact, {lines[k].pv.data(), lines[k].length}, start);
        r.multipv = k + 1;
        report(r);
      }
    // The lines' scores are not compared from depth to depth: the soft
    // time limit is not scaled.
    if (root.mate_found(lines[0].score) ||
        !limiter.may_start_iteration({completed, thread.search_nodes()}, thread.is_main))
      break;
  }
  root.clear_shown();

  if (completed == 0 || count == 0)
    return MoveData{NULL_MOVE, thread.nodes, 0, {}};
  const Line& best = lines[0];
  return MoveData{best.pv[0], thread.nodes, best.score, moves_text({best.pv.data(), best.length}),
                  best.length > 1 ? best.pv[1] : NULL_MOVE};
}
