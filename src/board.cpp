#include "board.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "magic.hpp"
#include "movegen.hpp"
#include "text.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"
#include "zobrist.hpp"

namespace tarvo {

namespace {

constexpr std::string_view CASTLING_TOKENS[16] = {"-", "K",  "Q",  "KQ",  "k",  "Kk",  "Qk",  "KQk",
                                                  "q", "Kq", "Qq", "KQq", "kq", "Kkq", "Qkq", "KQkq"};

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

// The rights a castling field names, checked for form before the board is
// read: each entry is the field's character for that right ('K', 'Q', or a
// file letter), upper case for white; 0 for none. Only once the pieces are
// placed can a character be tied to a rook.
struct CastlingText {
  std::array<char, 4> chars{};  // in the order read, white's first
  std::size_t count = 0;
};

bool is_file_letter(char c) { return (c >= 'A' && c <= 'H') || (c >= 'a' && c <= 'h'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char to_upper(char c) { return is_upper(c) ? c : char(c - 'a' + 'A'); }

[[noreturn]] void refuse_castling(std::string_view field, std::string_view why = {}) {
  throw ParseError("invalid castling flag " + std::string(field) + std::string(why));
}

CastlingText read_castling_text(std::string_view field, bool chess960) {
  CastlingText text;
  if (field == "-")
    return text;
  if (!chess960) {
    // Standard chess: KQkq in that order, where the files of its rooks
    // (HAha) may stand for the same rights.
    std::string standard(field);
    for (char& c : standard) {
      if (c == 'H' || c == 'h')
        c = c == 'H' ? 'K' : 'k';
      else if (c == 'A' || c == 'a')
        c = c == 'A' ? 'Q' : 'q';
      else if (is_file_letter(c))
        refuse_castling(field, " (a Chess960 castling right: set UCI_Chess960 first)");
    }
    if (std::find(std::begin(CASTLING_TOKENS) + 1, std::end(CASTLING_TOKENS), standard) == std::end(CASTLING_TOKENS))
      refuse_castling(field);
    for (char c : standard)
      text.chars[text.count++] = c;
    return text;
  }
  // Chess960: white's rights before black's, at most two a side, none twice.
  bool black_seen = false;
  std::size_t per_colour[2] = {0, 0};
  for (char c : field) {
    const bool letter = is_file_letter(c) || c == 'K' || c == 'Q' || c == 'k' || c == 'q';
    const bool white = is_upper(c);
    if (!letter || (white && black_seen) || text.count == 4 || ++per_colour[white ? 0 : 1] > 2 ||
        std::find(text.chars.begin(), text.chars.begin() + std::ptrdiff_t(text.count), c) !=
            text.chars.begin() + std::ptrdiff_t(text.count))
      refuse_castling(field);
    black_seen = black_seen || !white;
    text.chars[text.count++] = c;
  }
  return text;
}

// The rook square of each right, NO_SQUARE for a right not held. A right
// whose king or rook is not where it must be is dropped, as a position
// reached by play would have lost it; two rights for one side are refused.
std::array<Square, CASTLING_RIGHTS> castling_rooks(const CastlingText& text, std::string_view field, const Board& b) {
  std::array<Square, CASTLING_RIGHTS> rooks;
  rooks.fill(NO_SQUARE);
  for (std::size_t n = 0; n < text.count; ++n) {
    const char c = text.chars[n];
    const Colour colour = is_upper(c) ? White : Black;
    const unsigned base = colour == White ? 0 : 56;
    const Piece rook = make_piece(colour, Rook);
    const Square king = b.king_square(colour);
    const char upper = to_upper(c);
    Square found = NO_SQUARE;
    bool king_side = upper == 'K';
    if (!b.chess960) {
      const Square corner = Square(base + (king_side ? 7 : 0));
      if (king == Square(base + 4) && b.pieces_array[corner] == rook)
        found = corner;
    } else if (rank(king) == base / 8) {
      if (upper == 'K' || upper == 'Q') {
        // The outermost rook on that side of the king.
        for (unsigned i = 0; i < 8; ++i) {
          const unsigned f = king_side ? 7 - i : i;
          if (king_side ? f <= file_of(king) : f >= file_of(king))
            break;
          if (b.pieces_array[base + f] == rook) {
            found = Square(base + f);
            break;
          }
        }
      } else {
        const unsigned f = unsigned(upper - 'A');
        if (f != file_of(king) && b.pieces_array[base + f] == rook)
          found = Square(base + f);
        king_side = f > file_of(king);
      }
    }
    if (found == NO_SQUARE)
      continue;
    const std::size_t index = 2 * colour + (king_side ? 0 : 1);
    if (rooks[index] != NO_SQUARE)
      refuse_castling(field, " (two rights for one side)");
    rooks[index] = found;
  }
  return rooks;
}

// The squares of one rank from a to b, both included.
Bitboard rank_span(Square a, Square b) {
  const unsigned lo = std::min(file_of(a), file_of(b)), hi = std::max(file_of(a), file_of(b));
  Bitboard span = 0;
  for (unsigned f = lo; f <= hi; ++f)
    span |= bb(Square(rank(a) * 8 + f));
  return span;
}

CastlingSetup make_castling_setup(const Board& b, const std::array<Square, CASTLING_RIGHTS>& rooks) {
  CastlingSetup setup;
  setup.keep.fill(15);
  for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i) {
    const Square rook = rooks[i];
    if (rook == NO_SQUARE)
      continue;
    const Colour colour = i < 2 ? White : Black;
    const bool king_side = i % 2 == 0;
    const unsigned base = colour == White ? 0 : 56;
    CastlingPath& path = setup.paths[i];
    path.king_from = b.king_square(colour);
    path.king_to = Square(base + (king_side ? 6 : 2));
    path.rook_from = rook;
    path.rook_to = Square(base + (king_side ? 5 : 3));
    const Bitboard king_span = rank_span(path.king_from, path.king_to);
    path.empty = (king_span | rank_span(rook, path.rook_to)) & ~bb(path.king_from) & ~bb(rook);
    path.safe = (king_span & ~bb(path.king_to)) | bb(path.king_from);
    setup.keep[path.king_from] &=
        std::uint8_t(colour == White ? ~(WHITE_KING_SIDE | WHITE_QUEEN_SIDE) : ~(BLACK_KING_SIDE | BLACK_QUEEN_SIDE));
    setup.keep[rook] &= std::uint8_t(~(1u << i));
  }
  setup.keys = castling_keys(rooks);
  return setup;
}

// Move numbers beyond this are surely typos; they would only distort the
// move number we write back.
constexpr std::uint64_t MAX_FULL_MOVE = 1u << 30;

}  // namespace

Board Board::from(std::string_view fen, bool chess960) {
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
  b.chess960 = chess960;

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

  const CastlingText castling_text = read_castling_text(fields[1], chess960);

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

  const auto rooks = castling_rooks(castling_text, fields[1], b);
  for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i)
    if (rooks[i] != NO_SQUARE)
      b.castling |= std::uint8_t(1u << i);
  b.castle = make_castling_setup(b, rooks);

  // Keep an en passant square only behind a pawn that can just have double-stepped.
  if (b.en_passant != NO_SQUARE) {
    Square ep = b.en_passant;
    bool ok = b.side_to_move == White ? rank(ep) == 5 && b.pieces_array[ep - 8] == BP &&
                                            b.pieces_array[ep] == NO_PIECE && b.pieces_array[ep + 8] == NO_PIECE
                                      : rank(ep) == 2 && b.pieces_array[ep + 8] == WP &&
                                            b.pieces_array[ep] == NO_PIECE && b.pieces_array[ep - 8] == NO_PIECE;
    if (!ok)
      b.en_passant = NO_SQUARE;
  }

  b.hash_key = hash(b);
  b.history[0] = b.hash_key;
  b.compute_checkers_and_pins();

  // The move list has a fixed capacity; refuse made-up positions that exceed it.
  if (gen_moves<false>(b).size() == MAX_MOVES)
    throw ParseError("invalid position: too many moves");
  return b;
}

std::string Board::castling_field(CastlingStyle style) const {
  if (!castling)
    return "-";
  std::string field;
  for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i) {
    if (!(castling & (1u << i)))
      continue;
    const Square rook = castle.paths[i].rook_from;
    const bool king_side = i % 2 == 0;
    const Piece piece = pieces_array[rook];
    // Outermost: no rook of its colour further out on its side.
    bool outermost = true;
    for (unsigned f = king_side ? file_of(rook) + 1 : 0; f < (king_side ? 8 : file_of(rook)); ++f)
      outermost = outermost && pieces_array[rank(rook) * 8 + f] != piece;
    char c = style == CastlingStyle::XFen && outermost ? (king_side ? 'K' : 'Q') : char('A' + file_of(rook));
    field += i < 2 ? c : char(c - 'A' + 'a');
  }
  return field;
}

std::string Board::fen(CastlingStyle style) const {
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
  out += castling_field(style);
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
  out += castling ? castling_field() : "NONE";
  out += "\nEn passant: " + (en_passant == NO_SQUARE ? std::string("NONE") : coordinate(en_passant));
  out += "\nFEN: " + fen() + "\n";
  return out;
}

void Board::print_board() const {
  std::string d = diagram();
  std::fwrite(d.data(), 1, d.size(), stdout);
  std::fflush(stdout);
}

void Board::compute_checkers_and_pins() {
  const Colour us = side_to_move, them = opponent(us);
  const Square k = king_square(us);
  checkers |= KNIGHT_ATTACKS[k] & pieces(them, Knight);
  checkers |= PAWN_ATTACKS[us][k] & pieces(them, Pawn);
  add_slider_checks_and_pins();
}

static_assert(HISTORY_SIZE - 2 * PLY_SLOTS > 255, "a trimmed history must leave the search its room");

void Board::trim_history() {
  // Room for a full search (MAX_PLY plies) on top of the game, twice over.
  constexpr std::uint64_t LIMIT = HISTORY_SIZE - 2 * PLY_SLOTS;
  if (ply < LIMIT)
    return;
  // Keys before the last irreversible move cannot repeat; fifty_move is at
  // most 255, below LIMIT.
  std::uint64_t keep = std::min<std::uint64_t>(fifty_move, ply);
  std::uint64_t drop = ply - keep;
  for (std::uint64_t i = 0; i <= keep; ++i)
    history[i] = history[drop + i];
  for (std::uint64_t i = keep + 1; i < HISTORY_SIZE; ++i)
    history[i] = 0;
  ply = keep;
  ply_offset += drop;
}

}  // namespace tarvo
