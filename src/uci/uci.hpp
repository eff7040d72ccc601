#pragma once
// The UCI front end: the command loop and the text of its commands and
// answers.
//
// A search runs on a thread of its own while the loop goes on reading
// (the engine keeps it), so that "stop", "isready", "ponderhit" and "quit"
// are answered at once. Lines that would change what a search works on
// ("position", "go", "setoption", "ucinewgame", perft, genfens) are refused
// while one runs, with a message on standard error. The engine (engine.hpp)
// is driven through its methods; the option table is options.hpp. Tests
// drive the loop in process with a `UciState` of their own; docs/uci.md
// describes every command.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "engine.hpp"
#include "move.hpp"
#include "root.hpp"
#include "search.hpp"
#include "timeman.hpp"
#include "transposition.hpp"
#include "uci/options.hpp"
#include "util/random.hpp"

namespace tarvo {

enum class CommandType : std::uint8_t {
  Unknown,
  Uci,
  UciNewGame,
  IsReady,
  Position,
  Perft,
  Go,
  SetOption,
  Stop,
  PonderHit,
  Quit,
  GenFens,
  D,
  Eval,
  Bench,
  Spsa,
};

// Deeper perft runs would keep the engine busy for days with no way to stop them.
constexpr unsigned MAX_PERFT_DEPTH = 10;

// ---------------------------------------------------------------- the front end's state

// The engine the protocol drives, its output written as the protocol wants
// (answers on standard output, notes as "info string" lines, failures on
// standard error), and what the protocol itself remembers.
struct UciState {
  Engine engine;
  // Why the last position line was refused; empty while the engine's
  // position is the one the GUI gave. Until a position is set again nothing
  // is computed.
  std::string position_error;
  // The exit status of a run of command-line lines: 1 once a genfens line
  // failed (an unreadable book, no usable position), so that a testing
  // framework that waits for the positions fails fast.
  int exit_status = 0;
  // Draws the choices of a limited strength (strength.hpp); seeded from the
  // clock at start and at every "ucinewgame", so that games differ.
  SplitMix64 strength_rng;

  // Start position, an empty table of `hash_mb` MiB, START_THREADS threads.
  explicit UciState(std::uint64_t hash_mb = START_HASH_MB);
};

// ---------------------------------------------------------------- the loop

// Reads stdin until "quit" or end of input, then end_of_input.
void uci_loop();
// Command-line lines: each handled with run_line, in order, then
// end_of_input. Returns the exit status: 0, or 1 when a genfens failed.
int run_command_lines(std::span<const std::string_view> lines);

// Handles one input line (without its line feed) as the loop does: "go"
// starts the search and returns at once. False when the loop must end.
bool handle_line(UciState& state, std::string_view line);
// handle_line, then waits for a search that ends by itself; an infinite or
// ponder search goes on until a later line stops it.
bool run_line(UciState& state, std::string_view line);
// What the end of input does: an infinite or ponder search is stopped, any
// other runs to its end; either way its bestmove is written.
void end_of_input(UciState& state);

// ---------------------------------------------------------------- commands

CommandType recognise_command(std::string_view line);
void answer_uci(std::string_view line);
void answer_isready(std::string_view line);

// The functions below throw ParseError with the user-facing message when
// they refuse their input.

// Long algebraic text to a move of the position's kind (castling and en
// passant are told from the board); legality is not checked here.
Move parse_move(std::string_view text, const Board& position);
// Decodes `text` and plays it if it is one of the legal moves of the position;
// otherwise throws with `refusal` followed by the move text.
void apply_move_text(Board& position, std::string_view text, std::string_view refusal);
// Sets `position` only if the whole line is accepted; a refused line leaves
// it as it was.
void parse_position(std::string_view line, Board& position, bool chess960 = false);
void run_perft(std::string_view line, Board& position);
// Reads a "go" line into search limits, with the move overhead of `options`.
// Every limit given is kept; unknown words and values that cannot be read
// are reported on standard error and skipped, and negative times read as 0.
// The forms that carry a position ("go startpos ...", "go fen ...",
// "go moves ...") set it up in `position` first; only a failure there
// throws, and then the line starts no search.
// With `root`, also what the search is asked of its root: the legal moves
// of "searchmoves" (the others reported on "info string"), a "mate" goal and
// the MultiPV lines of `options`.
SearchLimits parse_go(std::string_view line, Board& position, const EngineSettings& options, RootMoves* root = nullptr);
// The move to report when a search came back without one: the table's move
// for the position if it is legal, else the first legal move; the null move
// when there is no legal move.
Move fallback_move(Board& position, const TranspositionTable& tt);
// "bestmove M", with "ponder P" when the search's line has a legal reply;
// "bestmove 0000" only when the position has no legal move.
std::string bestmove_line(const SearchResult& result, Board& position, const TranspositionTable& tt);

}  // namespace tarvo
