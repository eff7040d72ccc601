#pragma once
// The search's tunable constants, in one table. In the normal build each is
// a compile-time constant. A tuning build (make EXE=... TUNE=1, or CMake
// with -DTARVO_TUNE=ON) turns them into variables that UCI spin options of
// the same name set, and the "spsa" command prints them in the form
// OpenBench's SPSA page takes (docs/openbench.md).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// X(name, default, min, max, c_end): c_end is SPSA's final perturbation,
// about a twentieth of the range. Scores in centipawns, depths in plies.
//   QS_FUTILITY_MARGIN      quiescence: a capture whose victim cannot lift the
//                           stand-pat score to within this of alpha is skipped
//   RFP_, RAZOR_, NULL_MOVE_ pre-move pruning of non-PV nodes (null move
//                           reduction: base + depth / divisor + surplus / divisor)
//   IIR_MIN_DEPTH           one ply less without a table move from this depth
//   FUTILITY_, HISTORY_PRUNE_, SEE_ move-loop pruning (SEE_QUIET_MARGIN times
//                           the reduced depth squared, SEE_TACTICAL_MARGIN times depth)
//   SINGULAR_               the singular-extension test
//   LMR_HISTORY_DIVISOR     history points worth one ply of reduction
//   HISTORY_BONUS_          bonus min(scale * depth - offset, max)
//   ASPIRATION_MARGIN       half-width of the first aspiration window, used
//                           from MIN_DEPTH; a fail high searches again up to
//                           FAIL_HIGH_CUT plies shallower
//   TM_*                    soft time scale, in hundredths: stability
//                           (MAX - STEP * depths the best move stood, at least
//                           MIN), times a score drop's (1 + drop / DIVISOR, at
//                           most DROP_MAX), times (SHARE_BASE - the best move's
//                           share of the nodes) * SHARE_SCALE
//   LMR_*_BASE, _DIVISOR    late-move reductions base + ln(depth) ln(move) / divisor,
//                           both in hundredths
//   LMP_BASE                quiet moves searched: (base + depth^2) / (2 - improving)
//   SINGULAR_MARGIN         singular beta: table score - margin * depth
//   DOUBLE_EXTENSION_       two plies for a move that much more singular, at
//                           most LIMIT times in a line
//   PROBCUT_                captures that beat beta + margin in a search
//                           reduced by REDUCTION cut the node
//   CORRECTION_*_WEIGHT     weight (of 128) of the pawn and piece corrections
//   FIFTY_MOVE_SCALE        the evaluation shrinks by clock / scale
#define TARVO_TUNABLES(X)                        \
  X(QS_FUTILITY_MARGIN, 253, 0, 400, 20)         \
  X(RFP_MAX_DEPTH, 8, 2, 14, 1)                  \
  X(RFP_MARGIN, 66, 20, 200, 8)                  \
  X(RAZOR_MAX_DEPTH, 3, 1, 8, 1)                 \
  X(RAZOR_BASE, 227, 0, 600, 30)                 \
  X(RAZOR_MARGIN, 274, 50, 600, 25)              \
  X(NULL_MOVE_MIN_DEPTH, 3, 1, 8, 1)             \
  X(NULL_MOVE_DEPTH_MARGIN, 28, 0, 60, 3)        \
  X(NULL_MOVE_BASE_MARGIN, 153, 0, 400, 20)      \
  X(NULL_MOVE_BASE_REDUCTION, 4, 1, 8, 1)        \
  X(NULL_MOVE_DEPTH_DIVISOR, 4, 1, 10, 1)        \
  X(NULL_MOVE_EVAL_DIVISOR, 205, 50, 500, 20)    \
  X(IIR_MIN_DEPTH, 4, 2, 10, 1)                  \
  X(FUTILITY_MAX_DEPTH, 8, 2, 14, 1)             \
  X(FUTILITY_BASE, 124, 0, 300, 15)              \
  X(FUTILITY_MARGIN, 141, 20, 300, 12)           \
  X(HISTORY_PRUNE_MAX_DEPTH, 3, 1, 8, 1)         \
  X(HISTORY_PRUNE_MARGIN, 1598, 500, 6000, 250)  \
  X(SEE_QUIET_MARGIN, 21, 5, 80, 4)              \
  X(SEE_TACTICAL_MARGIN, 97, 20, 200, 9)         \
  X(SINGULAR_MIN_DEPTH, 8, 4, 14, 1)             \
  X(SINGULAR_TT_DEPTH_SLACK, 3, 1, 6, 1)         \
  X(LMR_HISTORY_DIVISOR, 7871, 2048, 16384, 700) \
  X(HISTORY_BONUS_SCALE, 381, 100, 600, 25)      \
  X(HISTORY_BONUS_OFFSET, 265, 0, 600, 30)       \
  X(HISTORY_BONUS_MAX, 2638, 500, 3000, 125)     \
  X(ASPIRATION_MARGIN, 16, 10, 120, 4)           \
  X(ASPIRATION_MIN_DEPTH, 4, 1, 8, 1)            \
  X(ASPIRATION_FAIL_HIGH_CUT, 3, 0, 6, 1)        \
  X(LMR_NOISY_BASE, 47, -50, 150, 10)            \
  X(LMR_NOISY_DIVISOR, 281, 150, 600, 22)        \
  X(LMR_QUIET_BASE, 85, -25, 200, 12)            \
  X(LMR_QUIET_DIVISOR, 246, 100, 500, 20)        \
  X(LMP_BASE, 3, 0, 10, 1)                       \
  X(SINGULAR_MARGIN, 2, 1, 6, 1)                 \
  X(DOUBLE_EXTENSION_MARGIN, 23, 0, 80, 5)       \
  X(DOUBLE_EXTENSION_LIMIT, 6, 0, 16, 1)         \
  X(PROBCUT_MIN_DEPTH, 5, 3, 10, 1)              \
  X(PROBCUT_MARGIN, 248, 60, 400, 20)            \
  X(PROBCUT_REDUCTION, 4, 2, 6, 1)               \
  X(CORRECTION_PAWN_WEIGHT, 116, 0, 256, 12)     \
  X(CORRECTION_PIECE_WEIGHT, 76, 0, 256, 12)     \
  X(FIFTY_MOVE_SCALE, 200, 120, 400, 20)         \
  X(TM_STABILITY_MAX, 140, 100, 200, 8)          \
  X(TM_STABILITY_STEP, 10, 0, 30, 2)             \
  X(TM_STABILITY_MIN, 60, 30, 100, 5)            \
  X(TM_DROP_DIVISOR, 100, 30, 300, 15)           \
  X(TM_DROP_MAX, 160, 100, 250, 10)              \
  X(TM_NODE_SHARE_BASE, 150, 100, 250, 8)        \
  X(TM_NODE_SHARE_SCALE, 135, 50, 250, 10)

// Every default lies within its bounds, and SPSA's final perturbation is a
// positive step that fits in the range: checked when the table is compiled.
#define TARVO_CHECK_TUNABLE(name, value, min, max, c_end)                                    \
  static_assert((min) <= (value) && (value) <= (max), #name ": default outside its bounds"); \
  static_assert(0 < (c_end) && (c_end) <= (max) - (min), #name ": c_end is no step within the range");
TARVO_TUNABLES(TARVO_CHECK_TUNABLE)
#undef TARVO_CHECK_TUNABLE

namespace tune {

#ifdef TARVO_TUNE
constexpr bool TUNING_BUILD = true;
#define TARVO_DECLARE_TUNABLE(name, value, min, max, c_end) inline int name = value;
#else
constexpr bool TUNING_BUILD = false;
#define TARVO_DECLARE_TUNABLE(name, value, min, max, c_end) constexpr int name = value;
#endif
TARVO_TUNABLES(TARVO_DECLARE_TUNABLE)
#undef TARVO_DECLARE_TUNABLE

}  // namespace tune

// Depths and move numbers the reduction table tells apart; larger ones
// read its last row and column.
constexpr int LMR_TABLE_SIZE = 32;

// Late-move reductions by kind (0 tactical, 1 quiet), depth and move number,
// derived from the LMR_ tunables.
struct LMRTable {
  std::array<std::array<std::array<std::int32_t, LMR_TABLE_SIZE>, LMR_TABLE_SIZE>, 2> reduction_table;

  static LMRTable make_default();
};
// The table every search reads; rebuilt when a tuning build changes its constants.
extern LMRTable LMR_TABLE;
void refresh_lmr_table();

// SPSA's final learning rate for every parameter, as OpenBench suggests.
constexpr double SPSA_R_END = 0.002;

// One tunable as the tuning build exposes it.
struct TunableSpec {
  std::string_view name;
  int default_value, min, max, c_end;
  int* value;  // null in the normal build
};

// Every tunable; empty in the normal build, which exposes none.
std::span<const TunableSpec> tunable_table();
// Sets a tunable by name to `value` clamped to its bounds, and refreshes
// what is derived from the tunables; false when no tunable has that name.
bool set_tunable(std::string_view name, std::int64_t value);
// The SPSA input lines, "NAME, int, value, min, max, c_end, r_end", with
// each parameter's current value, one per element.
std::vector<std::string> spsa_inputs();

}  // namespace tarvo
