#pragma once
// Search scores: the mate scale and the markers that the search and the
// table share.

#include <cstdint>

namespace tarvo {

// Mate value and the widest window bound. A side mated at ply p scores -MATE + p.
constexpr std::int32_t MATE = 1000000000;
// Scores at least this far from zero are mate scores (a mate within the
// deepest ply, with room to spare).
constexpr std::int32_t MATE_BOUND = MATE - 1000;
// Non-mate scores the table can hold; evaluations never come near it.
constexpr std::int32_t TT_SCORE_LIMIT = 30000;
// Static evaluation of a node in check, which has none.
constexpr std::int32_t NO_EVAL = -MATE - 1;

constexpr bool is_mate_score(std::int32_t score) { return score >= MATE_BOUND || score <= -MATE_BOUND; }

// Tablebase results, in a band just below the mate scores: a win proved by
// the tables at ply p scores TB_WIN - p, a loss the mirror.
constexpr std::int32_t TB_WIN = MATE_BOUND - 1000;
// Scores at least this far from zero are proved results, by mate or by the
// tables; the search treats both alike.
constexpr std::int32_t DECISIVE_BOUND = TB_WIN - 1000;
// A tablebase win is shown to the user as this many centipawns less its
// distance: far beyond any evaluation, never as a mate.
constexpr std::int32_t TB_WIN_CP = 20000;

constexpr bool is_decisive(std::int32_t score) { return score >= DECISIVE_BOUND || score <= -DECISIVE_BOUND; }
constexpr bool is_tablebase_score(std::int32_t score) { return is_decisive(score) && !is_mate_score(score); }

}  // namespace tarvo
