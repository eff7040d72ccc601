#pragma once
// The tree search: quiescence search, draw rules, the null move, the
// principal variation search and iterative deepening with aspiration windows.

#include <array>
#include <cstdint>
#include <string>

#include "board.hpp"
#include "move.hpp"
#include "score.hpp"
#include "thread.hpp"
#include "timeman.hpp"

// Stand-pat search of captures (of every evasion when in check, where a
// position without one is mated). Board and s.ply come back unchanged.
std::int32_t qsearch(Thread& s, Board& position, std::int32_t alpha, std::int32_t beta);
// Fifty-move rule (counter exactly 100), repetition, insufficient material.
bool is_drawn(const Board& position);
bool is_insufficient_material(const Board& b);

// Result of one search thread.
struct MoveData {
  Move m;                // best move; the null move when none was found
  std::uint64_t nodes;   // nodes searched by that thread
  std::int32_t eval;     // score of the last completed depth
  std::string pv;        // the root line, moves_text of its moves
  Move ponder = NULL_MOVE;  // the reply the line expects; null when the line has none
};

// Principal variation search, fail-soft. The caller sets s.ply to the ply of
// the position (0 at the root); board and ply come back unchanged.
std::int32_t negamax(Thread& s, Board& position, int depth, std::int32_t alpha, std::int32_t beta, bool cutnode);

// State of iterative deepening: the window and the saved line.
struct IterDeepData {
  std::int32_t eval;
  std::array<std::array<Move, PLY_SLOTS>, PLY_SLOTS> pv;
  std::array<std::size_t, PLY_SLOTS> pv_length;
  std::int32_t delta;
  std::int32_t alpha;
  std::int32_t beta;
  std::uint8_t depth;
  bool show_thinking;
  Instant start_time;
  // What is known of the saved line: the depth it comes from, its score and
  // whether that is exact or a lower bound (a fail high, or a depth
  // interrupted after a root move raised alpha).
  std::uint8_t line_depth;
  std::int32_t line_score;
  EntryFlag line_bound;
  Move shown;  // first move of the last line printed; null before any

  IterDeepData(Instant start, bool show);
};

constexpr std::int32_t ASPIRATION_MARGIN = 40;

// Window updates of one aspiration step, all bounds kept within +-MATE.
// After an exact score: +-ASPIRATION_MARGIN around it.
void aspiration_accept(IterDeepData& id, std::int32_t eval);
// After a fail low: alpha drops by the margin, beta moves to the middle.
void aspiration_fail_low(IterDeepData& id);
// After a fail high: beta rises by the margin.
void aspiration_fail_high(IterDeepData& id);

// Searches depths 1, 2, ... up to max_depth (at most MAX_DEPTH) until the
// time manager allows no further depth or the stop flag is raised. Depth 1
// always completes. A root without a legal move (other than an excluded one)
// returns at once with the null move. `main` prints the progress and scales
// the time by the stability of the best move.
MoveData iterative_deepening(Board& position, Thread& s, const TimeManager& time, std::uint64_t max_depth,
                             bool main);
// One depth with its re-searches; the accepted score, or 0 when stopped.
std::int32_t aspiration_window(Board& position, Thread& s, IterDeepData& id);
// Clears the per-search line and counters; keeps the history tables, the
// LMR table, the limits, the table and the stop flag.
void reset_thread(Thread& s);

// "cp S", or "mate N" for a mate score: N moves (not plies) to the mate,
// negative when the side to move is the one mated.
std::string score_text(std::int32_t score);

// "info depth D seldepth S score ... nodes N nps R hashfull H time T pv M..."
// (no line feed). Nodes and speed are the whole search's; the pv, last as
// GUIs expect, is left out when the line is empty. `bound` adds
// "lowerbound" or "upperbound" after the score.
std::string info_line(std::uint8_t depth, std::int32_t score, EntryFlag bound, const Move* pv, std::size_t length,
                      const Thread& s, Instant start);
// info_line of an exact score and the thread's root line.
std::string thinking_line(std::uint8_t depth, std::int32_t eval, const Thread& s, Instant start);
// Writes thinking_line as one line on standard output.
void print_thinking(std::uint8_t depth, std::int32_t eval, const Thread& s, Instant start);
