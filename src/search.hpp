#pragma once
// The tree search: quiescence search, the null move, the principal
// variation search and iterative deepening with aspiration windows. The draw
// rules it applies are in draw.hpp.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "board.hpp"
#include "move.hpp"
#include "score.hpp"
#include "timeman.hpp"
#include "tune.hpp"
#include "worker.hpp"

namespace tarvo {

// Stand-pat search of captures and queen promotions (of every evasion when
// in check, where a position without one is mated). Board and thread.ply
// come back unchanged.
std::int32_t qsearch(SearchWorker& thread, Board& position, std::int32_t alpha, std::int32_t beta);

// Result of one search thread.
struct SearchResult {
  Move m;                   // best move; the null move when none was found
  std::uint64_t nodes;      // nodes searched by that thread
  std::int32_t score;       // score of the last completed depth
  std::string pv;           // the root line, moves_text of its moves
  Move ponder = NULL_MOVE;  // the reply the line expects; null when the line has none
  std::uint8_t depth = 0;   // deepest iteration completed
};

// What a search tells whoever started it: a line after each depth, and one
// more at the end when the move it plays did not head the last one.
struct SearchReport {
  std::uint8_t depth;
  std::size_t seldepth;  // deepest ply reached
  std::int32_t score;
  EntryFlag bound;      // Exact, or which side of the true score it bounds
  std::uint64_t nodes;  // the whole team's
  Clock::duration elapsed;
  unsigned hashfull;     // per mille
  std::uint64_t tbhits;  // the whole team's tablebase hits
  std::span<const Move> pv;
  std::size_t multipv = 0;  // the line's number when several are shown; 0 when one is
};
// Hears each report of a search; an empty one means nobody is told.
using Reporter = std::function<void(const SearchReport&)>;

// The report of a line of `thread`'s search, begun at `start`.
SearchReport make_report(const SearchWorker& thread, std::uint8_t depth, std::int32_t score, EntryFlag bound,
                         std::span<const Move> pv, Instant start);

// Principal variation search, fail-soft. The caller sets thread.ply to the ply of
// the position (0 at the root); board and ply come back unchanged.
std::int32_t negamax(SearchWorker& thread, Board& position, int depth, std::int32_t alpha, std::int32_t beta,
                     bool cutnode);

// Searches depths 1, 2, ... until the thread's limiter allows no further
// depth (its depth limit, or for the main thread the soft limits) or the
// stop flag is raised; Limiter::may_cut says what may cut an iteration (not
// the main thread's first). A root without a legal move (other than an
// excluded one) returns at once with the null move. The main thread scales
// the soft time limit by the stability of the best move, the score's drop
// and the best move's share of the nodes; `report` hears of every depth.
// When the main thread's thread.root.lines > 1, each depth searches the root
// once per line, each time without the moves heading the lines found before,
// and reports the best min(lines, root moves) lines best first with their
// number; the move played heads the first line of the last depth completed.
SearchResult iterative_deepening(Board& position, SearchWorker& thread, const Reporter& report = {});

// One depth of iterative deepening with its re-searches, from the
// aspiration window around `previous` (the last depth's score): the score
// it accepts and what its saved line's score is known to be.
struct DepthResult {
  std::int32_t score;  // 0 when stopped
  std::int32_t line_score;
  EntryFlag line_bound;
};
DepthResult search_depth(Board& position, SearchWorker& thread, std::uint8_t depth, std::int32_t previous);
// Clears the per-search line and counters; keeps the history tables, the
// LMR table, the table and the limiter.
void reset_thread(SearchWorker& thread);
// Readies `thread` to search `position` as a node `ply` plies below a root,
// as iterative deepening does for the root: for callers that enter the tree
// part way.
void enter_at(SearchWorker& thread, const Board& position, std::size_t ply);

}  // namespace tarvo
