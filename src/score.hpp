#pragma once
// Search scores: the mate scale and the markers that the search and the
// table share.

#include <cstdint>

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
