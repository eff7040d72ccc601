#pragma once
// Playing below full strength (UCI_LimitStrength with UCI_Elo, and Skill
// Level): a weaker player sees less and misjudges more, so a limited search
// gets a node budget and then plays one of its best few lines, chosen at
// random with an error that grows as the level falls. Both shrink smoothly
// with the level; tools/calibrate_strength.sh measures the Elo they give
// (docs/uci.md has the table).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "root.hpp"
#include "timeman.hpp"

namespace tarvo {

struct SearchOutput;

// The UCI_Elo range, on the scale of the engine it is calibrated against.
// The highest is about the full search's strength at 10+0.1 on that scale.
constexpr std::uint64_t MIN_ELO = 1350;
constexpr std::uint64_t MAX_ELO = 2300;
// Skill Level 0 plays at MIN_ELO, each level up 1/20 of the range more;
// MAX_SKILL_LEVEL is full strength.
constexpr std::uint64_t MAX_SKILL_LEVEL = 20;

// The budget at MIN_ELO and at MAX_ELO. Strength grows with the logarithm
// of the nodes searched, so in between the logarithm of the budget moves
// from one end to the other, as the level's share of the range raised to
// STRENGTH_NODES_CURVE: a little faster in the lower levels, where each
// doubling is worth less against an error that is still large.
constexpr std::uint64_t STRENGTH_NODES_AT_MIN = 1000;
constexpr std::uint64_t STRENGTH_NODES_AT_MAX = 155'000;
constexpr double STRENGTH_NODES_CURVE = 0.9;
// The search may finish a depth begun within the budget up to this many
// times the budget; then it stops wherever it is.
constexpr std::uint64_t STRENGTH_HARD_NODES_FACTOR = 2;
// The error, in centipawns, at MIN_ELO; it falls with the square of the
// distance to MAX_ELO, to 0 there: the upper levels err little.
constexpr double STRENGTH_SPREAD_AT_MIN = 60.0;
// Lines searched to choose among: the best few moves, as a player weighs them.
constexpr std::size_t STRENGTH_LINES = 4;

// The Elo to play at: the lower of UCI_Elo (when limit_strength is on) and
// the Elo of the skill level (when below the top); none for full strength.
std::optional<std::uint64_t> playing_elo(bool limit_strength, std::uint64_t elo, std::uint64_t skill_level);

// What a search at a limited strength does.
struct StrengthPlan {
  std::uint64_t nodes;  // no new depth once the search has this many
  double spread;        // centipawns: how far a line's score may trail and still be played
  std::size_t lines;    // lines searched to choose among (1: the best is played)
};
StrengthPlan strength_plan(std::uint64_t elo);

// Which of the lines, scored best first, to play: line k with weight
// exp(-(best - score_k) / spread), picked by `uniform` in [0, 1). A spread
// of 0 plays the best.
std::size_t choose_line(std::span<const std::int32_t> scores, double spread, double uniform);

// Readies a search for `plan`: the node budget joins the limits of the go
// line (the smaller wins), the root searches plan.lines lines or the MultiPV
// asked for, whichever is more, and `output` is wrapped so that only the
// lines asked for are shown and the answer plays the line chosen with `seed`.
// A line chosen that was not shown is written after the others.
void limit_strength(const StrengthPlan& plan, std::uint64_t seed, SearchLimits& limits, RootMoves& root,
                    SearchOutput& output);

// A seed that differs from one call to the next: the clock's ticks.
std::uint64_t clock_seed();

}  // namespace tarvo
