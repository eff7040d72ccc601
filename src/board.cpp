#include "board.hpp"

#include <cstdio>
#include <iostream>
#include <vector>

#include "magic.hpp"
#include "movegen.hpp"
#include "output.hpp"
#include "text.hpp"
#include "zobrist.hpp"

namespace {

constexpr std::string_view CASTLING_TOKENS[16] = {"-",  "K",  "Q",   "KQ",  "k",   "Kk",  "Qk",  "KQk",
                                                  "q",  "Kq", "Qq",  "KQq", "kq",  "Kkq", "Qkq", "KQkq"};

std::vector<std::string_view> split_fields(std::string_view rest) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    auto sp = rest.find(' ', start);
    fields.push_back(rest.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos)
      break;
    start = sp + 1;
  }
  return fields;
}

// Move numbers beyond this are surely typos; they would only distort the
// move number we write back.
constexpr std::uint64_t MAX_FULL_MOVE = 1u << 30;

}  // namespace

Board Board::from(std::string_view fen) {
  Board b;
  b.bitboards.fill(0);
  b.pieces_array.fill(NO_PIECE);
  b.occupancies.fill(0);
  b.castling = 0;
  b.en_passant = NO_SQUARE;
  b.side_to_move = White;
  b.fifty_move = 0;
  b.ply = 0;
  b.ply_offset = 0;
  b.last_move_null = false;
  b.hash_key = 0;
  b.history.fill(0);
  b.checkers = 0;
  b.pinned = 0;

  auto space = fen.find(' ');
  std::string_view board_field = fen.substr(0, space);
  auto fields = split_fields(space == std::string_view::npos ? std::string_view{} : fen.substr(space + 1));

  if (fields[0] == "w")
    b.side_to_move = White;
  else if (fields[0] == "b")
    b.side_to_move = Black;
  else
    throw ParseError("invalid colour to move flag in fen string");
  if (fields.size() < 5)
    throw ParseError("invalid fen string: expected six fields");

  bool castling_ok = false;
  for (unsigned v = 0; v < 16; ++v)
    if (fields[1] == CASTLING_TOKENS[v]) {
      b.castling = std::uint8_t(v);
      castling_ok = true;
    }
  if (!castling_ok)
    throw ParseError("invalid castling flag " + std::string(fields[1]));

  if (fields[2] != "-")
    b.en_passant = square(fields[2]);

  auto half = parse_unsigned(fields[3]);
  if (!half || *half > 255)
    throw ParseError("invalid half-move clock in fen string");
  b.fifty_move = std::uint8_t(*half);

  auto full = parse_unsigned(fields[4]);
  if (!full || *full > MAX_FULL_MOVE)
    throw ParseError("invalid full-move number in fen string");
  // Move number 0 is common in hand-written FENs; read it as 1.
  std::uint64_t move_number = *full == 0 ? 1 : *full;
  b.ply_offset = 2 * (move_number - 1) + (b.side_to_move == Black ? 1 : 0);

  int r = 7;
  unsigned f = 0;
  for (char c : board_field) {
    if (c == '/') {
      if (f != 8)
        throw ParseError("invalid file count on / " + std::to_string(f));
      if (r == 0)
        throw ParseError("too many ranks in fen string");
      --r;
      f = 0;
    } else if (f == 8) {
      throw ParseError(std::string("file count 8 and no newline ") + c);
    } else if (c >= '1' && c <= '8') {
      f += unsigned(c - '0');
      if (f > 8)
        throw ParseError("invalid file count " + std::to_string(f) + " in fen string");
    } else {
      Piece p;
      try {
        p = ascii_to_piece(c);
      } catch (const ParseError&) {
        throw ParseError(std::string("unexpected character ") + c);
      }
      Square s = Square(r * 8 + f);
      b.bitboards[p] |= bb(s);
      b.pieces_array[s] = p;
      ++f;
    }
  }

  for (int p = 0; p < 12; ++p)
    b.occupancies[p < 6 ? 0 : 1] |= b.bitboards[p];
  b.occupancies[2] = b.occupancies[0] | b.occupancies[1];

  // Move generation, make/unmake and the search trust what follows.
  if (count(b.bitboards[WK]) != 1 || count(b.bitboards[BK]) != 1)
    throw ParseError("invalid position: each side needs exactly one king");
  if ((b.bitboards[WP] | b.bitboards[BP]) & (RANK_1 | RANK_8))
    throw ParseError("invalid position: pawns on the first or last rank");
  if (is_attacked(b.king_square(opponent(b.side_to_move)), b.side_to_move, b))
    throw ParseError("invalid position: the side not to move is in check");

  // Rights whose king or rook has left home cannot be used: drop them.
  if (b.pieces_array[E1] != WK)
    b.castling &= ~(WHITE_KING_SIDE | WHITE_QUEEN_SIDE);
  if (b.pieces_array[E8] != BK)
    b.castling &= ~(BLACK_KING_SIDE | BLACK_QUEEN_SIDE);
  if (b.pieces_array[H1] != WR)
    b.castling &= ~WHITE_KING_SIDE;
  if (b.pieces_array[A1] != WR)
    b.castling &= ~WHITE_QUEEN_SIDE;
  if (b.pieces_array[H8] != BR)
    b.castling &= ~BLACK_KING_SIDE;
  if (b.pieces_array[A8] != BR)
    b.castling &= ~BLACK_QUEEN_SIDE;

  // Keep an en passant square only behind a pawn that can just have double-stepped.
  if (b.en_passant != NO_SQUARE) {
    Square ep = b.en_passant;
    bool ok = b.side_to_move == White
                  ? rank(ep) == 5 && b.pieces_array[ep - 8] == BP && b.pieces_array[ep] == NO_PIECE &&
                        b.pieces_array[ep + 8] == NO_PIECE
                  : rank(ep) == 2 && b.pieces_array[ep + 8] == WP && b.pieces_array[ep] == NO_PIECE &&
                        b.pieces_array[ep - 8] == NO_PIECE;
    if (!ok)
      b.en_passant = NO_SQUARE;
  }

  b.hash_key = hash(b);
  b.history[0] = b.hash_key;
  b.compute_checkers_and_pins();
  b.nnue = Accumulator::from_board(b);

  // The move list has a fixed capacity; refuse made-up positions that exceed it.
  if (gen_moves<false>(b).size() == MAX_MOVES)
    throw ParseError("invalid position: too many moves");
  return b;
}

std::string Board::fen() const {
  std::string out;
  for (int r = 7; r >= 0; --r) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      Piece p = pieces_array[r * 8 + f];
      if (p == NO_PIECE) {
        ++empty;
        continue;
      }
      if (empty)
        out += char('0' + empty);
      empty = 0;
      out += piece_to_ascii(p);
    }
    if (empty)
      out += char('0' + empty);
    if (r)
      out += '/';
  }
  out += side_to_move == White ? " w " : " b ";
  out += CASTLING_TOKENS[castling];
  out += ' ';
  out += en_passant == NO_SQUARE ? std::string("-") : coordinate(en_passant);
  out += ' ' + std::to_string(fifty_move);
  out += ' ' + std::to_string(game_ply() / 2 + 1);
  return out;
}

std::string Board::diagram() const {
  std::string out;
  for (int r = 7; r >= 0; --r) {
    out += char('1' + r);
    for (int f = 0; f < 8; ++f) {
      Square s = Square(r * 8 + f);
      char c = '.';
      for (int p = 0; p < 12; ++p)
        if (bitboards[p] & bb(s)) {
          c = piece_to_ascii(Piece(p));
          break;
        }
      out += ' ';
      out += c;
    }
    out += '\n';
  }
  out += "  a b c d e f g h\n\n";
  out += side_to_move == White ? "White to move\n" : "Black to move\n";
  out += "Castling: ";
  out += castling ? std::string(CASTLING_TOKENS[castling]) : "NONE";
  out += "\nEn passant: " + (en_passant == NO_SQUARE ? std::string("NONE") : coordinate(en_passant));
  out += "\nFEN: " + fen() + "\n";
  return out;
}

void Board::print_board() const {
  std::string d = diagram();
  std::fwrite(d.data(), 1, d.size(), stdout);
  std::fflush(stdout);
}

bool Board::is_kp_endgame() const {
  return all() == (bitboards[WK] | bitboards[BK] | bitboards[WP] | bitboards[BP]);
}

void Board::compute_checkers_and_pins() {
  const Colour us = side_to_move, them = opponent(us);
  const Square k = king_square(us);
  checkers |= KNIGHT_ATTACKS[k] & pieces(them, Knight);
  checkers |= PAWN_ATTACKS[us][k] & pieces(them, Pawn);
  add_slider_checks_and_pins();
}

void Board::trim_history() {
  // Room for a full search (63 plies) on top of the game.
  constexpr std::uint64_t LIMIT = HISTORY_SIZE - 128;
  if (ply < LIMIT)
    return;
  // Keys before the last irreversible move cannot repeat; fifty_move is at
  // most 255, far below LIMIT.
  std::uint64_t keep = std::min<std::uint64_t>(fifty_move, ply);
  std::uint64_t drop = ply - keep;
  for (std::uint64_t i = 0; i <= keep; ++i)
    history[i] = history[drop + i];
  for (std::uint64_t i = keep + 1; i < HISTORY_SIZE; ++i)
    history[i] = 0;
  ply = keep;
  ply_offset += drop;
}
