#include "perft.hpp"

#include <chrono>
#include <span>
#include <string>

#include "movegen.hpp"
#include "text.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

// Order matters, since failures are reported by position number, starting at 1. Entries 13 and 17
// share 37665329 because turning the board round and swapping colours maps one onto the other.
const PerftCase PERFT_SUITE[25] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5, 4865609},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5, 193690690},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5, 15833292},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5, 89941194},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5, 164075551},
    {"2bqr3/rp2ppbk/2p2np1/p1Pp3p/N2P1B1P/6P1/PPQRPPB1/4R1K1 b - - 8 21", 5, 40034887},
    {"r2q1rk1/1p2npb1/p1n1b1pp/2ppp3/PP2P3/2PP1N1P/2N2PP1/R1BQRBK1 b - b3 0 13", 5, 74778465},
    {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", 6, 764643},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 6, 179862938},
    {"4k3/8/8/8/8/8/8/4K2R b K - 0 1", 6, 899442},
    {"3k4/3pp3/8/8/8/8/3PP3/3K4 w - - 0 1", 6, 199002},
    {"n1n5/1Pk5/8/8/8/8/5Kp1/5N1N w - - 0 1", 6, 37665329},
    {"8/PPPk4/8/8/8/8/4Kppp/8 w - - 0 1", 6, 28859283},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N w - - 0 1", 6, 71179139},
    {"8/Pk6/8/8/8/8/6Kp/8 b - - 0 1", 6, 1030499},
    {"n1n5/1Pk5/8/8/8/8/5Kp1/5N1N b - - 0 1", 6, 37665329},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 6, 71179139},
    {"k7/8/3p4/8/8/4P3/8/7K w - - 0 1", 6, 28662},
    {"8/8/3k4/3p4/8/3P4/3K4/8 b - - 0 1", 6, 157093},
    {"K7/8/8/3Q4/4q3/8/8/7k b - - 0 1", 6, 3370175},
    {"R6r/8/8/2K5/5k2/8/8/r6R b - - 0 1", 6, 524966748},
    {"7k/RR6/8/8/8/8/rr6/7K w - - 0 1", 6, 44956585},
    {"B6b/8/8/8/2K5/4k3/8/b6B w - - 0 1", 6, 22823890},
    {"8/4K3/5P2/1p6/4N2p/1k3n2/6p1/8 w - - 0 53", 6, 19350596},
};

// Counts from Debian's stockfish 15.1 with UCI_Chess960 on. Castling where
// king and rook swap squares, where either already stands on its
// destination, and where the rook shields the king's path.
const PerftCase PERFT_960_SUITE[7] = {
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 5, 8146062},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", 5, 16253601},
    {"1r4kr/8/8/8/8/8/8/1R4KR w KQkq - 0 1", 5, 5499831},
    {"2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", 5, 6236222},
    {"1rk3r1/8/8/8/8/8/8/1RK3R1 w GBgb - 0 1", 5, 4943472},
    {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", 5, 353895},
    {"5kr1/8/8/8/8/8/8/5KR1 b Gg - 0 1", 5, 295761},
};

namespace {

// Squares the side not to move attacks, looking through the moving side's
// king so that a king cannot step back along a checking line.
Bitboard danger_squares(const Board& b) {
  const Colour us = b.side_to_move;
  return attacked_by(b, opponent(us), b.all() ^ b.pieces(us, King));
}

// Number of legal moves, counted with bitboards instead of testing each
// generated move: perft spends most of its time one ply above the leaves.
// Pawn moves, being few and full of special cases, still go through the
// generator and is_legal.
std::uint64_t count_legal_fast(Board& b) {
  const Colour us = b.side_to_move;
  const Square k = b.king_square(us);
  const Bitboard danger = danger_squares(b);
  std::uint64_t n = count(KING_ATTACKS[k] & ~b.us() & ~danger);
  // In double check only the king can move, so its count is already the full answer.
  if (more_than_one(b.checkers))
    return n;
  const Bitboard targets = target_squares(b, b.checkers != 0);
  const Bitboard occ = b.all();
  auto add = [&](Square s, Bitboard attacks) {
    // A pinned piece may move only along the line through its king: a rook on e4 pinned against a
    // king on e1 keeps its e-file squares and loses the fourth rank.
    if (b.pinned & bb(s))
      attacks &= LINE_RAYS[s][k];
    n += count(attacks & targets);
  };
  // A pinned knight can never stay on the pin line, so it is left out altogether.
  for (Bitboard p = b.pieces(us, Knight) & ~b.pinned; p;)
    n += count(KNIGHT_ATTACKS[pop_lsb(p)] & targets);
  for (Bitboard p = b.pieces(us, Bishop); p;) {
    Square s = pop_lsb(p);
    add(s, get_bishop_attacks(s, occ));
  }
  for (Bitboard p = b.pieces(us, Rook); p;) {
    Square s = pop_lsb(p);
    add(s, get_rook_attacks(s, occ));
  }
  for (Bitboard p = b.pieces(us, Queen); p;) {
    Square s = pop_lsb(p);
    add(s, get_queen_attacks(s, occ));
  }
  // Pawns and castling: the few remaining moves, tested one by one.
  MoveList list;
  // The index returned by each generator is where the next one starts writing, so the calls must
  // stay chained. Castling is left out when in check, as it is never legal then.
  std::size_t i = pawn_push_moves(list, b, 0);
  if (!b.checkers)
    i = castling_moves(list, b, i);
  gen_pawn_captures(list, b, i);
  for (Move m : list) {
    // Castling is tested here only for an attacked to-square, so its other conditions have to be
    // settled by castling_moves.
    if (m.is_castling() ? !(danger & bb(m.square_to())) : is_legal(b, m))
      ++n;
  }
  return n;
}

// Legal moves one by one, for the reporting form.
std::uint64_t count_legal(Board& b, bool report) {
  MoveList list = gen_moves<false>(b);
  std::uint64_t n = 0;
  for (Move m : list) {
    if (!is_legal(b, m))
      continue;
    ++n;
    if (report)
      write_out(move_text(m, b) + ": 1");
  }
  return n;
}

}  // namespace

// Leaves the board as it found it, because each move is undone before the next is tried. Without a
// reporting depth the comparison is false at every level and nothing is printed.
std::uint64_t perft(unsigned depth, Board& b, std::optional<unsigned> reporting_depth) {
  if (depth == 0)
    return 1;
  const bool report = reporting_depth == depth;
  if (depth == 1)
    return report ? count_legal(b, true) : count_legal_fast(b);
  MoveList list = gen_moves<false>(b);
  std::uint64_t total = 0;
  for (Move m : list) {
    if (!is_legal(b, m))
      continue;
    Commit c = play_unchecked(b, m);
    std::uint64_t n = perft(depth - 1, b, reporting_depth);
    // The undo has to come before move_text, which is given the position the move is played from.
    undo_move(b, m, c);
    if (report)
      write_out(move_text(m, b) + ": " + std::to_string(n));
    total += n;
  }
  return total;
}

namespace {

// Stops at the first mismatch, so the elapsed time is printed only for a suite that passed
// completely.
bool run_suite(std::span<const PerftCase> suite, bool chess960, const std::string& name) {
  auto start = std::chrono::steady_clock::now();
  int index = 1;
  for (const PerftCase& pc : suite) {
    Board b = Board::from(pc.fen, chess960);
    std::uint64_t n = perft(pc.depth, b, std::nullopt);
    if (n != pc.nodes) {
      write_err(name + " Position " + std::to_string(index) + ": FAILED (computed " + std::to_string(n) +
                ", expected " + std::to_string(pc.nodes) + ")");
      return false;
    }
    write_out(name + " Position " + std::to_string(index) + ": Passed");
    ++index;
  }
  write_out(name + " completed in: " + format_duration(std::chrono::steady_clock::now() - start));
  return true;
}

}  // namespace

bool full_perft() {
  return run_suite(PERFT_SUITE, false, "Perft") && run_suite(PERFT_960_SUITE, true, "Chess960 Perft");
}

}  // namespace tarvo
