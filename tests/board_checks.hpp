#pragma once
// Checks of a position's incremental state that need no test framework, so
// that the fuzzing harnesses use the very checks the test suites use. Each
// returns a description of the first fault it finds, or an empty string.
// The test suites reach them through test_util.hpp.

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "zobrist.hpp"

namespace tarvo {

// The first field in which two boards differ. Field by field: Board has
// padding, so memcmp would compare garbage.
inline std::string board_difference(const Board& a, const Board& b) {
  if (a.bitboards != b.bitboards)
    return "bitboards differ";
  if (a.pieces_array != b.pieces_array)
    return "pieces_array differs";
  if (a.occupancies != b.occupancies)
    return "occupancies differ";
  if (a.castling != b.castling)
    return "castling differs";
  if (a.en_passant != b.en_passant)
    return "en_passant differs";
  if (a.side_to_move != b.side_to_move)
    return "side_to_move differs";
  if (a.fifty_move != b.fifty_move)
    return "fifty_move differs";
  if (a.ply != b.ply)
    return "ply differs";
  if (a.ply_offset != b.ply_offset)
    return "ply_offset differs";
  if (a.last_move_null != b.last_move_null)
    return "last_move_null differs";
  if (a.hash_key != b.hash_key)
    return "hash_key differs";
  if (a.history != b.history)
    return "history differs";
  if (a.checkers != b.checkers)
    return "checkers differ";
  if (a.pinned != b.pinned)
    return "pinned differs";
  return {};
}

// Where the incremental state of `b` disagrees with a fresh set-up from its
// own FEN (or with the key computed from scratch).
inline std::string fresh_difference(const Board& b) {
  const std::string fen = b.fen();
  Board fresh;
  try {
    fresh = Board::from(fen, b.chess960);
  } catch (const std::exception& e) {
    return "its own FEN " + fen + " is refused: " + e.what();
  }
  const char* field = nullptr;
  if (fresh.fen() != fen)
    field = "FEN";
  else if (b.hash_key != hash(b))
    field = "key against the key from scratch";
  else if (b.hash_key != fresh.hash_key)
    field = "key";
  else if (b.history[b.ply] != b.hash_key)
    field = "last key of the history";
  else if (b.checkers != fresh.checkers)
    field = "checkers";
  else if (b.pinned != fresh.pinned)
    field = "pinned";
  else if (b.bitboards != fresh.bitboards)
    field = "bitboards";
  else if (b.pieces_array != fresh.pieces_array)
    field = "pieces_array";
  else if (b.occupancies != fresh.occupancies)
    field = "occupancies";
  return field ? std::string(field) + " differs from a fresh set-up of " + fen : std::string();
}

// Leaf count by the plainest rule: make every pseudo-legal move and keep it
// when the mover's king is not attacked afterwards. It shares generation
// with perft but none of the legality shortcuts (pins, check evasion, en
// passant, king steps, the counting of the last ply).
inline std::uint64_t plain_perft(Board& b, unsigned depth) {
  if (depth == 0)
    return 1;
  const MoveList list = gen_moves<false>(b);
  std::uint64_t total = 0;
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    const Colour mover = b.side_to_move;
    const Commit c = play_unchecked(b, m);
    if (!is_attacked(b.king_square(mover), opponent(mover), b))
      total += plain_perft(b, depth - 1);
    undo_move(b, m, c);
  }
  return total;
}

// Walks every legal move to `depth`, in generation order, depth first.
// After each move `visit(before, move, after)` may report a fault (a
// non-empty string); after each unmake the board must equal, field for
// field, what it was before the move. The first fault ends the walk and is
// returned with the move and the position it happened in.
template <class Visit>
std::string walk_moves(Board& b, unsigned depth, Visit&& visit) {
  if (depth == 0)
    return {};
  const MoveList list = gen_legal(b);
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    const Board before = b;
    const Commit c = play_unchecked(b, m);
    std::string fault = visit(static_cast<const Board&>(before), m, static_cast<const Board&>(b));
    if (fault.empty())
      fault = walk_moves(b, depth - 1, visit);
    if (!fault.empty())
      return fault.find(" <- ") == std::string::npos ? fault + " <- " + m.uci() + " in " + before.fen()
                                                     : fault + " <- " + m.uci();
    undo_move(b, m, c);
    if (std::string diff = board_difference(b, before); !diff.empty())
      return "unmaking " + m.uci() + " in " + before.fen() + ": " + diff;
  }
  return {};
}

// The same position with the board turned over, the colours swapped and the
// other side to move: it has the same value and the same move tree.
inline std::string colour_flipped(std::string_view fen) {
  std::istringstream in{std::string(fen)};
  std::string placement, side, castling, ep, half, full;
  in >> placement >> side >> castling >> ep >> half >> full;
  auto swap_case = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isupper(u) ? char(std::tolower(u)) : char(std::toupper(u));
  };
  std::vector<std::string> ranks(1);
  for (char c : placement) {
    if (c == '/')
      ranks.emplace_back();
    else
      ranks.back() += swap_case(c);
  }
  std::string out;
  for (auto r = ranks.rbegin(); r != ranks.rend(); ++r)
    out += (out.empty() ? "" : "/") + *r;
  out += side == "w" ? " b " : " w ";
  std::string rights;
  for (char c : std::string_view("KQkq"))
    if (castling.find(swap_case(c)) != std::string::npos)
      rights += c;
  out += rights.empty() ? "-" : rights;
  out += ' ';
  out += ep == "-" || ep.size() != 2 ? ep : std::string{ep[0], ep[1] == '3' ? '6' : '3'};
  return out + " " + half + " " + full;
}

}  // namespace tarvo
