#include "pgn.hpp"

#include <algorithm>
#include <istream>

#include "movegen.hpp"
#include "text.hpp"
#include "util/strings.hpp"

namespace tarvo {

// ---------------------------------------------------------------- SAN

namespace {

// Signs that may follow a move and say nothing about which move it is.
constexpr std::string_view MOVE_SUFFIXES = "+#!?";
constexpr std::string_view PIECE_LETTERS = "NBRQK";  // PieceType Knight.. King
constexpr std::string_view PROMOTION_LETTERS = "NBRQ";

std::optional<PieceType> piece_letter(char c) {
  const std::size_t i = PIECE_LETTERS.find(c);
  return i == std::string_view::npos ? std::nullopt : std::optional(PieceType(Knight + i));
}

std::optional<PieceType> promotion_letter(char c) {
  const char upper = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  const std::size_t i = PROMOTION_LETTERS.find(upper);
  return i == std::string_view::npos ? std::nullopt : std::optional(PieceType(Knight + i));
}

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

// O-O is the castling towards the h-file, O-O-O towards the a-file. Told by
// the sides of the move's two squares, so it holds for any way the generator
// writes a castling move (king to its square, or king onto its rook).
SanResult castling(bool king_side, Board& board) {
  SanResult found{NULL_MOVE, SanError::Illegal};
  for (const Move m : gen_legal(board))
    if (m.is_castling() && (file_of(m.square_to()) > file_of(m.square_from())) == king_side) {
      if (found.error == SanError::None)
        return {NULL_MOVE, SanError::Ambiguous};
      found = {m, SanError::None};
    }
  return found;
}

char piece_char(PieceType t) { return PIECE_LETTERS[t - Knight]; }

}  // namespace

SanResult parse_san(std::string_view text, Board& board) {
  while (!text.empty() && MOVE_SUFFIXES.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  if (text == "O-O" || text == "0-0")
    return castling(true, board);
  if (text == "O-O-O" || text == "0-0-0")
    return castling(false, board);

  constexpr SanResult UNREADABLE{NULL_MOVE, SanError::Unreadable};
  if (text.empty())
    return UNREADABLE;
  PieceType piece = Pawn;
  if (const auto p = piece_letter(text[0])) {
    piece = *p;
    text.remove_prefix(1);
  }
  // A promotion: "=Q", or a bare letter after a pawn's last rank ("e8Q").
  std::optional<PieceType> promoted;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    promoted = promotion_letter(text.back());
    if (!promoted || piece != Pawn)
      return UNREADABLE;
    text.remove_suffix(2);
  } else if (piece == Pawn && text.size() >= 3 && (text[text.size() - 2] == '1' || text[text.size() - 2] == '8')) {
    promoted = promotion_letter(text.back());
    if (promoted)
      text.remove_suffix(1);
  }
  if (text.size() < 2 || !is_file(text[text.size() - 2]) || !is_rank(text.back()))
    return UNREADABLE;
  const Square to = Square((text.back() - '1') * 8 + (text[text.size() - 2] - 'a'));
  text.remove_suffix(2);
  // Whether the move captures is told by the board, not by the sign.
  if (!text.empty() && (text.back() == 'x' || text.back() == ':'))
    text.remove_suffix(1);
  std::optional<unsigned> from_file, from_rank;
  for (const char c : text) {
    if (is_file(c) && !from_file && !from_rank)
      from_file = unsigned(c - 'a');
    else if (is_rank(c) && !from_rank)
      from_rank = unsigned(c - '1');
    else
      return UNREADABLE;
  }

  SanResult found{NULL_MOVE, SanError::Illegal};
  for (const Move m : gen_legal(board)) {
    const Square from = m.square_from();
    if (m.is_castling() || m.square_to() != to || piece_type(board.get_piece_at(from)) != piece)
      continue;
    if ((from_file && file_of(from) != *from_file) || (from_rank && rank(from) != *from_rank))
      continue;
    if (m.is_promotion() != promoted.has_value() || (promoted && m.promoted_piece() != *promoted))
      continue;
    if (found.error == SanError::None)
      return {NULL_MOVE, SanError::Ambiguous};
    found = {m, SanError::None};
  }
  return found;
}

std::string san(Board& board, Move m) {
  std::string text;
  const Square from = m.square_from(), to = m.square_to();
  if (m.is_castling()) {
    text = file_of(to) > file_of(from) ? "O-O" : "O-O-O";
  } else {
    const PieceType piece = piece_type(board.get_piece_at(from));
    const bool capture = m.is_capture(board) || m.is_en_passant();
    if (piece == Pawn) {
      if (capture)
        text += char('a' + file_of(from));
    } else {
      text += piece_char(piece);
      // The other pieces of the kind that could go there decide what tells
      // this one apart: its file if that is enough, else its rank, else both.
      bool rivals = false, same_file = false, same_rank = false;
      for (const Move o : gen_legal(board)) {
        const Square f = o.square_from();
        if (o.is_castling() || o.square_to() != to || f == from || piece_type(board.get_piece_at(f)) != piece)
          continue;
        rivals = true;
        same_file |= file_of(f) == file_of(from);
        same_rank |= rank(f) == rank(from);
      }
      if (rivals && (!same_file || same_rank))
        text += char('a' + file_of(from));
      if (rivals && same_file)
        text += char('1' + rank(from));
    }
    if (capture)
      text += 'x';
    text += coordinate(to);
    if (m.is_promotion())
      text += std::string("=") + piece_char(m.promoted_piece());
  }
  Board after = board;
  play_unchecked(after, m);
  if (after.checkers)
    text += gen_legal(after).size() == 0 ? '#' : '+';
  return text;
}

// ---------------------------------------------------------------- games

std::optional<std::string_view> PgnGame::tag(std::string_view name) const {
  for (const auto& [key, value] : tags)
    if (key == name)
      return value;
  return std::nullopt;
}

void PgnGame::replay(const std::function<void(const Board&, const PgnMove&)>& visit) const {
  Board board = start();
  for (const PgnMove& m : moves) {
    visit(board, m);
    play_unchecked(board, m.move);
    board.trim_history();
  }
}

Board PgnGame::final_position() const {
  Board board = start();
  for (const PgnMove& m : moves) {
    play_unchecked(board, m.move);
    board.trim_history();
  }
  return board;
}

std::string_view pgn_skip_name(PgnSkip reason) {
  switch (reason) {
    case PgnSkip::UnreadableMove:
      return "unreadable move";
    case PgnSkip::IllegalMove:
      return "illegal move";
    case PgnSkip::BadFen:
      return "bad FEN";
    case PgnSkip::Variant:
      return "not standard chess";
    case PgnSkip::NoResult:
      return "no result";
    case PgnSkip::Truncated:
      return "truncated";
  }
  return "?";
}

std::uint64_t PgnCounts::skipped_total() const {
  std::uint64_t n = 0;
  for (const std::uint64_t s : skipped)
    n += s;
  return n;
}

std::string PgnCounts::skipped_text() const {
  if (skipped_total() == 0)
    return {};
  std::string text = std::to_string(skipped_total()) + " games skipped:";
  const char* separator = " ";
  for (std::size_t i = 0; i < PGN_SKIP_REASONS; ++i)
    if (skipped[i]) {
      text += separator + std::to_string(skipped[i]) + " " + std::string(pgn_skip_name(PgnSkip(i)));
      separator = ", ";
    }
  return text;
}

// ---------------------------------------------------------------- the reader

namespace {

constexpr std::string_view RESULTS[] = {"1-0", "0-1", "1/2-1/2", "*"};
// Variant tag values that mean standard chess.
constexpr std::string_view STANDARD_VARIANTS[] = {"standard", "chess", "normal"};
// Characters that end a movetext word even without a space.
constexpr std::string_view WORD_ENDS = "{}();";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return out;
}

// `[Name "value"]` with \" and \\ escapes in the value; nullopt when the line
// is no tag pair.
std::optional<std::pair<std::string, std::string>> parse_tag(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']')
    return std::nullopt;
  line = trim(line.substr(1, line.size() - 2));
  const std::size_t name_end = line.find_first_of(" \t\"");
  if (name_end == 0 || name_end == std::string_view::npos)
    return std::nullopt;
  const std::string name(line.substr(0, name_end));
  const std::string_view rest = trim(line.substr(name_end));
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
    return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i + 1 < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 2 < rest.size())
      ++i;
    value += rest[i];
  }
  return std::pair{name, value};
}

// One game in the making, as the reader goes through its lines.
struct GameInProgress {
  PgnGame game;
  Board board;
  bool movetext = false;         // the tags are over
  bool in_comment = false;       // inside {...}
  bool comment_to_move = false;  // the open comment belongs to the last move
  int variation_depth = 0;
  // The first thing that makes the game unusable; it is read on to its end.
  std::optional<PgnSkip> failure;
  bool over = false;  // its termination marker was read
};

// The tags are over: the position the moves start from.
void start_movetext(GameInProgress& g) {
  g.movetext = true;
  const auto variant = g.game.tag("Variant");
  if (variant && std::find(std::begin(STANDARD_VARIANTS), std::end(STANDARD_VARIANTS), lower(*variant)) ==
                     std::end(STANDARD_VARIANTS)) {
    g.failure = PgnSkip::Variant;
    return;
  }
  const auto fen = g.game.tag("FEN");
  const auto setup = g.game.tag("SetUp");
  if (!fen && setup && *setup == "1") {
    g.failure = PgnSkip::BadFen;
    return;
  }
  g.game.start_fen = fen ? std::string(*fen) : std::string(START_FEN);
  try {
    g.board = Board::from(g.game.start_fen);
  } catch (const ParseError&) {
    g.failure = PgnSkip::BadFen;
  }
}

void add_comment(GameInProgress& g, std::string_view text) {
  text = trim(text);
  if (!g.comment_to_move || text.empty())
    return;
  std::string& comment = g.game.moves.back().comment;
  if (!comment.empty())
    comment += ' ';
  comment += text;
}

void read_word(GameInProgress& g, std::string_view word) {
  if (std::find(std::begin(RESULTS), std::end(RESULTS), word) != std::end(RESULTS)) {
    g.game.result = std::string(word);
    g.over = true;
    return;
  }
  // A move number, alone ("12." "12..." "12") or glued to its move ("12.e4").
  std::size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9')
    ++digits;
  if (digits == word.size() && digits > 0)
    return;
  if (digits > 0 && word[digits] == '.')
    word.remove_prefix(digits);
  while (!word.empty() && word.front() == '.')
    word.remove_prefix(1);
  // Numeric annotation glyphs, marks written apart from their move, and the
  // old en passant sign.
  if (word.empty() || word.front() == '$' || word.find_first_not_of("!?") == std::string_view::npos || word == "e.p.")
    return;
  if (g.failure)
    return;
  const SanResult r = parse_san(word, g.board);
  if (r.error != SanError::None) {
    g.failure = r.error == SanError::Unreadable ? PgnSkip::UnreadableMove : PgnSkip::IllegalMove;
    return;
  }
  g.game.moves.push_back({r.move, {}});
  play_unchecked(g.board, r.move);
  g.board.trim_history();
}

// One line of movetext; stops early when the game's termination marker comes.
void read_movetext(GameInProgress& g, std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && !g.over) {
    if (g.in_comment) {
      const std::size_t close = line.find('}', i);
      add_comment(g, line.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i));
      if (close == std::string_view::npos)
        return;
      g.in_comment = false;
      i = close + 1;
      continue;
    }
    const char c = line[i];
    if (c == '{') {
      g.in_comment = true;
      g.comment_to_move = g.variation_depth == 0 && !g.game.moves.empty() && !g.failure;
      ++i;
    } else if (c == ';') {
      g.comment_to_move = g.variation_depth == 0 && !g.game.moves.empty() && !g.failure;
      add_comment(g, line.substr(i + 1));
      return;
    } else if (c == '(') {
      ++g.variation_depth;
      ++i;
    } else if (c == ')') {
      g.variation_depth = std::max(g.variation_depth - 1, 0);
      ++i;
    } else if (is_space(c) || c == '}') {
      ++i;
    } else {
      std::size_t end = i;
      while (end < line.size() && !is_space(line[end]) && WORD_ENDS.find(line[end]) == std::string_view::npos)
        ++end;
      if (g.variation_depth == 0)
        read_word(g, line.substr(i, end - i));
      i = end;
    }
  }
}

bool next_line(PgnReader& r, std::string& line) {
  if (r.held_line) {
    line = std::move(*r.held_line);
    r.held_line.reset();
    return true;
  }
  return static_cast<bool>(std::getline(r.in, line));
}

enum class Outcome : std::uint8_t { Game, Skipped, End };

Outcome read_one(PgnReader& r, GameInProgress& g) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  bool anything = false;
  std::string raw;
  while (next_line(r, raw)) {
    std::string_view line = raw;
    if (line.starts_with(BOM))
      line.remove_prefix(BOM.size());
    if (!g.in_comment) {
      line = trim(line);
      // Blank lines, and escape lines of other programs.
      if (line.empty() || line.front() == '%')
        continue;
      if (line.front() == '[') {
        if (g.movetext) {
          // The next game's tags: this one ended without a result.
          r.held_line = std::move(raw);
          g.failure = g.failure.value_or(PgnSkip::NoResult);
          return Outcome::Skipped;
        }
        anything = true;
        if (auto tag = parse_tag(line))
          g.game.tags.push_back(std::move(*tag));
        continue;
      }
    }
    anything = true;
    if (!g.movetext)
      start_movetext(g);
    read_movetext(g, line);
    if (g.over)
      return g.failure ? Outcome::Skipped : Outcome::Game;
  }
  if (!anything)
    return Outcome::End;
  g.failure = g.failure.value_or(PgnSkip::Truncated);
  return Outcome::Skipped;
}

}  // namespace

std::optional<PgnGame> read_game(PgnReader& reader) {
  for (;;) {
    GameInProgress g;
    switch (read_one(reader, g)) {
      case Outcome::End:
        return std::nullopt;
      case Outcome::Skipped:
        ++reader.counts.skipped[std::size_t(*g.failure)];
        break;
      case Outcome::Game:
        ++reader.counts.games;
        return std::move(g.game);
    }
  }
}

}  // namespace tarvo
