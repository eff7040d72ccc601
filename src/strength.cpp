/*
 * Turns strength settings into a weaker search: a rating becomes a node budget and an error size,
 * which limit_strength applies before the search starts. It wraps both output callbacks around one
 * shared list of lines. The report wrapper refills that list at each depth, and the answer wrapper
 * reads it at the end, so choose_line can replace the best move.
 */
#include "strength.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine.hpp"
#include "util/random.hpp"

namespace tarvo {

std::optional<std::uint64_t> playing_elo(bool limit_strength, std::uint64_t elo, std::uint64_t skill_level) {
  std::optional<std::uint64_t> playing;
  if (limit_strength)
    playing = std::clamp(elo, MIN_ELO, MAX_ELO);
  if (skill_level < MAX_SKILL_LEVEL) {
    // Multiplying before dividing keeps the integer fraction: level 7 gives 1350 + 6650 / 20 =
    // 1682, where 7 / 20 first would give 0.
    const std::uint64_t skill_elo = MIN_ELO + skill_level * (MAX_ELO - MIN_ELO) / MAX_SKILL_LEVEL;
    playing = std::min(playing.value_or(MAX_ELO), skill_elo);
  }
  return playing;
}

StrengthPlan strength_plan(std::uint64_t elo) {
  const double x = double(std::clamp(elo, MIN_ELO, MAX_ELO) - MIN_ELO) / double(MAX_ELO - MIN_ELO);
  const double low = std::log(double(STRENGTH_NODES_AT_MIN));
  const double high = std::log(double(STRENGTH_NODES_AT_MAX));
  // At Elo 1825 x is 0.5, so the spread is 60 * 0.25 = 15 and the budget about 14,900 nodes.
  const double spread = STRENGTH_SPREAD_AT_MIN * (1.0 - x) * (1.0 - x);
  const double nodes = std::exp(low + (high - low) * std::pow(x, STRENGTH_NODES_CURVE));
  return {std::uint64_t(std::llround(nodes)), spread, spread > 0 ? STRENGTH_LINES : 1};
}

std::size_t choose_line(std::span<const std::int32_t> scores, double spread, double uniform) {
  if (scores.size() < 2 || spread <= 0)
    return 0;
  // Mate scores trail by millions: their weight is simply 0.
  const auto weight = [&](std::int32_t s) { return std::exp(-double(std::int64_t(scores[0]) - s) / spread); };
  double total = 0;
  for (const std::int32_t s : scores)
    total += weight(s);
  double pick = uniform * total;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    pick -= weight(scores[k]);
    if (pick < 0)
      return k;
  }
  // Rounding can leave pick at or just above 0 after the last weight; the best line is then the
  // answer.
  return 0;
}

namespace {

// A line of the deepest depth reported, with its own copy of the moves.
struct SeenLine {
  SearchReport report;
  std::vector<Move> pv;
};

}  // namespace

void limit_strength(const StrengthPlan& plan, std::uint64_t seed, SearchLimits& limits, RootMoves& root,
                    SearchOutput& output) {
  limits.soft_nodes = std::min(limits.soft_nodes, plan.nodes);
  limits.nodes = std::min(limits.nodes, plan.nodes * STRENGTH_HARD_NODES_FACTOR);
  if (plan.lines < 2)
    return;
  // Read before root.lines is raised, because both wrappers need the number of lines asked for.
  const std::size_t shown = root.lines;
  root.lines = std::max(root.lines, plan.lines);
  // Both run on the search thread, one after the other.
  const auto seen = std::make_shared<std::vector<SeenLine>>();
  const Reporter report = output.report;
  output.report = [seen, shown, report](const SearchReport& r) {
    if (r.multipv <= 1)
      seen->clear();
    seen->push_back({r, {r.pv.begin(), r.pv.end()}});
    if (r.multipv <= shown && report) {
      SearchReport out = r;
      out.multipv = shown == 1 ? 0 : r.multipv;
      report(out);
    }
  };
  const auto answer = output.answer;
  output.answer = [seen, shown, report, answer, plan, seed](const SearchResult& result) {
    // The lines are those of the result's depth when the best heads them.
    if (seen->empty() || result.m.is_null() || seen->front().pv.empty() || seen->front().pv[0] != result.m)
      return answer(result);
    std::vector<std::int32_t> scores;
    for (std::size_t k = 0; k < std::min(plan.lines, seen->size()); ++k)
      scores.push_back((*seen)[k].report.score);
    SplitMix64 rng(seed);
    const std::size_t k = choose_line(scores, plan.spread, rng.uniform());
    if (k == 0)
      return answer(result);
    const SeenLine& line = (*seen)[k];
    if (k >= shown && report) {
      SearchReport r = line.report;
      r.pv = line.pv;
      r.multipv = shown == 1 ? 0 : k + 1;
      report(r);
    }
    SearchResult played = result;
    played.m = line.pv[0];
    played.score = line.report.score;
    played.ponder = line.pv.size() > 1 ? line.pv[1] : NULL_MOVE;
    // The result's line begins with the best move, which is no longer the one played.
    played.pv.clear();
    return answer(played);
  };
}

std::uint64_t clock_seed() { return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()); }

}  // namespace tarvo
