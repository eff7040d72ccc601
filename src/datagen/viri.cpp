/*
 * Encodes played games as bytes and decodes them again, replaying every move on a board in both
 * directions because castling can only be translated with the position at hand. The reader
 * rebuilds each start position as FEN text for the board parser, then looks each move up among the
 * legal ones before playing it and calls the visitor along the way. Any bad byte ends the read
 * with an exception carrying its offset. A separate scan follows only the framing, to find where
 * the last complete game ends.
 */
#include "datagen/viri.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "movegen.hpp"
#include "text.hpp"

namespace tarvo {

namespace {

// Piece codes 0 to 5 are the engine's own piece types, so 6 is the first free one; bit 3 of the
// same four bits holds the colour.
constexpr std::uint8_t UNMOVED_ROOK = 6;
constexpr std::uint8_t NO_PIECE_TYPE = 7;
constexpr std::uint8_t BLACK_BIT = 8;
// One past the last square, 63, so it cannot be mistaken for a real square.
constexpr std::uint8_t NO_EN_PASSANT = 64;
constexpr std::uint8_t BLACK_TO_MOVE = 0x80;
constexpr std::uint16_t MOVE_TYPE_MASK = 0xC000;
constexpr std::uint16_t PROMOTION_PIECE_MASK = 0x3000;
// The result byte: 0 Black won, 1 draw, 2 White won.
constexpr std::size_t RESULT_BYTE = 30;
constexpr std::size_t UNUSED_BYTE = 31;

// Low byte first whatever the host's byte order; get16 is its inverse.
void put16(std::string& out, std::uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

std::uint16_t get16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// A bare cast would wrap: 40000 would come out as -25536, a win turned into a loss. Clamped, it is
// 32767.
std::int16_t clamped(std::int32_t score) {
  return std::int16_t(std::clamp(score, -VIRI_SCORE_LIMIT, VIRI_SCORE_LIMIT));
}

std::uint8_t result_byte(float result) { return result == 1.0f ? 2 : result == 0.5f ? 1 : 0; }

void append_board(const Board& b, float result, std::string& out) {
  std::array<unsigned char, VIRI_BOARD_BYTES> bytes{};
  const Bitboard occupied = b.all();
  for (std::size_t i = 0; i < 8; ++i)
    bytes[i] = (unsigned char)(occupied >> (8 * i));
  // The rooks that still castle, whichever file they stand on (Chess960).
  Bitboard castling_rooks = 0;
  for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i)
    if (b.castling & (1u << i))
      castling_rooks |= bb(b.castle.paths[i].rook_from);
  Bitboard occ = occupied;
  // i counts pieces, not squares: the third piece (i = 2) goes in the low half of byte 9, the
  // fourth in its high half. Thirty-two pieces fill bytes 8 to 23 exactly, just before the side to
  // move.
  for (std::size_t i = 0; occ; ++i) {
    const Square s = pop_lsb(occ);
    const Piece p = b.pieces_array[s];
    std::uint8_t code = (castling_rooks & bb(s)) ? UNMOVED_ROOK : std::uint8_t(piece_type(p));
    if (piece_colour(p) == Black)
      code |= BLACK_BIT;
    bytes[8 + i / 2] |= (unsigned char)(code << (4 * (i & 1)));
  }
  bytes[24] = (unsigned char)((b.side_to_move == Black ? BLACK_TO_MOVE : 0) |
                              (b.en_passant == NO_SQUARE ? NO_EN_PASSANT : std::uint8_t(b.en_passant)));
  bytes[25] = b.fifty_move;
  // Two plies share a move number: game ply 4 and 5 both give 3. The cap below keeps a huge number
  // from wrapping in its 16 bits.
  const std::uint64_t full_move = b.game_ply() / 2 + 1;
  const auto fm = std::uint16_t(std::min<std::uint64_t>(full_move, UINT16_MAX));
  bytes[26] = (unsigned char)(fm & 0xFF);
  bytes[27] = (unsigned char)(fm >> 8);
  bytes[RESULT_BYTE] = result_byte(result);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads exactly n bytes, or fewer at the end of the data.
std::size_t read_some(std::streambuf& in, unsigned char* to, std::size_t n) {
  return std::size_t(in.sgetn(reinterpret_cast<char*>(to), std::streamsize(n)));
}

// Keeps the running totals beside the stream so that fail can report how many games were complete
// before the bad byte.
struct Reader {
  std::streambuf& in;
  ViriTotals totals;

  [[noreturn]] void fail(const std::string& what, std::uint64_t at) const { throw ViriError(what, at, totals.games); }
};

// Builds a Board from the 32 bytes by way of a FEN string, so the parser's own checks apply to
// binary data too. `at` is the offset of the board's first byte and serves only the error
// messages.
Board decode_board(const unsigned char* bytes, const Reader& r, std::uint64_t at) {
  Bitboard occupied = 0;
  for (std::size_t i = 0; i < 8; ++i)
    occupied |= Bitboard(bytes[i]) << (8 * i);
  // Checked before the pieces are read: a 33rd piece would take its code from byte 24, which holds
  // something else.
  if (std::popcount(occupied) > int(RECORD_MAX_PIECES))
    r.fail("the board holds more than 32 pieces", at);
  if (bytes[RESULT_BYTE] > 2)
    r.fail("result byte " + std::to_string(bytes[RESULT_BYTE]) + " is not 0, 1 or 2", at + RESULT_BYTE);
  if (bytes[UNUSED_BYTE] != 0)
    r.fail("the unused board byte is " + std::to_string(bytes[UNUSED_BYTE]) +
               ": an extension this reader does not know",
           at + UNUSED_BYTE);
  std::array<char, 64> letter;
  letter.fill(0);
  // Unmoved rooks in square order per colour, and where each king stands.
  std::array<std::array<Square, 2>, 2> rooks_before_king{}, rooks_after_king{};
  std::array<std::size_t, 2> before{}, after{};
  std::array<Square, 2> king{NO_SQUARE, NO_SQUARE};
  Bitboard occ = occupied;
  // Squares come in ascending order, so whether a colour's king has been met yet tells on which
  // side of it a rook stands. With a1, e1 and h1 occupied, a1 goes in the list before the king and
  // h1 in the one after.
  for (std::size_t i = 0; occ; ++i) {
    const Square s = pop_lsb(occ);
    const std::uint8_t code = (bytes[8 + i / 2] >> (4 * (i & 1))) & 15;
    const std::uint8_t type = code & 7;
    const Colour c = (code & BLACK_BIT) ? Black : White;
    if (type == NO_PIECE_TYPE)
      r.fail("piece code " + std::to_string(code) + " on " + coordinate(s) + " is out of range", at + 8 + i / 2);
    if (type == UNMOVED_ROOK) {
      if (rank(s) != (c == White ? 0 : 7))
        r.fail("an unmoved rook on " + coordinate(s) + " is off its back rank", at + 8 + i / 2);
      auto& list = king[c] == NO_SQUARE ? rooks_before_king[c] : rooks_after_king[c];
      auto& n = king[c] == NO_SQUARE ? before[c] : after[c];
      // The lists hold two squares each, so this must come before the write.
      if (n == 2)
        r.fail("more than two unmoved rooks on one side of a king", at + 8 + i / 2);
      list[n++] = s;
    }
    if (type == King)
      king[c] = s;
    const PieceType t = type == UNMOVED_ROOK ? Rook : PieceType(type);
    letter[s] = "PNBRQKpnbrqk"[make_piece(c, t)];
  }
  std::string fen;
  for (int rk = 7; rk >= 0; --rk) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      const char l = letter[std::size_t(rk * 8 + f)];
      if (!l) {
        ++empty;
        continue;
      }
      // exchange yields the run of empty squares and resets it to zero in one step, ready for the
      // next run.
      if (empty)
        fen += char('0' + std::exchange(empty, 0));
      fen += l;
    }
    if (empty)
      fen += char('0' + empty);
    if (rk)
      fen += '/';
  }
  const bool black = bytes[24] & BLACK_TO_MOVE;
  fen += black ? " b " : " w ";
  // Standard chess's letters where they fit (king on e, rooks on a and h),
  // else the rooks' files as Chess960 writes them.
  std::string standard, files;
  // One rook or king off its standard file switches the whole castling field, for both colours, to
  // file letters. Both spellings are therefore built side by side and chosen at the end: king e1
  // with rooks a1 and g1 gives "KQ" and "GA", and "GA" is used.
  bool chess960 = false;
  for (Colour c : {White, Black}) {
    const auto side = [&](Square rook, char standard_letter) {
      const bool fits = king[c] != NO_SQUARE && file_of(king[c]) == 4 &&
                        file_of(rook) == (standard_letter == 'K' ? 7 : 0);
      chess960 |= !fits;
      standard += c == White ? standard_letter : char(standard_letter - 'A' + 'a');
      files += char((c == White ? 'A' : 'a') + file_of(rook));
    };
    // Each list alone may hold two rooks, so the sum needs its own limit.
    if (before[c] + after[c] > 2)
      r.fail("more than two castling rooks for one side", at + 8);
    // The rook beyond the king castles short, the one before it long.
    for (std::size_t k = 0; k < after[c]; ++k)
      side(rooks_after_king[c][k], 'K');
    for (std::size_t k = 0; k < before[c]; ++k)
      side(rooks_before_king[c][k], 'Q');
  }
  const std::string castling = chess960 ? files : standard;
  fen += castling.empty() ? "-" : castling;
  // The top bit is the side to move, so only the low seven are the square; 65 to 127 are refused
  // below.
  const std::uint8_t ep = bytes[24] & 0x7F;
  if (ep > NO_EN_PASSANT)
    r.fail("en-passant square " + std::to_string(ep) + " is out of range", at + 24);
  fen += ' ';
  fen += ep == NO_EN_PASSANT ? std::string("-") : coordinate(Square(ep));
  fen += ' ' + std::to_string(bytes[25]) + ' ' + std::to_string(get16(bytes + 26));
  try {
    return Board::from(fen, chess960);
  } catch (const ParseError& e) {
    r.fail("the board is no position (" + fen + ": " + e.what() + ")", at);
  }
}

// The engine's move for a 16-bit move of `board`, or NULL_MOVE when none of
// its legal moves is that one.
Move engine_move(Board& board, std::uint16_t raw) {
  // Bits 0 to 5 are the origin, 6 to 11 the destination, 12 and 13 the promotion piece, 14 and 15
  // the move type.
  const Square from = Square(raw & 63), to = Square((raw >> 6) & 63);
  const std::uint16_t type = raw & MOVE_TYPE_MASK;
  Move m;
  if (type == FLAG_PROMOTION) {
    m = Move(raw);
  } else if (type == FLAG_CASTLING) {
    // The destination here is the rook's square, so it is matched against the rights still held
    // and replaced by the king's real target. From e1 (4) to h1 (7) finds the right whose rook
    // started on h1.
    for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i) {
      const CastlingPath& path = board.castle.paths[i];
      if ((board.castling & (1u << i)) && path.king_from == from && path.rook_from == to)
        m = Move::from_flags(from, path.king_to, FLAG_CASTLING);
    }
    if (m.is_null())
      return NULL_MOVE;
  } else {
    // The promotion bits mean nothing on this move; left set, they would keep it from matching the
    // generated one.
    m = Move(std::uint16_t(raw & ~PROMOTION_PIECE_MASK));
  }
  return gen_legal(board).contains(m) ? m : NULL_MOVE;
}

}  // namespace

ViriError::ViriError(const std::string& what, std::uint64_t at, std::uint64_t games_read)
    : std::runtime_error(what + " at byte " + std::to_string(at) + " (after " + std::to_string(games_read) +
                         " whole games)"),
      offset(at),
      games(games_read) {}

// The board must be the position before the move, since the rook's square is looked up there from
// the king's destination.
std::uint16_t viri_move(const Board& board, Move m) {
  if (!m.is_castling())
    return m.data;
  const Square rook = board.castle.paths[castling_index(m.square_to())].rook_from;
  return std::uint16_t(m.square_from() | (rook << 6) | FLAG_CASTLING);
}

void append_viri_game(const GameRecord& game, std::string& out) {
  append_board(game.start, game.result, out);
  Board board = game.start;
  // Each move is encoded before it is played, because viri_move needs the position it is played
  // from.
  for (const PlayedPly& ply : game.plies) {
    put16(out, viri_move(board, ply.move));
    put16(out, std::uint16_t(clamped(ply.score)));
    play_unchecked(board, ply.move);
  }
  // No legal move encodes as zero, which would be a1 to a1, so these four bytes cannot be confused
  // with a ply.
  out.append(VIRI_PLY_BYTES, '\0');
}

ViriTotals read_viri(std::streambuf& in, const ViriVisitor& visit) {
  Reader r{in, {}};
  // Refers to the byte total itself, which advances only once a board or ply has been accepted; an
  // error thus points into the item that failed.
  std::uint64_t& at = r.totals.bytes;
  for (;;) {
    std::array<unsigned char, VIRI_BOARD_BYTES> head;
    const std::size_t got = read_some(in, head.data(), head.size());
    // Running out exactly between games is the one normal end; a partial board below is an error.
    if (got == 0)
      return r.totals;
    if (got < head.size())
      r.fail("the data ends inside a game's board (the file is cut short)", at + got);
    Board board = decode_board(head.data(), r, at);
    const float result = head[RESULT_BYTE] == 2 ? 1.0f : head[RESULT_BYTE] == 1 ? 0.5f : 0.0f;
    at += head.size();
    if (visit.game_start)
      visit.game_start(board, result);
    for (;;) {
      unsigned char ply[VIRI_PLY_BYTES];
      const std::size_t n = read_some(in, ply, sizeof ply);
      if (n < sizeof ply)
        r.fail("the data ends inside a game, before its four zero bytes (the file is cut short)", at + n);
      const std::uint16_t raw = get16(ply);
      const auto score = std::int16_t(get16(ply + 2));
      // Both halves must be zero: a real move with score 0 is an ordinary ply.
      if (raw == 0 && score == 0) {
        at += sizeof ply;
        break;
      }
      if (raw == 0)
        r.fail("a null move with a score", at);
      const Move m = engine_move(board, raw);
      if (m.is_null())
        r.fail("move " + coordinate(Square(raw & 63)) + coordinate(Square((raw >> 6) & 63)) + " (" +
                   std::to_string(raw) + ") is not legal in " + board.fen(),
               at);
      // The visitor sees the position before the move, so this call has to come ahead of
      // play_unchecked, which does no legality test and relies on engine_move having done it.
      if (visit.ply)
        visit.ply(board, m, score);
      // The reader's board never needs keys further back than a game holds.
      if (board.ply + 1 >= HISTORY_SIZE)
        board.trim_history();
      play_unchecked(board, m);
      at += sizeof ply;
      ++r.totals.plies;
    }
    // Counted only after the terminator, so an error inside a game reports just the finished ones.
    ++r.totals.games;
    if (visit.game_end)
      visit.game_end();
  }
}

// `whole` moves up only at a terminator, so a torn tail is left out. A game of three plies takes
// 32 + 12 + 4 = 48 bytes; with 20 stray bytes after it the result is still 48, and empty data
// gives 0.
std::uint64_t whole_games_length(std::streambuf& in) {
  std::uint64_t at = 0, whole = 0;
  for (;;) {
    unsigned char head[VIRI_BOARD_BYTES];
    if (read_some(in, head, sizeof head) < sizeof head)
      return whole;
    at += sizeof head;
    for (;;) {
      unsigned char ply[VIRI_PLY_BYTES];
      if (read_some(in, ply, sizeof ply) < sizeof ply)
        return whole;
      at += sizeof ply;
      if (ply[0] == 0 && ply[1] == 0 && ply[2] == 0 && ply[3] == 0)
        break;
    }
    whole = at;
  }
}

}  // namespace tarvo
