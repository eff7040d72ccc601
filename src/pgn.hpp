#pragma once
// Standard algebraic notation (SAN) and PGN games: moves in and out of SAN,
// and a reader that takes a PGN stream game by game, for opening books
// (genfens) and for game records (the trainer's convert).
//
// The reader never gives up on a stream: a game it cannot use is counted
// under its reason and passed over, and reading goes on with the next game.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board.hpp"
#include "move.hpp"

namespace tarvo {

// ---------------------------------------------------------------- SAN

enum class SanError : std::uint8_t {
  None,
  Unreadable,  // not SAN at all
  Illegal,     // SAN, but no legal move of the position fits it
  Ambiguous,   // more than one legal move fits it
};

struct SanResult {
  Move move;  // NULL_MOVE unless error is None
  SanError error = SanError::None;
};

// One SAN move ("Nbd7", "exd6", "e8=Q+", "O-O-O", "0-0", "R1a3!?") to the
// legal move of `board` it names. Check and mate signs and annotation marks
// at the end are accepted and not checked; a capture sign is not checked
// either. The board is only read (generation needs it non-const).
SanResult parse_san(std::string_view text, Board& board);
// The SAN of a legal move of `board`: minimal disambiguation, "+" or "#".
std::string san(Board& board, Move m);

// ---------------------------------------------------------------- PGN

struct PgnMove {
  Move move;
  std::string comment;  // the {...} comments right after the move, joined by spaces; may be empty
};

struct PgnGame {
  std::vector<std::pair<std::string, std::string>> tags;  // in the order of the file
  std::string start_fen;                                  // the FEN tag, or the start position
  std::vector<PgnMove> moves;
  std::string result;  // the game's termination marker: "1-0", "0-1", "1/2-1/2" or "*"

  // The value of a tag; nullopt when the game has none.
  std::optional<std::string_view> tag(std::string_view name) const;
  // The position the moves start from.
  Board start() const { return Board::from(start_fen); }
  // Calls `visit(board, move)` with the board before each move, in order.
  void replay(const std::function<void(const Board&, const PgnMove&)>& visit) const;
  // The position after the last move.
  Board final_position() const;
};

// Why a game was passed over.
enum class PgnSkip : std::uint8_t {
  UnreadableMove,  // a movetext word that is no SAN move
  IllegalMove,     // a move no legal move fits (also an ambiguous one)
  BadFen,          // a FEN tag that is no position, or SetUp 1 without one
  Variant,         // a Variant tag other than standard chess
  NoResult,        // the next game's tags came before a termination marker
  Truncated,       // the stream ended inside the game
};
constexpr std::size_t PGN_SKIP_REASONS = 6;
std::string_view pgn_skip_name(PgnSkip reason);

struct PgnCounts {
  std::uint64_t games = 0;  // games handed out
  std::array<std::uint64_t, PGN_SKIP_REASONS> skipped{};

  std::uint64_t skipped_total() const;
  // "12 games skipped: 3 illegal move, 9 truncated"; empty when none was.
  std::string skipped_text() const;
};

struct PgnReader {
  std::istream& in;
  PgnCounts counts;
  // A line already read that belongs to the next game (its first tag).
  std::optional<std::string> held_line;

  explicit PgnReader(std::istream& stream) : in(stream) {}
};

// The next usable game of the stream; nullopt at its end. Games passed over
// on the way are counted in reader.counts.
std::optional<PgnGame> read_game(PgnReader& reader);

}  // namespace tarvo
