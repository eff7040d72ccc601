#include "datagen/genfens.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "movegen.hpp"
#include "pgn.hpp"
#include "pool.hpp"
#include "text.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

namespace {

// A fixed generator: the same seed gives the same positions on every machine.
using GenfensRng = std::mt19937_64;

std::vector<std::string> words_of(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

bool is_number(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A candidate opening, with the castling notation its FEN is written in.
struct Opening {
  Board board;
  CastlingStyle style = CastlingStyle::XFen;

  std::string fen() const { return board.fen(style); }
};

// The notation of a FEN's castling field: Shredder-FEN names every right by
// its rook's file, X-FEN only the inner rooks (KQkq for the outer ones).
CastlingStyle castling_style(std::string_view fen) {
  const std::vector<std::string> fields = words_of(fen);
  if (fields.size() < 3 || fields[2] == "-")
    return CastlingStyle::XFen;
  const bool outer = fields[2].find_first_of("KQkq") != std::string::npos;
  return outer ? CastlingStyle::XFen : CastlingStyle::Shredder;
}

// A book line as a position. Books for Chess960 (and for standard chess in
// Shredder-FEN) name rooks by their files, so the line is read with every
// castling notation whatever UCI_Chess960 says; a standard position reads
// and plays exactly as in standard chess.
Opening read_opening(std::string_view fen) { return {Board::from(fen, true), castling_style(fen)}; }

// A position a few random legal moves from the start or from a book line;
// none when the book line is no position or the moves ran into a game end.
std::optional<Opening> random_opening(const std::vector<std::string>& book, GenfensRng& rng) {
  Opening opening;
  try {
    opening = book.empty() ? Opening{Board::from(START_FEN)} : read_opening(book[rng() % book.size()]);
  } catch (const ParseError&) {
    return std::nullopt;
  }
  Board& b = opening.board;
  const std::uint64_t plies = (book.empty() ? GENFENS_PLIES_FROM_START : GENFENS_PLIES_FROM_BOOK) + rng() % 2;
  for (std::uint64_t i = 0; i < plies; ++i) {
    const MoveList legal = gen_legal(b);
    const std::size_t n = legal.size();
    if (n == 0)
      return std::nullopt;
    play_unchecked(b, legal.moves[rng() % n]);
  }
  return opening;
}

// Both sides have moves, nobody is in check, and a short search does not
// call the game decided.
bool playable(const Opening& opening, TranspositionTable& tt, ThreadPool& team) {
  const Board& b = opening.board;
  if (b.checkers != 0)
    return false;
  // The position as its FEN will give it: without the random moves that led
  // there, which the search would otherwise take for a repetition.
  Board copy = read_opening(opening.fen()).board;
  if (gen_legal(copy).size() == 0)
    return false;
  Board passed = b;
  make_null_move(passed);
  if (gen_legal(passed).size() == 0)
    return false;
  // Every check from a clean table and clean histories: a position's verdict
  // does not depend on the ones tried before it.
  tt.clear();
  team.clear_history();
  SearchLimits limits;
  limits.depth = GENFENS_DEPTH;
  limits.nodes = GENFENS_NODES;
  const SearchResult result = start_search(tt, copy, limits, team);
  return !result.m.is_null() && std::abs(result.score) <= GENFENS_DECIDED_SCORE;
}

// A PGN book by its name, or by its first line that is not blank: a tag.
// Leaves the stream at its start.
bool is_pgn_book(const std::string& path, std::istream& in) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      tag = line[first] == '[';
      break;
    }
  }
  in.clear();
  in.seekg(0);
  return extension == ".pgn" || tag;
}

// The final position of every game: a book's games are its openings.
std::vector<std::string> read_pgn_book(std::istream& in) {
  PgnReader reader(in);
  std::vector<std::string> fens;
  while (const std::optional<PgnGame> game = read_game(reader))
    fens.push_back(game->final_position().fen());
  if (const std::string skipped = reader.counts.skipped_text(); !skipped.empty())
    write_err("genfens: book: " + skipped);
  return fens;
}

}  // namespace

GenfensRequest parse_genfens(std::string_view line) {
  const std::vector<std::string> w = words_of(line);
  const char* USAGE = "genfens: expected genfens <count> seed <seed> book <None|file>";
  if (w.size() < 6 || w[0] != "genfens" || w[2] != "seed" || w[4] != "book")
    throw ParseError(USAGE);
  const auto count = parse_unsigned(w[1]);
  const auto seed = parse_unsigned(w[3]);
  if (!count || !seed)
    throw ParseError(USAGE);
  GenfensRequest r;
  r.count = *count;
  r.seed = *seed;
  // A file name may hold spaces, so the rest of the line is the book when it
  // names a file; otherwise the book is the next word, and what follows it
  // (a framework may pass settings of its own) is not used.
  std::string rest;
  for (std::size_t i = 5; i < w.size(); ++i)
    rest += (i > 5 ? " " : "") + w[i];
  std::error_code ec;
  const bool rest_is_file = w.size() > 6 && std::filesystem::is_regular_file(rest, ec);
  const std::string book = rest_is_file ? rest : w[5];
  if (book != "None")
    r.book = book;
  if (!rest_is_file)
    for (std::size_t i = 6; i < w.size(); ++i)
      r.ignored += (i > 6 ? " " : "") + w[i];
  return r;
}

std::vector<std::string> read_book(const std::string& path) {
  std::ifstream in(path);
  if (!in || std::filesystem::is_directory(path))
    throw ParseError("genfens: cannot read book " + path);
  if (is_pgn_book(path, in))
    return read_pgn_book(in);
  std::vector<std::string> fens;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = words_of(line);
    if (w.size() < 4)
      continue;
    std::string fen = w[0] + ' ' + w[1] + ' ' + w[2] + ' ' + w[3];
    // EPD lines stop after four fields; FEN lines carry the move counters.
    if (w.size() >= 6 && is_number(w[4]) && is_number(w[5]))
      fen += ' ' + w[4] + ' ' + w[5];
    else
      fen += " 0 1";
    fens.push_back(std::move(fen));
  }
  return fens;
}

std::uint64_t generate_fens(const GenfensRequest& request, const std::function<void(const std::string&)>& sink) {
  std::vector<std::string> book;
  if (!request.book.empty()) {
    book = read_book(request.book);
    if (book.empty())
      throw ParseError("genfens: no position in book " + request.book);
  }
  GenfensRng rng(request.seed);
  TranspositionTable tt = TranspositionTable::in_megabytes(GENFENS_HASH_MB);
  ThreadPool team;
  team.resize(1, tt);
  const std::uint64_t max_attempts = request.count > UINT64_MAX / GENFENS_ATTEMPTS_PER_POSITION
                                         ? UINT64_MAX
                                         : request.count * GENFENS_ATTEMPTS_PER_POSITION;
  std::uint64_t found = 0;
  for (std::uint64_t attempt = 0; found < request.count && attempt < max_attempts; ++attempt) {
    const std::optional<Opening> candidate = random_opening(book, rng);
    if (!candidate || !playable(*candidate, tt, team))
      continue;
    sink(candidate->fen());
    ++found;
  }
  return found;
}

}  // namespace tarvo
