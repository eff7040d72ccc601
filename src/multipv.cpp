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

MoveData multipv_deepening(Board& position, Thread& thread, const TimeManager& time, std::uint64_t max_depth,
                           const Reporter& report) {
  RootMoves& root = thread.root;
  std::size_t playable = 0;
  for (Move m : gen_legal(position))
    playable += root.allows(m);
  const std::size_t count = std::min(root.lines, playable);
  // Allocated once per search, never inside it.
  std::vector<Line> lines(count), found(count);

  IterDeepData id(time.start.load(std::memory_order_relaxed));
  const Instant start = id.start_time;
  const bool armed = thread.limits_armed;
  thread.limits_armed = false;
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
        aspiration_accept(id, lines[k].score);
      }
      const std::int32_t score = aspiration_window(position, thread, id);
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
    lines = found;
    completed = depth;
    thread.limits_armed = armed;
    if (report)
      for (std::size_t k = 0; k < count; ++k) {
        SearchReport r =
            make_report(thread, depth, lines[k].score, Exact, {lines[k].pv.data(), lines[k].length}, start);
        r.multipv = k + 1;
        report(r);
      }
    if (root.mate_found(lines[0].score) || depth >= max_depth || !time.may_start_iteration(1.0))
      break;
  }
  thread.limits_armed = armed;
  root.clear_shown();

  if (completed == 0 || count == 0)
    return MoveData{NULL_MOVE, thread.nodes, 0, {}};
  const Line& best = lines[0];
  return MoveData{best.pv[0], thread.nodes, best.score, moves_text({best.pv.data(), best.length}),
                  best.length > 1 ? best.pv[1] : NULL_MOVE};
}
