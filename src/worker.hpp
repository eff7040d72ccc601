#pragma once
// The record of one search thread: its line, its counters and stop poll, and
// the tables in which it learns move order (history.hpp).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "correction.hpp"
#include "history.hpp"
#include "move.hpp"
#include "nnue/nnue.hpp"
#include "ordering.hpp"
#include "root.hpp"
#include "score.hpp"
#include "timeman.hpp"
#include "transposition.hpp"

namespace tarvo {

struct SearchStackEntry {
  std::int32_t eval;             // static evaluation; NO_EVAL in check
  Move move;                     // the move made from this ply; null for none or a null move
  Piece moved;                   // the piece that made it
  PieceToHistory* continuation;  // row of that move in the continuation history
  int double_extensions;         // moves extended by two plies on the line to here, this ply's included
};

// A root move's slot in SearchWorker::root_nodes (promotions share their pawn's).
inline std::size_t root_move_index(Move m) { return std::size_t(m.square_from()) * 64 + m.square_to(); }

// Two sentinel plies before the root let a node read its grandparent's entry.
constexpr std::size_t STACK_OFFSET = 2;

// The plies of the line being searched, and the move each leaves out.
struct SearchStack {
  std::array<SearchStackEntry, PLY_SLOTS + STACK_OFFSET> entries;  // indexed ply + STACK_OFFSET
  // Move left out at each ply; the null move means none (it is never a real move).
  std::array<Move, PLY_SLOTS> excluded;

  static SearchStack make_default();
  SearchStackEntry& ss(std::size_t ply) { return entries[ply + STACK_OFFSET]; }
  const SearchStackEntry& ss(std::size_t ply) const { return entries[ply + STACK_OFFSET]; }
};

// A search worker: everything one search thread works on. Only the table and the limiter
// are shared with other threads.
struct SearchWorker {
  std::array<std::size_t, PLY_SLOTS> pv_length;  // end index of each ply's line
  std::array<std::array<Move, PLY_SLOTS>, PLY_SLOTS> pv;
  TranspositionTable& tt;
  std::size_t ply;
  std::size_t seldepth;  // deepest ply reached
  std::uint64_t nodes;
  // The search's limits and stop flag, shared by its team.
  Limiter& limiter;
  // Whether this is the main thread of its team, the one whose move is played.
  bool is_main = true;
  // Whether the limits and the flag may cut this thread where it stands:
  // iterative deepening sets it after each depth from Limiter::may_cut.
  bool limits_armed = true;
  std::uint64_t moves_fully_searched;
  SearchStack stack;
  HistoryTables history;
  AccumulatorStack accumulators;  // indexed by ply
  std::unique_ptr<CorrectionHistory> correction;
  // Nodes spent below each root move in this search, by root_move_index.
  std::array<std::uint64_t, 64 * 64> root_nodes{};
  std::uint64_t nodes_published = 0;  // part of `nodes` already added to the team's total
  // Tablebase probes that answered, counted for the whole search (rare
  // enough for a shared counter); null for a thread that belongs to no team.
  std::atomic<std::uint64_t>* team_tbhits = nullptr;
  std::uint64_t tbhits = 0;  // this thread's, when it belongs to no team
  // Off for searches whose result must not depend on the tables (bench).
  bool use_tablebases = true;
  // Depth of the iteration under way, which bounds how far its lines may be
  // extended; set by the root node.
  int root_depth = int(MAX_PLY);
  // Board ply of the search's root: repetitions of positions before it
  // count by the game's rule, those inside the tree at once (draw.hpp).
  std::uint64_t root_ply = 0;
  // The root moves to search, the lines to show and the mate to prove; the
  // front end sets them before each search.
  RootMoves root;

  SearchWorker(TranspositionTable& table, Limiter& search_limiter);

  bool is_stopped() const { return limits_armed && limiter.stop_requested(); }
  bool should_check_exit() const { return (nodes & (limiter.poll_interval - 1)) == 0; }
  // The stop poll: the shared flag at every node; at a poll node also the
  // limiter's question, whose yes raises the flag for the whole team.
  bool should_exit() {
    if (is_stopped())
      return true;
    if (!should_check_exit())
      return false;
    publish_nodes();
    if (limits_armed && limiter.must_stop(search_nodes())) {
      limiter.stop();
      return true;
    }
    return false;
  }
  void publish_nodes() {
    limiter.team_nodes.fetch_add(nodes - nodes_published, std::memory_order_relaxed);
    nodes_published = nodes;
  }
  // Nodes of the whole search: what the team has published and this
  // thread's own nodes since its last poll.
  std::uint64_t search_nodes() const {
    return limiter.team_nodes.load(std::memory_order_relaxed) + (nodes - nodes_published);
  }
  void count_tbhit() {
    if (team_tbhits)
      team_tbhits->fetch_add(1, std::memory_order_relaxed);
    else
      ++tbhits;
  }
  std::uint64_t search_tbhits() const { return team_tbhits ? team_tbhits->load(std::memory_order_relaxed) : tbhits; }
  // Forgets all that earlier searches learnt about move order.
  void clear_history();

  // What move ordering reads at the node of the current ply.
  // `threats`: the squares the opponent attacks where quiet moves will be
  // ordered, anything where they will not.
  OrderingTables ordering_tables(Bitboard threats) const {
    if (ply >= PLY_SLOTS) [[unlikely]]
      internal_error("move ordering beyond the deepest ply");
    const ContinuationRows rows = continuation_rows();
    return {history.quiet,
            history.captures,
            {rows[0], rows[1]},
            {history.killers[0][ply], history.killers[1][ply]},
            threats};
  }
  // The continuation rows of the moves one and two plies above the current ply.
  ContinuationRows continuation_rows() const {
    const auto row = [&](std::size_t back) { return ply >= back ? stack.ss(ply - back).continuation : nullptr; };
    return {row(1), row(2)};
  }
};

}  // namespace tarvo
