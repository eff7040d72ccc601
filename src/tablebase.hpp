#pragma once
// Syzygy endgame tablebases, probed through the system's Fathom library
// (Debian's libfathom1), which is loaded at run time when a path is set: the
// engine builds with a compiler alone and runs without the library, and one
// binary probes tables wherever the library is installed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"

namespace tarvo {

// Win/draw/loss of a position for its side to move. A cursed win and a
// blessed loss are wins and losses the fifty-move rule turns into draws.
enum class TbResult : std::int8_t { Loss = -2, BlessedLoss = -1, Draw = 0, CursedWin = 1, Win = 2 };

constexpr std::uint64_t DEFAULT_SYZYGY_PROBE_DEPTH = 1;
constexpr std::uint64_t MAX_SYZYGY_PROBE_DEPTH = 100;
constexpr std::uint64_t DEFAULT_SYZYGY_PROBE_LIMIT = 7;
constexpr std::uint64_t MAX_SYZYGY_PROBE_LIMIT = 7;

// What a path gave: how many table files were usable, the most pieces they
// cover (0: probing is off), and lines worth telling the user (files passed
// over, no tables found, the library missing).
struct TablebaseLoad {
  std::size_t files = 0;
  unsigned largest = 0;
  std::vector<std::string> messages;
};

// Loads the tables found in `path` (directories separated by ':'), after
// checking each file's size and header; a file that fails is left out. An
// empty path or "<empty>" switches probing off. Not while a search runs.
TablebaseLoad load_tablebases(std::string_view path);
// Why the first of these library file names that loads cannot be probed
// through (or that none loads); empty when it can. The path's messages say
// the same when the library is missing.
std::string tablebase_library_problem(std::span<const char* const> names);
// Most pieces (kings included) the loaded tables cover; 0 when off.
unsigned tablebase_pieces();
// The SyzygyProbeDepth and SyzygyProbeLimit options: the search probes from
// this depth on, positions of at most this many pieces.
void set_probe_limits(std::uint64_t depth, std::uint64_t pieces);
std::uint64_t probe_depth();
std::uint64_t probe_limit();
// The Syzygy50MoveRule option: with the rule not counted (false), cursed
// wins and blessed losses are probed as the wins and losses they are
// without it, for games played under other rules.
void set_fifty_move_rule(bool counted);
bool fifty_move_rule();
// `result` as a search counts it with the rule counted or not.
TbResult counted_result(TbResult result, bool fifty_move_rule);

// The position's result for its side to move, when the tables hold it and
// the library can answer (no castling rights, fifty-move counter 0);
// nothing otherwise. Safe from any search thread.
std::optional<TbResult> probe_wdl(const Board& position);

// A root move's result with the fifty-move counter taken into account, and
// its distance to zeroing (plies to the next capture or pawn move).
struct RootResult {
  Move move;
  TbResult wdl;
  unsigned dtz;
};
// Every legal move of a root position the tables hold, with its result;
// nothing when they do not hold it or the probe fails.
std::optional<std::vector<RootResult>> probe_root(const Board& position);
// The moves to search at such a root: those that keep the best result.
std::vector<Move> moves_keeping_result(const std::vector<RootResult>& results);

}  // namespace tarvo
