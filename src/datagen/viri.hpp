#pragma once
// Whole games in viriformat, the game format several engines' generators
// write and the bullet trainer reads: per game a 32-byte board (the
// marlinformat layout: occupancy, 4-bit pieces with an "unmoved rook" code for
// castling rights, side to move and en-passant square, clocks, a score, the
// result), then a 16-bit move and a 16-bit White-relative score per ply, then
// four zero bytes. Writer and reader sit together so that a round trip is one
// test. This board is not the trainer's 32-byte packed record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "board.hpp"
#include "datagen/game.hpp"
#include "move.hpp"

namespace tarvo {

constexpr std::size_t VIRI_BOARD_BYTES = 32;
constexpr std::size_t VIRI_PLY_BYTES = 4;  // also the terminator's size
// Scores are 16 bits; mate scores are clamped to the widest symmetric value,
// which is beyond the text filter's bound, so a clamped score never passes it.
constexpr std::int32_t VIRI_SCORE_LIMIT = 32767;
static_assert(VIRI_SCORE_LIMIT > RECORD_SCORE_BOUND);

// The game's bytes appended to `out`. Castling is written as the king taking
// its own rook; the board's score field is left at zero, as the format allows.
void append_viri_game(const GameRecord& game, std::string& out);
// The 16-bit form of a legal move of `board`.
std::uint16_t viri_move(const Board& board, Move m);

// A file that cannot be read as games: what is wrong, at which byte offset
// (from the start of the data) and after how many whole games.
struct ViriError : std::runtime_error {
  std::uint64_t offset;
  std::uint64_t games;
  ViriError(const std::string& what, std::uint64_t at, std::uint64_t games_read);
};

// What a reader sees of each game.
struct ViriVisitor {
  std::function<void(const Board& start, float result)> game_start;
  // The position before the move, the move in the engine's own form, the
  // score as written (White's point of view).
  std::function<void(const Board& before, Move played, std::int16_t score)> ply;
  std::function<void()> game_end;
};
struct ViriTotals {
  std::uint64_t games = 0;
  std::uint64_t plies = 0;
  std::uint64_t bytes = 0;
};
// Reads games until the data ends at a game boundary. Throws ViriError for a
// game cut short, a board that is no position (a piece code of 7, more than 32
// pieces, an unmoved rook off its back rank, a result other than 0, 1, 2, a
// non-zero unused byte: an extension this reader does not know), a null move
// with a score, or a move that is not legal where it is played. A promotion
// piece on a move that is not a promotion is ignored, as the format says.
// init_slider_attacks() must have run.
ViriTotals read_viri(std::streambuf& in, const ViriVisitor& visit);

// The length of the whole games at the start of the data, by their framing
// alone (boards and moves are not checked): where a file torn by a killed
// run or a full disk is cut back to.
std::uint64_t whole_games_length(std::streambuf& in);

}  // namespace tarvo
