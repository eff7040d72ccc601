#include "search.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw.hpp"
#include "eval.hpp"
#include "magic.hpp"
#include "movegen.hpp"
#include "ordering.hpp"
#include "tablebase.hpp"
#include "tune.hpp"
#include "zobrist.hpp"

namespace tarvo {

namespace {

// Margins, depths and divisors of the pruning and reduction rules: the
// tunable table (tune.hpp) names them all.
using namespace tune;

// The fifty-move clock stops shrinking the evaluation here (the draw).
constexpr std::int32_t FIFTY_MOVE_LIMIT = 100;
// The most the margin of the evaluation over beta adds to the null-move reduction.
constexpr int NULL_MOVE_EVAL_REDUCTION_MAX = 3;
// Moves of a node remembered for the history maluses of a cutoff; later
// ones go unpunished.
constexpr int TRIED_QUIETS = 64;
constexpr int TRIED_CAPTURES = 32;
// A tablebase result is stored this much deeper than the node: no search
// below it can improve on it.
constexpr int TB_ENTRY_DEPTH_BONUS = 6;
// How far a reduced move's score must pass the best so far for its re-search
// to go a ply deeper (a base and a share per ply of the depth), and how close
// to it sends the re-search a ply shallower.
constexpr std::int32_t DEEPER_MARGIN = 40;
constexpr std::int32_t DEEPER_MARGIN_PER_PLY = 2;
constexpr std::int32_t SHALLOWER_MARGIN = 10;

// Copies the child's line behind m into this ply's line.
void update_pv(SearchWorker& thread, Move m) {
  const std::size_t ply = thread.ply;
  thread.pv[ply][ply] = m;
  // A child that reached the deepest ply leaves an end index of 0: no copy.
  const std::size_t end = std::max(thread.pv_length[ply + 1], ply + 1);
  for (std::size_t i = ply + 1; i < end; ++i)
    thread.pv[ply][i] = thread.pv[ply + 1][i];
  thread.pv_length[ply] = end;
}

// Whether some legal move other than `excluded` exists.
bool has_legal_move(Board& position, const MoveList& list, Move excluded) {
  for (Move m : list)
    if (m != excluded && is_legal(position, m))
      return true;
  return false;
}

bool has_non_pawn_material(const Board& b, Colour c) {
  return (b.pieces(c, Knight) | b.pieces(c, Bishop) | b.pieces(c, Rook) | b.pieces(c, Queen)) != 0;
}

std::int32_t clamp_eval(std::int32_t e) { return std::clamp(e, -TT_SCORE_LIMIT + 1, TT_SCORE_LIMIT - 1); }

// The static evaluation of the position at the thread's ply, within the
// scores the table can hold: what the table keeps.
std::int32_t static_eval_of(SearchWorker& thread, const Board& position) {
  return clamp_eval(evaluate(position, thread.accumulators.at(thread.ply)));
}

// What the search prunes on: the static evaluation shrunk as the fifty-move
// clock runs (a won position that makes no progress is drawn in the end),
// plus what the correction history has learnt of positions like this one.
std::int32_t adjusted_eval(const SearchWorker& thread, const Board& position, std::int32_t raw) {
  const std::int32_t clock = std::min<std::int32_t>(position.fifty_move, FIFTY_MOVE_LIMIT);
  const std::int32_t shrunk = raw * (FIFTY_MOVE_SCALE - clock) / FIFTY_MOVE_SCALE;
  return std::clamp(shrunk + thread.correction->correction(position), -DECISIVE_BOUND + 1, DECISIVE_BOUND - 1);
}

// Notes the move about to be made from this ply for the children's
// continuation histories.
void push_move(SearchWorker& thread, const Board& b, Move m) {
  thread.accumulators.push(thread.ply, piece_changes(b, m));
  SearchStackEntry& e = thread.stack.ss(thread.ply);
  const Piece piece = b.pieces_array[m.square_from()];
  e.move = m;
  e.moved = piece;
  e.continuation = thread.history.continuation_row(piece, m.square_to());
}

// Whether the move that led here was a null move: two in a row would only
// hand the move back. Deeper null moves on the line do not count. At the
// root the sentinel above it holds no move.
bool follows_null_move(const SearchWorker& thread) { return thread.stack.ss(thread.ply - 1).move.is_null(); }

void push_null(SearchWorker& thread) {
  thread.accumulators.push(thread.ply, PieceChanges{});
  SearchStackEntry& e = thread.stack.ss(thread.ply);
  e.move = NULL_MOVE;
  e.moved = NO_PIECE;
  e.continuation = nullptr;
}

// Makes m from the thread's ply and steps one ply down: the child's table
// slot starts loading (its key misses only a change of castling rights,
// which merely wastes the hint), the stack and the accumulators take the
// move, the board makes it.
Commit do_move(SearchWorker& thread, Board& position, Move m) {
  thread.tt.prefetch(hash_update(position.hash_key, m, position));
  push_move(thread, position, m);
  const Commit commit = play_unchecked(position, m);
  ++thread.ply;
  return commit;
}

void undo_move(SearchWorker& thread, Board& position, Move m, const Commit& commit) {
  tarvo::undo_move(position, m, commit);
  --thread.ply;
}

NullMoveUndo do_null_move(SearchWorker& thread, Board& position) {
  push_null(thread);
  const NullMoveUndo undo = make_null_move(position);
  ++thread.ply;
  return undo;
}

void undo_null_move(SearchWorker& thread, Board& position, const NullMoveUndo& undo) {
  tarvo::undo_null_move(position, undo);
  --thread.ply;
}

}  // namespace

std::int32_t qsearch(SearchWorker& thread, Board& position, std::int32_t alpha, std::int32_t beta) {
  // Polled before the node counts: a node the search does not enter once
  // stopped is not counted, so the count stops at the poll that saw the limit.
  if (thread.should_exit())
    return 0;
  ++thread.nodes;
  thread.seldepth = std::max(thread.seldepth, thread.ply);
  if (is_drawn(position, thread.root_ply))
    return 0;
  const bool in_check = position.checkers != 0;
  if (thread.ply >= MAX_PLY)
    return in_check ? 0 : static_eval_of(thread, position);
  const bool pv_node = beta - alpha > 1;

  Move tt_move = NULL_MOVE;
  std::optional<TTEntry> entry = thread.tt.lookup(position.hash_key);
  if (entry) {
    tt_move = entry->best_move;
    const std::int32_t tt_score = score_from_tt(entry->score, thread.ply);
    if (!pv_node && (entry->flag == Exact || (entry->flag == LowerBound && tt_score >= beta) ||
                     (entry->flag == UpperBound && tt_score <= alpha)))
      return tt_score;
  }

  std::int32_t best = -MATE + std::int32_t(thread.ply);
  std::int32_t static_eval = NO_EVAL;
  std::int32_t raw_eval = 0;
  if (!in_check) {
    raw_eval = entry ? std::int32_t(entry->static_eval) : static_eval_of(thread, position);
    static_eval = adjusted_eval(thread, position, raw_eval);
    best = static_eval;
    if (entry) {
      // A table score bounded on the right side is a better stand-pat value.
      const std::int32_t tt_score = score_from_tt(entry->score, thread.ply);
      if ((entry->flag == LowerBound && tt_score > best) || (entry->flag == UpperBound && tt_score < best))
        best = tt_score;
    }
    if (best >= beta) {
      if (!entry)
        thread.tt.write(position.hash_key, TTEntry::make(0, score_to_tt(best, thread.ply), LowerBound, NULL_MOVE,
                                                         position.hash_key, std::int16_t(raw_eval)));
      return best;
    }
    alpha = std::max(alpha, best);
  }

  // Out of check only captures come, which the quiet history does not order.
  const Bitboard threats = in_check ? attacked_by(position, opponent(position.side_to_move)) : 0;
  MovePicker picker(position, thread.ordering_tables(threats), tt_move, !in_check);
  Move best_move = NULL_MOVE;
  int legal_moves = 0;

  for (Move m = picker.next_move(); !m.is_null(); m = picker.next_move()) {
    if (!in_check) {
      // Even winning the victim for nothing leaves us below alpha.
      const Piece victim = position.pieces_array[m.square_to()];
      if (!m.is_promotion() && victim != NO_PIECE &&
          static_eval + QS_FUTILITY_MARGIN + SEE_VALUES[piece_type(victim)] <= alpha) {
        best = std::max(best, static_eval + QS_FUTILITY_MARGIN + SEE_VALUES[piece_type(victim)]);
        continue;
      }
      if (!picker.passes_see(m))
        continue;
    }
    if (!is_legal(position, m))
      continue;
    ++legal_moves;
    const Commit commit = do_move(thread, position, m);
    const std::int32_t score = -qsearch(thread, position, -beta, -alpha);
    undo_move(thread, position, m, commit);
    if (thread.is_stopped())
      return 0;
    if (score > best) {
      best = score;
      if (score > alpha) {
        best_move = m;
        alpha = score;
        if (alpha >= beta)
          break;
      }
    }
  }

  // Every evasion was generated: none legal is mate.
  if (in_check && legal_moves == 0)
    return -MATE + std::int32_t(thread.ply);

  const EntryFlag bound = best >= beta ? LowerBound : UpperBound;
  thread.tt.write(position.hash_key, TTEntry::make(0, score_to_tt(best, thread.ply), bound, best_move,
                                                   position.hash_key, std::int16_t(in_check ? 0 : raw_eval)));
  return best;
}

std::int32_t negamax(SearchWorker& thread, Board& position, int depth, std::int32_t alpha, std::int32_t beta,
                     bool cutnode) {
  const std::size_t ply = thread.ply;
  thread.pv_length[ply] = ply;
  if (depth <= 0)
    return qsearch(thread, position, alpha, beta);
  const bool root = ply == 0;
  const bool pv_node = beta - alpha != 1;
  if (root)
    thread.root_depth = depth;
  if (thread.should_exit())
    return 0;
  ++thread.nodes;
  thread.seldepth = std::max(thread.seldepth, ply);
  const bool in_check = position.checkers != 0;
  // Draws, the deepest ply, mate distance pruning.
  if (!root) {
    if (is_drawn(position, thread.root_ply))
      return 0;
    if (ply >= MAX_PLY)
      return in_check ? 0 : static_eval_of(thread, position);
    // No line from here can beat mating at the next ply or lose faster than now.
    alpha = std::max(alpha, -MATE + std::int32_t(ply));
    beta = std::min(beta, MATE - 1 - std::int32_t(ply));
    if (alpha >= beta)
      return alpha;
  }

  // Transposition table probe (none while verifying a singular move).
  const Move excluded = thread.stack.excluded[ply];
  const bool verifying = !excluded.is_null();
  std::optional<TTEntry> entry;
  Move tt_move = NULL_MOVE;
  std::int32_t tt_score = 0;
  int tt_depth = 0;
  EntryFlag tt_bound = Missing;
  if (!verifying) {
    entry = thread.tt.lookup(position.hash_key);
    if (entry) {
      tt_move = entry->best_move;
      tt_score = score_from_tt(entry->score, ply);
      tt_depth = entry->depth;
      tt_bound = entry->flag;
      if (!pv_node && tt_depth >= depth &&
          (tt_bound == Exact || (tt_bound == LowerBound && tt_score >= beta) ||
           (tt_bound == UpperBound && tt_score <= alpha)))
        return tt_score;
    }
  }
  // Tablebases: a position they hold has a proved result. A bound that
  // settles the node returns at once; otherwise it narrows the window.
  std::int32_t tb_ceiling = MATE;
  std::int32_t tb_floor = -MATE;
  if (!root && !verifying && position.fifty_move == 0 && thread.use_tablebases && depth >= int(probe_depth())) {
    if (const std::optional<TbResult> wdl = probe_wdl(position)) {
      thread.count_tbhit();
      const std::int32_t win = TB_WIN - std::int32_t(ply);
      const std::int32_t score = *wdl == TbResult::Win ? win : *wdl == TbResult::Loss ? -win : 0;
      const EntryFlag bound = *wdl == TbResult::Win ? LowerBound : *wdl == TbResult::Loss ? UpperBound : Exact;
      if (bound == Exact || (bound == LowerBound && score >= beta) || (bound == UpperBound && score <= alpha)) {
        thread.tt.write(position.hash_key,
                        TTEntry::make(std::uint8_t(std::min(depth + TB_ENTRY_DEPTH_BONUS, int(MAX_PLY))),
                                      score_to_tt(score, ply), bound, NULL_MOVE, position.hash_key,
                                      std::int16_t(in_check ? 0 : static_eval_of(thread, position))));
        return score;
      }
      if (pv_node) {
        if (bound == LowerBound) {
          tb_floor = score;
          alpha = std::max(alpha, score);
        } else {
          tb_ceiling = score;
        }
      }
    }
  }

  const bool tt_move_capture = !tt_move.is_null() && tt_move.is_tactical(position);

  // Static evaluation, sharpened by the table's bound; improving.
  SearchStackEntry& ss = thread.stack.ss(ply);
  // Two-ply extensions on the line so far; a null move passes the count on.
  const int doubled_before = ply > 0 ? thread.stack.ss(ply - 1).double_extensions : 0;
  ss.double_extensions = doubled_before;
  std::int32_t eval = NO_EVAL;
  std::int32_t raw_eval = 0;  // as the table keeps it, before adjustment
  bool improving = false;
  if (in_check) {
    ss.eval = NO_EVAL;
  } else if (verifying) {
    // The node was evaluated before its table move was set aside.
    eval = ss.eval;
  } else {
    raw_eval = entry ? std::int32_t(entry->static_eval) : static_eval_of(thread, position);
    ss.eval = adjusted_eval(thread, position, raw_eval);
    eval = ss.eval;
    // Not a decisive one: a mate score is no evaluation, and pruning on
    // it would skip every quiet move after the first.
    if (entry && !is_decisive(tt_score) &&
        ((tt_bound == LowerBound && tt_score > eval) || (tt_bound == UpperBound && tt_score < eval) ||
         tt_bound == Exact))
      eval = tt_score;
  }
  // Without an evaluation two plies up (in check there, or above the root:
  // the sentinels hold none) nothing says the position got worse.
  if (!in_check) {
    const std::int32_t before = thread.stack.ss(ply - 2).eval;
    improving = before == NO_EVAL || ss.eval > before;
  }

  if (ply + 1 < PLY_SLOTS)
    thread.history.clear_killers_at(ply + 1);

  if (!pv_node && !in_check && !verifying) {
    // Reverse futility pruning.
    if (depth <= RFP_MAX_DEPTH && eval - RFP_MARGIN * (depth - improving) >= beta && eval < DECISIVE_BOUND)
      return eval;
    // Razoring.
    if (depth <= RAZOR_MAX_DEPTH && eval + RAZOR_BASE + RAZOR_MARGIN * depth <= alpha) {
      const std::int32_t score = qsearch(thread, position, alpha, alpha + 1);
      if (thread.is_stopped())
        return 0;
      if (score <= alpha)
        return score;
    }
    // Null move pruning.
    if (depth >= NULL_MOVE_MIN_DEPTH && !follows_null_move(thread) && eval >= beta &&
        ss.eval >= beta - NULL_MOVE_DEPTH_MARGIN * depth + NULL_MOVE_BASE_MARGIN && beta > -DECISIVE_BOUND &&
        has_non_pawn_material(position, position.side_to_move)) {
      const int r = NULL_MOVE_BASE_REDUCTION + depth / NULL_MOVE_DEPTH_DIVISOR +
                    std::min((eval - beta) / NULL_MOVE_EVAL_DIVISOR, NULL_MOVE_EVAL_REDUCTION_MAX);
      const NullMoveUndo undo = do_null_move(thread, position);
      const std::int32_t score = -negamax(thread, position, depth - r, -beta, -beta + 1, !cutnode);
      undo_null_move(thread, position, undo);
      if (thread.is_stopped())
        return 0;
      if (score >= beta)
        return score >= DECISIVE_BOUND ? beta : score;
    }
    // ProbCut: a capture that beats beta by a margin in a search a few plies
    // shallower almost surely beats beta in a full one. Not where the table
    // already says that search would fall short.
    const std::int32_t probcut_beta = beta + PROBCUT_MARGIN;
    if (depth >= PROBCUT_MIN_DEPTH && !is_decisive(beta) &&
        !(entry && tt_depth >= depth - PROBCUT_REDUCTION + 1 && tt_score < probcut_beta)) {
      MovePicker captures(position, thread.ordering_tables(0), tt_move_capture ? tt_move : NULL_MOVE, true);
      for (Move m = captures.next_move(); !m.is_null(); m = captures.next_move()) {
        if (!see(m, position, eval - probcut_beta) || !is_legal(position, m))
          continue;
        const Commit commit = do_move(thread, position, m);
        std::int32_t score = -qsearch(thread, position, -probcut_beta, -probcut_beta + 1);
        if (score >= probcut_beta)
          score = -negamax(thread, position, depth - PROBCUT_REDUCTION, -probcut_beta, -probcut_beta + 1, !cutnode);
        undo_move(thread, position, m, commit);
        if (thread.is_stopped())
          return 0;
        if (score >= probcut_beta) {
          thread.tt.write(position.hash_key,
                          TTEntry::make(std::uint8_t(depth - PROBCUT_REDUCTION + 1), score_to_tt(score, ply),
                                        LowerBound, m, position.hash_key, std::int16_t(raw_eval)));
          return score;
        }
      }
    }
  }

  // Internal iterative reduction: without a table move the ordering is poor, so spend one ply less. Never at
  // the root, whose depth is the one reported.
  if (!root && depth >= IIR_MIN_DEPTH && tt_move.is_null() && (pv_node || cutnode))
    --depth;

  const OrderingTables tables = thread.ordering_tables(attacked_by(position, opponent(position.side_to_move)));
  MovePicker picker(position, tables, tt_move, false);

  // No extension from twice the root depth on: a line of checks answered
  // by checks, or of singular moves, would otherwise keep its depth until
  // the deepest ply, and one such line can cost more than the rest of the
  // iteration. The singular test goes with it (its multi-cut too): the
  // extension it decides could not be given.
  const bool may_extend = int(ply) < 2 * thread.root_depth;
  const bool singular_candidate = may_extend && !root && !verifying && depth >= SINGULAR_MIN_DEPTH &&
                                  !tt_move.is_null() && (tt_bound == LowerBound || tt_bound == Exact) &&
                                  tt_depth >= depth - SINGULAR_TT_DEPTH_SLACK && !is_decisive(tt_score);
  const int depth_index = std::min(depth, LMR_TABLE_SIZE - 1);
  const auto& reductions = LMR_TABLE.reduction_table;
  const bool may_prune = !root && has_non_pawn_material(position, position.side_to_move);
  const int lmp_limit = (LMP_BASE + depth * depth) / (2 - improving);

  std::int32_t best_score = -MATE;
  Move best_move = NULL_MOVE;
  const std::int32_t original_alpha = alpha;
  int moves_seen = 0;
  int moves_played = 0;
  Move quiets_tried[TRIED_QUIETS];
  Move captures_tried[TRIED_CAPTURES];
  int quiet_count = 0, capture_count = 0;

  // The move loop.
  for (Move m = picker.next_move(); !m.is_null(); m = picker.next_move()) {
    if (m == excluded || (root && !thread.root.allows(m)))
      continue;
    const bool quiet = !m.is_tactical(position);
    ++moves_seen;
    const std::int32_t history = quiet ? quiet_history(tables, position, m) : 0;

    // Move pruning: late moves, futility, history, exchange losses.
    if (may_prune && best_score > -DECISIVE_BOUND) {
      const int r = reductions[quiet][depth_index][std::min(moves_seen, LMR_TABLE_SIZE - 1)];
      const int lmr_depth = std::max(depth - r, 0);
      if (quiet) {
        // Late or futile: this quiet move and every later one (killers too)
        // are skipped; the put-aside captures still come.
        if (moves_seen > lmp_limit || (!in_check && lmr_depth <= FUTILITY_MAX_DEPTH &&
                                       eval + FUTILITY_BASE + FUTILITY_MARGIN * lmr_depth <= alpha)) {
          picker.skip_quiets();
          continue;
        }
        if (lmr_depth <= HISTORY_PRUNE_MAX_DEPTH && history < -HISTORY_PRUNE_MARGIN * depth)
          continue;
        if (!see(m, position, SEE_QUIET_MARGIN * lmr_depth * lmr_depth))
          continue;
      } else if (!see(m, position, SEE_TACTICAL_MARGIN * depth)) {
        continue;
      }
    }

    if (!is_legal(position, m))
      continue;

    // Extensions: singular (with multi-cut and negative extension), check.
    int extension = 0;
    if (singular_candidate && m == tt_move) {
      const std::int32_t singular_beta = tt_score - SINGULAR_MARGIN * depth;
      thread.stack.excluded[ply] = m;
      const std::int32_t score = negamax(thread, position, (depth - 1) / 2, singular_beta - 1, singular_beta, cutnode);
      thread.stack.excluded[ply] = NULL_MOVE;
      if (thread.is_stopped())
        return 0;
      if (score < singular_beta)
        extension = 1 + int(!pv_node && score < singular_beta - DOUBLE_EXTENSION_MARGIN &&
                            doubled_before < DOUBLE_EXTENSION_LIMIT);
      else if (singular_beta >= beta)
        return singular_beta;  // another move also beats beta: multi-cut
      else if (tt_score >= beta)
        extension = -1;
    }
    // A move that answers check keeps its extension whatever the singular
    // test said.
    if (in_check && may_extend)
      extension = std::max(extension, 1);
    int new_depth = std::clamp(depth - 1 + extension, 0, int(MAX_PLY));
    ss.double_extensions = doubled_before + (extension == 2);

    const std::uint64_t nodes_before = thread.nodes;
    const Commit commit = do_move(thread, position, m);
    const bool gives_check = position.checkers != 0;
    const int n = ++moves_played;

    std::int32_t score;
    // Late move reductions, then the principal variation search.
    if (depth >= 2 && n > 1 + root + pv_node) {
      int r = reductions[quiet][depth_index][std::min(n, LMR_TABLE_SIZE - 1)];
      if (quiet) {
        const bool killer = m == thread.history.killers[0][ply] || m == thread.history.killers[1][ply];
        r += !pv_node + !improving + cutnode + tt_move_capture - gives_check - killer;
        r -= history / LMR_HISTORY_DIVISOR;
      } else {
        r += cutnode;
      }
      const int reduced = new_depth >= 1 ? std::clamp(new_depth - r, 1, new_depth) : new_depth;
      score = -negamax(thread, position, reduced, -alpha - 1, -alpha, true);
      if (score > alpha && reduced < new_depth) {
        // Far above the best so far: worth a ply more; barely above it: a
        // ply less will do to confirm it.
        // (new_depth is at least 2 here, above `reduced`: only the top needs a bound.)
        new_depth += (score > best_score + DEEPER_MARGIN + DEEPER_MARGIN_PER_PLY * new_depth) -
                     (score < best_score + SHALLOWER_MARGIN);
        new_depth = std::min(new_depth, int(MAX_PLY));
        if (new_depth > reduced)
          score = -negamax(thread, position, new_depth, -alpha - 1, -alpha, !cutnode);
      }
    } else if (!pv_node || n > 1) {
      score = -negamax(thread, position, new_depth, -alpha - 1, -alpha, !cutnode);
    } else {
      score = alpha + 1;  // the first move of a PV node: searched below with the full window
    }
    if (pv_node && (n == 1 || score > alpha))
      score = -negamax(thread, position, new_depth, -beta, -alpha, false);

    undo_move(thread, position, m, commit);
    if (root)
      thread.root_nodes[root_move_index(m)] += thread.nodes - nodes_before;
    if (thread.is_stopped())
      return 0;
    if (root)
      ++thread.moves_fully_searched;

    // A new best move: the line, and the history tables at a cut-off.
    if (score > best_score) {
      best_score = score;
      if (score > alpha) {
        best_move = m;
        if (pv_node)
          update_pv(thread, m);
        if (score >= beta) {
          thread.history.reward_cutoff(position, ply, thread.continuation_rows(), tables.threats, m, quiet, depth,
                                       quiets_tried, quiet_count, captures_tried, capture_count);
          break;
        }
        alpha = score;
      }
    }
    if (m != best_move) {
      if (quiet && quiet_count < TRIED_QUIETS)
        quiets_tried[quiet_count++] = m;
      else if (!quiet && capture_count < TRIED_CAPTURES)
        captures_tried[capture_count++] = m;
    }
  }

  // No move played: mate, stalemate, or every move pruned.
  if (moves_played == 0) {
    // In a verification search the set-aside move is the only one: it is
    // singular, which the fail low says (a mate or stalemate score would
    // claim an outcome the position does not have).
    if (verifying)
      return alpha;
    // Pruning can skip every move of a position that has moves: that is
    // not a mate or a stalemate. The picker may not have generated every
    // move, so they are generated again; this is rare.
    if (has_legal_move(position, gen_moves<false>(position), excluded))
      return alpha;
    return in_check ? -MATE + std::int32_t(ply) : 0;
  }

  // The tables proved the node's result within these bounds.
  best_score = std::clamp(best_score, tb_floor, tb_ceiling);

  // Table store; the correction history learns how far the static
  // evaluation was off where the result bounds it on the informative side
  // (and no capture decided it, which the evaluation cannot see coming).
  if (!verifying) {
    const EntryFlag bound = best_score >= beta                       ? LowerBound
                            : pv_node && best_score > original_alpha ? Exact
                                                                     : UpperBound;
    thread.tt.write(position.hash_key,
                    TTEntry::make(std::uint8_t(depth), score_to_tt(best_score, ply), bound, best_move,
                                  position.hash_key, std::int16_t(in_check ? 0 : raw_eval)));
    if (!in_check && (best_move.is_null() || !best_move.is_tactical(position)) && !is_decisive(best_score) &&
        !(bound == LowerBound && best_score <= ss.eval) && !(bound == UpperBound && best_score >= ss.eval))
      thread.correction->update(position, depth, best_score - ss.eval);
  }
  return best_score;
}

namespace {

// State of iterative deepening: the window and the saved line.
struct DeepeningState {
  std::int32_t score = 0;  // of the last completed depth
  std::array<std::array<Move, PLY_SLOTS>, PLY_SLOTS> pv{};
  std::array<std::size_t, PLY_SLOTS> pv_length{};
  std::int32_t delta = ASPIRATION_MARGIN;
  std::int32_t alpha = -MATE;
  std::int32_t beta = MATE;
  std::uint8_t depth = 1;
  const Reporter* report;  // null: nobody is told
  Instant start_time;
  // What is known of the saved line: the depth it comes from, its score and
  // whether that is exact or a lower bound (a fail high, or a depth
  // interrupted after a root move raised alpha).
  std::uint8_t line_depth = 0;
  std::int32_t line_score = 0;
  EntryFlag line_bound = Exact;
  Move shown = NULL_MOVE;  // first move of the last line reported; null before any

  explicit DeepeningState(Instant start, const Reporter* reporter = nullptr) : report(reporter), start_time(start) {}
};

// One line of a MultiPV depth.
struct RootLine {
  std::int32_t score;
  std::array<Move, PLY_SLOTS> pv;
  std::size_t length;
};

std::int32_t clamp_bound(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, -MATE, MATE)); }

// Half again as wide, saturating at the widest window.
std::int32_t widen(std::int32_t delta) {
  return std::int32_t(std::min<std::int64_t>(std::int64_t(delta) + delta / 2, MATE));
}

void save_line(DeepeningState& id, const SearchWorker& thread, std::int32_t score, EntryFlag bound) {
  id.pv = thread.pv;
  id.pv_length = thread.pv_length;
  id.line_depth = id.depth;
  id.line_score = score;
  id.line_bound = bound;
}

// How much of the soft time limit to use: more while the best move keeps
// changing or the score falls, less once it has stood for several depths.
// And less when the best move took most of the nodes (the others were
// refuted quickly), more when it took few.
double time_scale(int stable_depths, std::int32_t score_drop, double best_move_share) {
  const double stability =
      std::max(TM_STABILITY_MIN / 100.0, (TM_STABILITY_MAX - TM_STABILITY_STEP * stable_depths) / 100.0);
  const double drop = std::clamp(1.0 + double(score_drop) / TM_DROP_DIVISOR, 1.0, TM_DROP_MAX / 100.0);
  const double share = (TM_NODE_SHARE_BASE / 100.0 - best_move_share) * (TM_NODE_SHARE_SCALE / 100.0);
  return stability * drop * share;
}

// The window of a new depth: +-ASPIRATION_MARGIN around the last depth's
// score, all bounds kept within +-MATE.
void aspiration_accept(DeepeningState& id, std::int32_t score) {
  id.alpha = clamp_bound(std::int64_t(score) - ASPIRATION_MARGIN);
  id.beta = clamp_bound(std::int64_t(score) + ASPIRATION_MARGIN);
  id.delta = ASPIRATION_MARGIN;
}

// After a fail low: alpha drops by the margin, beta moves to the middle.
void aspiration_fail_low(DeepeningState& id) {
  id.alpha = clamp_bound(std::int64_t(id.alpha) - id.delta);
  id.beta = clamp_bound((std::int64_t(id.alpha) + id.beta) / 2);
  id.delta = widen(id.delta);
}

// After a fail high: beta rises by the margin.
void aspiration_fail_high(DeepeningState& id) {
  id.beta = clamp_bound(std::int64_t(id.beta) + id.delta);
  id.delta = widen(id.delta);
}

// One depth with its re-searches; the accepted score, or 0 when stopped.
std::int32_t aspiration_window(Board& position, SearchWorker& thread, DeepeningState& id) {
  // Shallow scores swing too much for a window to pay.
  if (id.depth < ASPIRATION_MIN_DEPTH) {
    id.alpha = -MATE;
    id.beta = MATE;
  }
  // A fail high is searched again a little shallower: the move that failed
  // high is usually good, and proving by how much costs less there.
  int depth = id.depth;
  for (;;) {
    thread.ply = 0;
    const std::int32_t score = negamax(thread, position, depth, id.alpha, id.beta, false);
    if (thread.is_stopped()) {
      // Keep a line of the interrupted depth only where a root move of it
      // raised alpha; the line of a failing low root is stale. Its move
      // scored above alpha; with no lower edge to the window the last
      // depth's score is the best guess there is.
      if (thread.moves_fully_searched > 0 && thread.pv_length[0] > 0) {
        if (id.alpha > -MATE_BOUND)
          save_line(id, thread, id.alpha, LowerBound);
        else
          save_line(id, thread, id.score, Exact);
      }
      return 0;
    }
    thread.moves_fully_searched = 0;
    if (id.alpha < score && score < id.beta) {
      save_line(id, thread, score, Exact);
      aspiration_accept(id, score);
      if (id.report) {
        (*id.report)(make_report(thread, id.depth, score, Exact, {id.pv[0].data(), id.pv_length[0]}, id.start_time));
        id.shown = id.pv[0][0];
      }
      return score;
    }
    if (score <= id.alpha) {
      aspiration_fail_low(id);
      depth = id.depth;
    } else {
      aspiration_fail_high(id);
      save_line(id, thread, score, LowerBound);
      depth = std::max(depth - 1, std::max(1, id.depth - ASPIRATION_FAIL_HIGH_CUT));
    }
  }
}

// The root moves the search may play.
std::size_t playable_moves(const MoveList& moves, Board& position, const RootMoves& root) {
  std::size_t playable = 0;
  for (Move m : moves)
    playable += is_legal(position, m) && root.allows(m);
  return playable;
}

}  // namespace

DepthResult search_depth(Board& position, SearchWorker& thread, std::uint8_t depth, std::int32_t previous) {
  DeepeningState id(thread.limiter.start_time());
  aspiration_accept(id, previous);
  id.depth = depth;
  const std::int32_t score = aspiration_window(position, thread, id);
  return {score, id.line_score, id.line_bound};
}

void reset_thread(SearchWorker& thread) {
  for (auto& row : thread.pv)
    row.fill(NULL_MOVE);
  thread.pv_length.fill(0);
  thread.history.clear_killers();
  thread.ply = 0;
  thread.seldepth = 0;
  thread.nodes = 0;
  thread.nodes_published = 0;
  thread.moves_fully_searched = 0;
  thread.root_nodes.fill(0);
}

void enter_at(SearchWorker& thread, const Board& position, std::size_t ply) {
  thread.ply = ply;
  thread.root_ply = position.ply >= ply ? position.ply - ply : 0;
  thread.accumulators.reset(position, ply);
}

SearchResult iterative_deepening(Board& position, SearchWorker& thread, const Reporter& report) {
  reset_thread(thread);
  enter_at(thread, position, 0);

  // Mated, stalemated, or only the excluded move: nothing to search.
  const MoveList root_moves = gen_moves<false>(position);
  if (!has_legal_move(position, root_moves, thread.stack.excluded[0]))
    return SearchResult{NULL_MOVE, 0, 0, {}};

  // Several lines: each one's own window, its line kept apart, and the
  // depth's lines reported together once sorted. One line: the depth's
  // search reports its line itself, as soon as it is accepted.
  RootMoves& root = thread.root;
  const bool multipv = thread.is_main && root.lines > 1;
  const std::size_t line_count = multipv ? std::min(root.lines, playable_moves(root_moves, position, root)) : 1;
  if (line_count == 0)
    return SearchResult{NULL_MOVE, 0, 0, {}};
  // Allocated once per search, never inside it.
  std::vector<RootLine> lines(multipv ? line_count : 0), found(lines.size());

  const Limiter& limiter = thread.limiter;
  DeepeningState id(limiter.start_time(), report && !multipv ? &report : nullptr);
  Move last_best = NULL_MOVE;
  int stable_depths = 0;
  std::int32_t previous_score = 0;
  std::uint8_t completed = 0;
  thread.limits_armed = Limiter::may_cut(thread.is_main, 0);
  for (;;) {
    std::int32_t score = 0;
    for (std::size_t line = 0; line < line_count; ++line) {
      if (multipv && id.depth > 1) {
        aspiration_accept(id, lines[line].score);
      } else if (multipv) {
        id.alpha = -MATE;
        id.beta = MATE;
        id.delta = ASPIRATION_MARGIN;
      }
      score = aspiration_window(position, thread, id);
      if (thread.is_stopped())
        break;
      if (multipv) {
        found[line] = {score, id.pv[0], std::min(id.pv_length[0], PLY_SLOTS)};
        root.show(found[line].pv[0]);
      }
    }
    if (thread.is_stopped())
      break;
    if (multipv) {
      // The later searches may find a line better than an earlier one.
      std::stable_sort(found.begin(), found.end(),
                       [](const RootLine& a, const RootLine& b) { return a.score > b.score; });
      lines = found;
      root.clear_shown();
      score = lines[0].score;
      if (report)
        for (std::size_t k = 0; k < line_count; ++k) {
          SearchReport r = make_report(thread, id.depth, lines[k].score, Exact, {lines[k].pv.data(), lines[k].length},
                                       id.start_time);
          r.multipv = k + 1;
          report(r);
        }
    }
    completed = id.depth;
    thread.limits_armed = Limiter::may_cut(thread.is_main, id.depth);
    const Move best = multipv ? lines[0].pv[0] : id.pv[0][0];
    stable_depths = best == last_best ? stable_depths + 1 : 0;
    const std::int32_t drop = id.depth > 1 ? previous_score - score : 0;
    last_best = best;
    previous_score = score;
    id.score = score;
    if (root.mate_found(score))
      break;
    ++id.depth;
    const double best_move_share =
        thread.nodes ? double(thread.root_nodes[root_move_index(best)]) / double(thread.nodes) : 0.0;
    const IterationProgress progress{std::uint64_t(id.depth - 1), thread.search_nodes(),
                                     time_scale(stable_depths, drop, best_move_share)};
    if (!limiter.may_start_iteration(progress, thread.is_main))
      break;
  }
  root.clear_shown();

  // The team's total is then exact once every thread has returned.
  thread.publish_nodes();
  if (multipv) {
    // An interrupted depth's lines are not all known: the last complete
    // depth's stand.
    if (completed == 0)
      return SearchResult{NULL_MOVE, thread.nodes, 0, {}};
    const RootLine& best = lines[0];
    return SearchResult{best.pv[0],
                        thread.nodes,
                        best.score,
                        moves_text({best.pv.data(), best.length}),
                        best.length > 1 ? best.pv[1] : NULL_MOVE,
                        completed};
  }
  const std::size_t length = std::min(id.pv_length[0], PLY_SLOTS);
  SearchResult result{
      id.pv[0][0], thread.nodes, id.score, {}, length > 1 ? id.pv[0][1] : NULL_MOVE, std::uint8_t(id.depth - 1)};
  result.pv = moves_text({id.pv[0].data(), length});
  // The move played must head the last line a GUI was shown.
  if (id.report && !result.m.is_null() && result.m != id.shown) {
    (*id.report)(
        make_report(thread, id.line_depth, id.line_score, id.line_bound, {id.pv[0].data(), length}, id.start_time));
  }
  return result;
}

SearchReport make_report(const SearchWorker& thread, std::uint8_t depth, std::int32_t score, EntryFlag bound,
                         std::span<const Move> pv, Instant start) {
  return SearchReport{depth,
                      thread.seldepth,
                      score,
                      bound,
                      thread.search_nodes(),
                      Clock::now() - start,
                      thread.tt.hashfull(),
                      thread.search_tbhits(),
                      pv.first(std::min(pv.size(), PLY_SLOTS))};
}

}  // namespace tarvo
