#pragma once
// The UCI front end: the command loop, its commands and the go command.
//
// Each input line is handled completely by `handle_line` before the next is
// read; tests drive it in process with a `UciState` of their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "thread.hpp"
#include "transposition.hpp"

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
  Quit,
  D,
  Eval,
};

struct UciOptions {
  std::uint64_t hash_size;      // last Hash value accepted, in MiB
  std::uint64_t threads;        // search threads handed to every search
  std::uint64_t move_overhead;  // ms kept back on every move
};

// The loop starts with these, not with the defaults the "uci" reply
// advertises (1 thread, 16 MiB): START_THREADS threads, but never more than
// the machine runs at once, since an oversubscribed search loses time.
constexpr std::uint64_t START_THREADS = 4;
std::uint64_t start_threads();
constexpr std::uint64_t START_HASH_MB = 256;
constexpr std::uint64_t MAX_THREADS = 256;

// Deeper perft runs would keep the engine busy for days with no way to stop them.
constexpr unsigned MAX_PERFT_DEPTH = 10;

// Node limit of every search started from the command line.
constexpr std::uint64_t GO_MAX_NODES = 1'000'000'000;
// Clock values are clamped to this (about 11.5 days) so that the time
// arithmetic of the search cannot overflow; it also serves as the "no time
// limit" clock of depth and node searches.
constexpr std::uint64_t CLOCK_LIMIT_MS = 1'000'000'000;
// "go infinite" and a bare "go": the loop cannot read "stop" while a search
// runs, so an open-ended search is bounded by this fixed time instead.
constexpr std::uint64_t INFINITE_MOVETIME_MS = 60'000;

struct UciState {
  Board position;
  TranspositionTable tt;
  UciOptions options;

  // Start position, an empty table of `hash_mb` MiB, START_THREADS threads.
  explicit UciState(std::uint64_t hash_mb = START_HASH_MB);
};

// The search parameters a "go" line asks for.
struct GoRequest {
  std::uint64_t time_left = 0;  // clock of the side to move, ms
  std::uint64_t inc = 0;        // increment of the side to move, ms
  std::uint64_t moves_to_go = 0;
  std::uint64_t movetime = 0;  // fixed time for this move, ms; 0 when none
  std::uint64_t max_nodes = GO_MAX_NODES;
  std::uint64_t max_depth = MAX_DEPTH;

  bool operator==(const GoRequest&) const = default;
};

// Reads stdin until "quit" or end of input.
void uci_loop();
// Handles one input line (without its line feed); false when the loop must end.
bool handle_line(UciState& state, std::string_view line);

// Tokens separated by runs of Unicode white space. `line` must be valid UTF-8.
std::vector<std::string_view> split_tokens(std::string_view line);
// `line` without its trailing Unicode white space. `line` must be valid UTF-8.
std::string_view trim_end(std::string_view line);
bool is_valid_utf8(std::string_view text);

CommandType recognise_command(std::string_view line);
void parse_uci(std::string_view line);
void parse_isready(std::string_view line);
void reset(Board& position);

// The functions below throw ParseError with the user-facing message when
// they refuse their input.

// Long algebraic text to a move of the position's kind (castling and en
// passant are told from the board); legality is not checked here.
Move parse_move(std::string_view text, const Board& position);
// Decodes `text` and plays it if it is one of the legal moves of the position;
// otherwise throws with `refusal` followed by the move text.
void apply_move_text(Board& position, std::string_view text, std::string_view refusal);
void parse_position(std::string_view line, Board& position);
void set_options(std::string_view line, UciOptions& options, TranspositionTable& tt);
void parse_perft(std::string_view line, Board& position);
// Turns a "go" line into search parameters without searching. The forms
// that carry a position ("go startpos ...", "go fen ...", "go moves ...")
// set it up in `position` first.
GoRequest parse_go_request(std::string_view line, Board& position);
// What the search is told for a request, with the options that bear on it.
SearchLimits search_limits(const GoRequest& r, const UciOptions& options);
// parse_go_request, then the search; blocks until it has finished.
MoveData parse_go(std::string_view line, Board& position, TranspositionTable& tt, const UciOptions& options);
// The move to report when a search came back without one: the table's move
// for the position if it is legal, else the first legal move; the null move
// when there is no legal move.
Move fallback_move(Board& position, const TranspositionTable& tt);
