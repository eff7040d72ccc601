#include "search.hpp"

#include <algorithm>
#include <optional>

#include "eval.hpp"
#include "magic.hpp"
#include "movegen.hpp"
#include "ordering.hpp"
#include "zobrist.hpp"

namespace {

// Quiescence search: how far below alpha the stand-pat score may be before
// no capture is expected to recover it.
constexpr std::int32_t QS_DELTA_MARGIN = 1000;
// A capture that loses more than this much material is not searched.
constexpr std::int32_t QS_SEE_THRESHOLD = 1;
// When the stand-pat score trails alpha by this much, only captures that win
// at least -QS_FUTILE_SEE_THRESHOLD are searched.
constexpr std::int32_t QS_FUTILITY_MARGIN = 200;
constexpr std::int32_t QS_FUTILE_SEE_THRESHOLD = -17;

// Pre-move pruning of non-PV nodes.
constexpr int RFP_MAX_DEPTH = 6;
constexpr std::int32_t RFP_MARGIN = 80;
constexpr int RAZOR_MAX_DEPTH = 4;
constexpr std::int32_t HOPELESS_MARGIN = 2000;
constexpr std::int32_t RAZOR_MARGIN = 300;
constexpr std::int32_t NULL_MOVE_DEPTH_MARGIN = 20;
constexpr std::int32_t NULL_MOVE_BASE_MARGIN = 200;

constexpr int IIR_MIN_DEPTH = 6;
constexpr int LMP_MAX_DEPTH = 6;
constexpr int SEE_PRUNE_MAX_LMR_DEPTH = 5;
constexpr std::int32_t SEE_TACTICAL_MARGIN = 70;
constexpr std::int32_t SEE_QUIET_MARGIN = 100;
constexpr int SINGULAR_MIN_DEPTH = 8;
constexpr std::int32_t SINGULAR_MARGIN = 20;
constexpr int MAX_NEW_DEPTH = 64;

// Plies 2..31 carry a usable evaluation two plies up for the improving test.
constexpr std::size_t IMPROVING_LAST_PLY = 31;

// Scores never leave the window a node was given; alpha < beta always holds.
std::int32_t clamp_to_window(std::int32_t v, std::int32_t alpha, std::int32_t beta) {
  return v < alpha ? alpha : v > beta ? beta : v;
}

std::int32_t piece_value(Piece p) { return p == NO_PIECE ? 0 : SEE_VALUES[piece_type(p)]; }

// Copies the child's line behind m into this ply's line.
void update_pv(Thread& s, Move m) {
  const std::size_t ply = s.ply;
  s.pv[ply][ply] = m;
  // A child that reached the deepest ply leaves an end index of 0: no copy.
  const std::size_t end = s.pv_length[ply + 1];
  for (std::size_t i = ply + 1; i < end; ++i)
    s.pv[ply][i] = s.pv[ply + 1][i];
  s.pv_length[ply] = end;
}

void update_killer_moves(Thread& s, Move cutoff_move) {
  auto& killers = s.info.killer_moves;
  if (killers[0][s.ply] != cutoff_move) {
    killers[1][s.ply] = killers[0][s.ply];
    killers[0][s.ply] = cutoff_move;
  }
}

// Rewards the cut-off move and penalises the moves before it in the list,
// counting list slots by the number of moves searched (the picker has put
// at least that many moves in order at the front of the list).
void update_history_table(Thread& s, const Board& b, const MoveList& moves, Move cutoff_move, int depth,
                          int moves_played) {
  const std::int32_t bonus = depth * depth;
  const std::size_t prefix = std::min<std::size_t>(std::size_t(moves_played), MAX_MOVES);
  for (std::size_t i = 0; i < prefix; ++i) {
    const Move mv = moves.moves[i];
    if (mv.is_null())
      break;
    std::int32_t& h = s.info.history_table[b.pieces_array[mv.square_from()]][mv.square_to()];
    h = std::clamp(mv == cutoff_move ? h + bonus : h - bonus, -HISTORY_LIMIT, HISTORY_LIMIT);
  }
}

void update_search_tables(Thread& s, const Board& b, const MoveList& moves, Move cutoff_move, bool tactical,
                          int depth, int moves_played) {
  if (tactical)
    return;
  update_killer_moves(s, cutoff_move);
  update_history_table(s, b, moves, cutoff_move, depth, moves_played);
}

// Singular extension test of the table move m, which has just been made.
// Searches the node without m at half depth against a margin below the
// table score. Returns the extension for m (board and ply as on entry), or
// nullopt when multi-cut ends the node (the move is then unmade).
std::optional<int> singularity(Thread& s, Board& position, Move m, Commit& commit, std::int32_t tt_score, int depth,
                               std::int32_t beta, bool cutnode) {
  undo_move(position, m, commit);
  --s.ply;
  const std::int32_t singular_score = tt_score - 2 * depth;
  const std::int32_t singular_beta = std::max(singular_score - SINGULAR_MARGIN, -MATE);
  s.info.excluded[s.ply] = m;
  const std::int32_t excluded_eval = negamax(s, position, depth / 2, singular_beta - 1, singular_beta, cutnode);
  s.info.excluded[s.ply] = NULL_MOVE;
  if (singular_beta >= beta && excluded_eval >= singular_beta)
    return std::nullopt;
  const int extension = excluded_eval < singular_beta ? 1 : tt_score >= beta ? -1 : 0;
  commit = play_unchecked(position, m);
  ++s.ply;
  return extension;
}

// Whether some legal move other than `excluded` exists.
bool has_legal_move(Board& position, const MoveList& list, Move excluded) {
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    if (m != excluded && is_legal(position, m))
      return true;
  }
  return false;
}

}  // namespace

bool is_insufficient_material(const Board& b) {
  if (b.bitboards[WP] | b.bitboards[BP] | b.bitboards[WR] | b.bitboards[BR] | b.bitboards[WQ] | b.bitboards[BQ])
    return false;
  for (Colour c : {White, Black}) {
    const std::uint64_t bishops = count(b.pieces(c, Bishop)), knights = count(b.pieces(c, Knight));
    if (bishops > 1 || knights > 2 || (bishops && knights))
      return false;
  }
  return true;
}

bool is_drawn(const Board& position) {
  if (position.fifty_move == 100)
    return true;
  // Every earlier position except the one just before (which had the other
  // side to move). history[0] is the set-up position, so nothing is compared
  // before the second move.
  // Positions before the last capture or pawn move differ in material or
  // pawns and cannot share the key, so the scan starts at the first position
  // after it: the answer is the same, and long games stay cheap.
  if (position.ply >= 2) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(position.ply - 1, HISTORY_SIZE));
    const std::size_t first = std::size_t(position.ply - std::min<std::uint64_t>(position.ply, position.fifty_move));
    const std::uint64_t key = position.hash_key;
    for (std::size_t i = first; i < n; ++i)
      if (position.history[i] == key)
        return true;
  }
  return is_insufficient_material(position);
}

NullMoveUndo make_null_move(Board& b) {
  const NullMoveUndo undo{b.en_passant, b.pinned, b.hash_key};
  const Colour passer = b.side_to_move;
  b.side_to_move = opponent(passer);
  b.last_move_null = true;
  // Pins now concern the other king; the old set would wrongly tie its pieces.
  b.pinned = 0;
  const Square k = b.king_square(b.side_to_move);
  Bitboard sliders = (BISHOP_RAYS[k] & (b.pieces(passer, Bishop) | b.pieces(passer, Queen))) |
                     (ROOK_RAYS[k] & (b.pieces(passer, Rook) | b.pieces(passer, Queen)));
  while (sliders) {
    const Bitboard between = RAY_BETWEEN[pop_lsb(sliders)][k] & b.all();
    if (between && !more_than_one(between))
      b.pinned |= between;
  }
  b.hash_key ^= SIDE_KEY;
  if (b.en_passant != NO_SQUARE) {
    b.hash_key ^= EP_KEYS[b.en_passant];
    b.en_passant = NO_SQUARE;
  }
  return undo;
}

void undo_null_move(Board& b, const NullMoveUndo& undo) {
  b.side_to_move = opponent(b.side_to_move);
  b.last_move_null = false;
  b.en_passant = undo.ep;
  b.pinned = undo.pinned;
  b.hash_key = undo.hash_key;
}

std::int32_t qsearch(Thread& s, Board& position, std::int32_t alpha, std::int32_t beta) {
  ++s.nodes;
  if (is_drawn(position))
    return 0;
  if (s.should_exit())
    return 0;
  if (s.ply >= MAX_PLY)
    return evaluate(position);

  EntryFlag hash_flag = UpperBound;
  Move best_move = NULL_MOVE;
  if (const auto entry = s.tt.lookup(position.hash_key)) {
    best_move = entry->best_move;
    if (entry->flag == Exact || (entry->flag == LowerBound && entry->eval >= beta) ||
        (entry->flag == UpperBound && entry->eval <= alpha))
      return clamp_to_window(entry->eval, alpha, beta);
  }

  const std::int32_t eval = evaluate(position);
  if (eval >= beta)
    return beta;
  if (eval < alpha - QS_DELTA_MARGIN)
    return alpha;
  alpha = std::max(alpha, eval);

  MoveList list = position.checkers ? gen_moves<false>(position) : gen_moves<true>(position);
  MovePicker picker(list, position, s, best_move);

  for (Move c = picker.next_move(); !c.is_null(); c = picker.next_move()) {
    // Even losing the moving piece for the victim keeps us above beta. Only
    // a legal move may claim that.
    const std::int64_t worst_case = std::int64_t(eval) + piece_value(position.pieces_array[c.square_to()]) -
                                    piece_value(position.pieces_array[c.square_from()]);
    if (worst_case > beta) {
      if (is_legal(position, c))
        return beta;
      continue;
    }
    if (!see(c, position, QS_SEE_THRESHOLD))
      continue;
    if (eval + QS_FUTILITY_MARGIN <= alpha && !see(c, position, QS_FUTILE_SEE_THRESHOLD))
      continue;
    if (!is_legal(position, c))
      continue;
    s.tt.prefetch(hash_update(position.hash_key, c, position));
    const Commit commit = play_unchecked(position, c);
    ++s.ply;
    const std::int32_t score = -qsearch(s, position, -beta, -alpha);
    undo_move(position, c, commit);
    --s.ply;
    if (s.is_stopped())
      return 0;
    if (score > alpha) {
      best_move = c;
      hash_flag = Exact;
      alpha = score;
    }
    if (alpha >= beta)
      break;
  }

  if (!s.is_stopped())
    s.tt.write(position.hash_key, TTEntry::make(0, alpha, hash_flag, best_move, position.hash_key));
  return alpha;
}

std::int32_t negamax(Thread& s, Board& position, int depth, std::int32_t alpha, std::int32_t beta, bool cutnode) {
  if (s.should_exit())
    return 0;
  const std::size_t ply = s.ply;
  if (ply >= MAX_PLY)
    return evaluate(position);
  s.pv_length[ply] = ply;
  if (depth <= 0)
    return qsearch(s, position, alpha, beta);
  ++s.nodes;

  const bool pv_node = beta - alpha != 1;
  const bool root = ply == 0;
  EntryFlag hash_flag = UpperBound;
  Move best_move = NULL_MOVE;
  int tt_depth = 0;
  std::int32_t tt_score = 0;
  EntryFlag tt_bound = Missing;
  const Move excluded = s.info.excluded[ply];
  const bool verifying = !excluded.is_null();

  if (!root && !verifying) {
    if (is_drawn(position))
      return 0;
    // No line from here can beat mating at the next ply or lose faster than now.
    const std::int32_t r_alpha = std::max(alpha, -MATE + std::int32_t(ply));
    const std::int32_t r_beta = std::min(beta, MATE - 1 - std::int32_t(ply));
    if (r_alpha >= r_beta)
      return r_alpha;
    if (const auto entry = s.tt.lookup(position.hash_key)) {
      tt_score = entry->eval;
      tt_depth = entry->depth;
      tt_bound = entry->flag;
      best_move = entry->best_move;
      if (!pv_node && tt_depth >= depth &&
          (tt_bound == Exact || (tt_bound == LowerBound && tt_score >= beta) ||
           (tt_bound == UpperBound && tt_score <= alpha)))
        return clamp_to_window(tt_score, alpha, beta);
    }
  }
  const bool tt_move = !best_move.is_null();
  const bool tt_move_capture = tt_move && best_move.is_capture(position);

  s.info.killer_moves[0][ply + 1] = NULL_MOVE;
  s.info.killer_moves[1][ply + 1] = NULL_MOVE;

  const bool in_check = position.checkers != 0;
  bool improving = false;
  if (!in_check && !verifying && s.do_pruning) {
    const std::int32_t static_eval = evaluate(position);
    s.info.ss[ply].eval = static_eval;
    improving = ply >= 2 && ply <= IMPROVING_LAST_PLY && static_eval > s.info.ss[ply - 2].eval;
    if (!pv_node) {
      if (depth <= RFP_MAX_DEPTH) {
        if (static_eval - RFP_MARGIN * (depth - improving) >= beta)
          return static_eval;
        if (depth <= RAZOR_MAX_DEPTH && static_eval + HOPELESS_MARGIN <= alpha)
          return static_eval;
        if (depth <= RAZOR_MAX_DEPTH && static_eval + RAZOR_MARGIN * depth <= alpha) {
          const std::int32_t score = qsearch(s, position, alpha, beta);
          if (score > alpha)
            return score;
        }
      }
      if (!position.is_kp_endgame() && !position.last_move_null && !root &&
          static_eval >= beta - NULL_MOVE_DEPTH_MARGIN * depth + NULL_MOVE_BASE_MARGIN) {
        const NullMoveUndo undo = make_null_move(position);
        ++s.ply;
        const int r = std::min((static_eval - beta) / 256, 3) + depth / 4;
        const int reduced_depth = std::max(depth - r - 2, 1);
        const std::int32_t null_move_eval = -negamax(s, position, reduced_depth, -beta, -beta + 1, !cutnode);
        undo_null_move(position, undo);
        --s.ply;
        if (null_move_eval >= beta)
          return beta;
      }
    }
  }

  // Without a table move the ordering is poor: spend one ply less.
  if (depth >= IIR_MIN_DEPTH && !tt_move && (pv_node || cutnode))
    --depth;

  MoveList move_list = gen_moves<false>(position);
  MovePicker picker(move_list, position, s, best_move);

  // Only read below LMP_MAX_DEPTH.
  const int lmp_threshold = improving ? depth * depth + 2 : depth * depth / 2;
  const int lmr_start = 1 + root + pv_node + !tt_move;
  const bool singular_candidate =
      !root && !verifying && depth >= SINGULAR_MIN_DEPTH && tt_bound != UpperBound && tt_depth >= depth - 3;
  const std::int32_t singular_score = tt_score - 2 * depth;
  const int default_extension = in_check && !root ? 1 : 0;
  const int depth_index = std::min(depth, 31);
  const auto& reductions = s.info.lmr_table.reduction_table;
  const auto& killers = s.info.killer_moves;

  int moves_seen = 0;
  int moves_played = 0;
  bool skip_quiets = false;

  for (Move m = picker.next_move(); !m.is_null(); m = picker.next_move()) {
    ++moves_seen;
    if (m == excluded)
      continue;
    const bool tactical = m.is_tactical(position);
    const bool quiet = !tactical;

    if (!root && alpha > MATED_ALPHA) {
      const bool is_killer = m == killers[0][ply] || m == killers[1][ply];
      if (skip_quiets && !is_killer && quiet)
        continue;
      const int r = reductions[quiet][depth_index][std::min(moves_seen, 31)];
      const int lmr_depth = depth - r - !improving;
      if (lmr_depth <= SEE_PRUNE_MAX_LMR_DEPTH && !pv_node && moves_seen >= 2) {
        const std::int32_t threshold = (tactical ? SEE_TACTICAL_MARGIN : SEE_QUIET_MARGIN) * depth;
        if (!see(m, position, threshold))
          continue;
      }
      skip_quiets = skip_quiets || (depth < LMP_MAX_DEPTH && !in_check && moves_seen > lmp_threshold);
    }

    if (!is_legal(position, m))
      continue;
    // Start loading the child's table slot while the move is made (the key
    // misses only a change of castling rights, which merely wastes the hint).
    s.tt.prefetch(hash_update(position.hash_key, m, position));
    Commit commit = play_unchecked(position, m);
    ++s.ply;

    int extension = default_extension;
    if (singular_candidate && m == best_move) {
      const std::optional<int> singular =
          singularity(s, position, m, commit, tt_score, depth, beta, cutnode);
      if (!singular)
        return singular_score;
      extension = *singular;
    }
    const int new_depth = std::clamp(depth - 1 + extension, 0, MAX_NEW_DEPTH);

    const int n = moves_played + 1;
    std::int32_t eval;
    if (n == 1) {
      eval = -negamax(s, position, new_depth, -beta, -alpha, false);
    } else {
      if (depth >= 2 && n > lmr_start && !in_check && !tactical) {
        const int reduction = reductions[quiet][depth_index][std::min(n, 31)] + !improving + cutnode +
                              tt_move_capture - pv_node;
        const int reduced_depth = std::min(std::max(new_depth - reduction, 1), new_depth);
        eval = -negamax(s, position, reduced_depth, -alpha - 1, -alpha, true);
      } else {
        eval = alpha + 1;
      }
      if (eval > alpha)
        eval = -negamax(s, position, new_depth, -alpha - 1, -alpha, !cutnode);
      if (eval > alpha && eval < beta)
        eval = -negamax(s, position, new_depth, -beta, -alpha, false);
    }

    undo_move(position, m, commit);
    --s.ply;
    if (s.is_stopped())
      return 0;
    if (root)
      ++s.moves_fully_searched;
    moves_played = n;

    if (eval > alpha) {
      update_pv(s, m);
      best_move = m;
      hash_flag = Exact;
      alpha = eval;
    }
    if (eval >= beta) {
      update_search_tables(s, position, move_list, m, tactical, depth, n);
      hash_flag = LowerBound;
      break;
    }
  }

  if (moves_played == 0) {
    // Pruning can skip every move of a position that has moves: that is
    // not a mate or a stalemate.
    if (has_legal_move(position, move_list, excluded))
      return alpha;
    return in_check ? -MATE + std::int32_t(ply) : 0;
  }

  if (!s.is_stopped())
    s.tt.write(position.hash_key,
               TTEntry::make(std::uint8_t(depth), alpha, hash_flag, best_move, position.hash_key));
  return alpha;
}

IterDeepData::IterDeepData(Instant start, bool show, Instant soft)
    : eval(0),
      pv{},
      pv_length{},
      delta(ASPIRATION_MARGIN),
      alpha(-MATE),
      beta(MATE),
      depth(1),
      show_thinking(show),
      start_time(start),
      soft_limit(soft) {}

namespace {

std::int32_t clamp_bound(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, -MATE, MATE)); }

// Half again as wide, saturating at the widest window.
std::int32_t widen(std::int32_t delta) {
  return std::int32_t(std::min<std::int64_t>(std::int64_t(delta) + delta / 2, MATE));
}

void save_line(IterDeepData& id, const Thread& s) {
  id.pv = s.pv;
  id.pv_length = s.pv_length;
}

}  // namespace

void aspiration_accept(IterDeepData& id, std::int32_t eval) {
  id.alpha = clamp_bound(std::int64_t(eval) - ASPIRATION_MARGIN);
  id.beta = clamp_bound(std::int64_t(eval) + ASPIRATION_MARGIN);
  id.delta = ASPIRATION_MARGIN;
}

void aspiration_fail_low(IterDeepData& id) {
  id.alpha = clamp_bound(std::int64_t(id.alpha) - id.delta);
  id.beta = clamp_bound((std::int64_t(id.alpha) + id.beta) / 2);
  id.delta = widen(id.delta);
}

void aspiration_fail_high(IterDeepData& id) {
  id.beta = clamp_bound(std::int64_t(id.beta) + id.delta);
  id.delta = widen(id.delta);
}

std::int32_t aspiration_window(Board& position, Thread& s, IterDeepData& id) {
  for (;;) {
    s.ply = 0;
    const std::int32_t eval = negamax(s, position, id.depth, id.alpha, id.beta, false);
    if (s.is_stopped()) {
      if (s.moves_fully_searched > 0)
        save_line(id, s);
      return 0;
    }
    s.moves_fully_searched = 0;
    if (id.alpha < eval && eval < id.beta) {
      save_line(id, s);
      aspiration_accept(id, eval);
      if (id.show_thinking)
        print_thinking(id.depth, eval, s, id.start_time);
      return eval;
    }
    if (eval <= id.alpha) {
      aspiration_fail_low(id);
    } else {
      aspiration_fail_high(id);
      save_line(id, s);
    }
  }
}

void reset_thread(Thread& s) {
  for (auto& row : s.pv)
    row.fill(NULL_MOVE);
  s.pv_length.fill(0);
  for (auto& row : s.info.history_table)
    row.fill(0);
  for (auto& row : s.info.killer_moves)
    row.fill(NULL_MOVE);
  s.ply = 0;
  s.nodes = 0;
  s.moves_fully_searched = 0;
}

MoveData iterative_deepening(Board& position, std::uint64_t soft_limit, std::uint64_t hard_limit, Thread& s,
                             bool show_thinking, std::uint64_t max_depth) {
  const Instant start = Clock::now();
  reset_thread(s);
  s.timer.end_time = start + std::chrono::milliseconds(std::min(hard_limit, MAX_TIME_MS));
  const Instant soft = Clock::now() + std::chrono::milliseconds(std::min(soft_limit, MAX_TIME_MS));
  max_depth = std::clamp<std::uint64_t>(max_depth, 1, MAX_DEPTH);

  // Mated, stalemated, or only the excluded move: nothing to search.
  const MoveList root_moves = gen_moves<false>(position);
  if (!has_legal_move(position, root_moves, s.info.excluded[0]))
    return MoveData{NULL_MOVE, 0, 0, {}};

  IterDeepData id(start, show_thinking, soft);
  for (;;) {
    const std::int32_t score = aspiration_window(position, s, id);
    if (s.is_stopped())
      break;
    id.eval = score;
    ++id.depth;
    if (id.depth > max_depth || Clock::now() > id.soft_limit)
      break;
  }

  MoveData result{id.pv[0][0], s.nodes, id.eval, {}};
  const std::size_t length = std::min(id.pv_length[0], PLY_SLOTS);
  for (std::size_t i = 0; i < length; ++i) {
    result.pv += id.pv[0][i].uci();
    result.pv += ' ';
  }
  return result;
}

std::string thinking_line(std::uint8_t depth, std::int32_t eval, const Thread& s, Instant start) {
  std::string pv;
  const std::size_t length = std::min(s.pv_length[0], PLY_SLOTS);
  for (std::size_t i = 0; i < length; ++i) {
    pv += ' ';
    pv += s.pv[0][i].uci();
  }
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(Clock::now() - start).count();
  const auto micros = duration_cast<microseconds>(Clock::now() - start).count();
  std::uint64_t nps = 0;
  if (micros > 0) {
    const double rate = double(s.nodes) / double(micros) * 1e6;
    // 2^64 as a double: anything at or above it saturates.
    constexpr double LIMIT = 18446744073709551616.0;
    nps = rate >= LIMIT ? UINT64_MAX : rate > 0 ? std::uint64_t(rate) : 0;
  }
  return "info depth " + std::to_string(depth) + " score cp " + std::to_string(eval) + " nodes " +
         std::to_string(s.nodes) + " pv" + pv + " time " + std::to_string(millis) + " nps " + std::to_string(nps);
}

void print_thinking(std::uint8_t depth, std::int32_t eval, const Thread& s, Instant start) {
  write_out(thinking_line(depth, eval, s, start));
}
