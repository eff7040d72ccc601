#pragma once
// The tree search: quiescence search, the null move, the principal
// variation search and iterative deepening with aspiration windows. The draw
// rules it applies are in draw.hpp.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "board.hpp"
#include "move.hpp"
#include "score.hpp"
#include "thread.hpp"
#include "timeman.hpp"
#include "tune.hpp"

// Stand-pat search of captures and queen promotions (of every evasion when
// in check, where a position without one is mated). Board and thread.ply
// come back unchanged.
std::int32_t qsearch(Thread& thread, Board& position, std::int32_t alpha, std::int32_t beta);

// Result of one search thread.
struct MoveData {
  Move m;                // best move; the null move when none was found
  std::uint64_t nodes;   // nodes searched by that thread
  std::int32_t score;    // score of the last completed depth
  std::string pv;        // the root line, moves_text of its moves
  Move ponder = NULL_MOVE;  // the reply the line expects; null when the line has none
  std::uint8_t depth = 0;   // deepest iteration completed
};

// What a search tells whoever started it: a line after each depth, and one
// more at the end when the move it plays did not head the last one.
struct SearchReport {
  std::uint8_t depth;
  std::size_t seldepth;  // deepest ply reached
  std::int32_t score;
  EntryFlag bound;       // Exact, or which side of the true score it bounds
  std::uint64_t nodes;   // the whole team's
  Clock::duration elapsed;
  unsigned hashfull;     // per mille
  std::uint64_t tbhits;  // the whole team's tablebase hits
  std::span<const Move> pv;
  std::size_t multipv = 0;  // the line's number when several are shown; 0 when one is
};
// Hears each report of a search; an empty one means nobody is told.
using Reporter = std::function<void(const SearchReport&)>;

// The report of a line of `thread`'s search, begun at `start`.
SearchReport make_report(const Thread& thread, std::uint8_t depth, std::int32_t score, EntryFlag bound,
                         std::span<const Move> pv, Instant start);

// Principal variation search, fail-soft. The caller sets thread.ply to the ply of
// the position (0 at the root); board and ply come back unchanged.
std::int32_t negamax(Thread& thread, Board& position, int depth, std::int32_t alpha, std::int32_t beta, bool cutnode);

// State of iterative deepening: the window and the saved line.
struct IterDeepData {
  std::int32_t score;  // of the last completed depth
  std::array<std::array<Move, PLY_SLOTS>, PLY_SLOTS> pv;
  std::array<std::size_t, PLY_SLOTS> pv_length;
  std::int32_t delta;
  std::int32_t alpha;
  std::int32_t beta;
  std::uint8_t depth;
  const Reporter* report;  // null: nobody is told
  Instant start_time;
  // What is known of the saved line: the depth it comes from, its score and
  // whether that is exact or a lower bound (a fail high, or a depth
  // interrupted after a root move raised alpha).
  std::uint8_t line_depth;
  std::int32_t line_score;
  EntryFlag line_bound;
  Move shown;  // first move of the last line reported; null before any

  explicit IterDeepData(Instant start, const Reporter* report = nullptr);
};


// The window of a new depth: +-ASPIRATION_MARGIN (tune.hpp) around the last
// depth's score, all bounds kept within +-MATE.
void aspiration_accept(IterDeepData& id, std::int32_t score);

// Searches depths 1, 2, ... until the thread's limiter allows no further
// depth (its depth limit, or for the main thread the soft limits) or the
// stop flag is raised; Limiter::may_cut says what may cut an iteration (not
// the main thread's first). A root without a legal move (other than an
// excluded one) returns at once with the null move. The main thread scales
// the soft time limit by the stability of the best move, the score's drop
// and the best move's share of the nodes; `report` hears of every depth.
MoveData iterative_deepening(Board& position, Thread& thread, const Reporter& report = {});
// One depth with its re-searches; the accepted score, or 0 when stopped.
std::int32_t aspiration_window(Board& position, Thread& thread, IterDeepData& id);
// Clears the per-search line and counters; keeps the history tables, the
// LMR table, the table and the limiter.
void reset_thread(Thread& thread);
// Readies `thread` to search `position` as a node `ply` plies below a root,
// as iterative deepening does for the root: for callers that enter the tree
// part way.
void enter_at(Thread& thread, const Board& position, std::size_t ply);
