#pragma once
// One self-play game: the engine against itself, searched to node budgets
// alone so that a label never depends on how busy the machine is, played
// from a seed of its own, its records in game order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "datagen/node.hpp"
#include "datagen/record.hpp"
#include "move.hpp"
#include "pool.hpp"
#include "transposition.hpp"

namespace tarvo {

// ---- Settings -------------------------------------------------------------

// Node budgets of a move search: no new depth after the soft one, a stop
// wherever the search is at the hard one.
constexpr std::uint64_t DEFAULT_SOFT_NODES = 3500;
constexpr std::uint64_t DEFAULT_HARD_NODES = 100'000;
constexpr std::uint64_t MAX_SEARCH_NODES = 100'000'000;
// Random plies from the start position (this many or one more, so that
// either side may be to move), or from a book line.
constexpr std::uint64_t DEFAULT_RANDOM_PLIES = 8;
constexpr std::uint64_t BOOK_RANDOM_PLIES = 2;
constexpr std::uint64_t MAX_RANDOM_PLIES = 40;
// An opening is kept when its first search scores within this margin;
// otherwise another is drawn, at most this many times.
constexpr std::int32_t OPENING_MAX_SCORE = 400;
constexpr int OPENING_TRIES = 64;
// Adjudication. A win: every search for this many plies in a row scores
// beyond the margin for the same side. A draw: from this ply of the game on,
// every search for this many plies in a row scores within the margin.
constexpr std::int32_t ADJUDICATE_WIN_SCORE = 2000;
constexpr int ADJUDICATE_WIN_PLIES = 6;
constexpr std::int32_t ADJUDICATE_DRAW_SCORE = 10;
constexpr int ADJUDICATE_DRAW_PLIES = 12;
constexpr std::uint64_t ADJUDICATE_DRAW_MIN_PLY = 80;
// Every game's table, cleared when a game begins.
constexpr std::uint64_t GAME_TT_MB = 16;
constexpr int ATTEMPTS_PER_GAME = 3;
// A game is abandoned when its position reaches this ply: the key history
// holds HISTORY_SIZE keys, a search adds up to PLY_SLOTS plies on top of the
// root (one more for the move played before a backtracking search), and the
// rest is margin.
constexpr std::uint64_t MAX_GAME_PLY = 768;
static_assert(MAX_GAME_PLY + PLY_SLOTS + 2 < HISTORY_SIZE);

// How the games of a run are played; every field is one of the options.
struct GameSettings {
  std::uint64_t soft_nodes = DEFAULT_SOFT_NODES;
  std::uint64_t hard_nodes = DEFAULT_HARD_NODES;
  std::uint64_t random_plies = DEFAULT_RANDOM_PLIES;
  bool backtrack = false;
  bool adjudicate = true;
  // Opening lines as FENs; empty: random plies from the start position.
  std::vector<std::string> book;
};

// The seed of game `index` of a run: games are the same whichever worker
// plays them, and in whatever order.
std::uint64_t game_seed(std::uint64_t run_seed, std::uint64_t index);
// A seed from the operating system's entropy source.
std::uint64_t seed_from_os();

// ---- One game -------------------------------------------------------------

// The table and the search thread of one worker, kept from move to move and
// from game to game (cleared when a game begins, so a game depends only on
// its seed).
struct GameSearcher {
  TranspositionTable tt = TranspositionTable::in_megabytes(GAME_TT_MB);
  ThreadPool team;
  GameSettings settings;

  explicit GameSearcher(GameSettings s);
  void new_game();
  // One silent search of `position` to the node budgets, `excluded` left out
  // at the root.
  SearchResult search(const Board& position, Move excluded = NULL_MOVE);
};

struct GameEnd {
  float result;
  std::int32_t value;  // for the side to move
};

// Whether the game ends in `board` by the rules, and how. `history` holds
// the key of every position of the game, `board`'s included.
std::optional<GameEnd> game_result(bool found_move, const Board& board, std::span<const std::uint64_t> history);

// Consecutive plies that call the game decided; one per game.
struct Adjudicator {
  int win_plies = 0;
  int draw_plies = 0;
  int win_sign = 0;

  // The result (White's point of view) once the searches have agreed long
  // enough; `white_score` is the latest search's score for White.
  std::optional<float> update(std::int32_t white_score, std::uint64_t game_ply);
};

// A finished game as both output formats take it: its first position, every
// move played with its label and the text writer's verdict on it, and the
// result. Far smaller than its nodes, each of which holds a whole board.
struct PlayedPly {
  Move move;
  std::int32_t score;  // White's point of view; after backtracking the re-scored label
  bool recorded;       // what the text filter decided (worth_recording)
};
struct GameRecord {
  Board start;
  float result = 0.5f;  // White's point of view
  std::vector<PlayedPly> plies;
};
// The record of a finished game: every node but the last has a move played.
GameRecord game_record(std::span<const Node> positions);
// The text writer's records of a game: the plies it recorded, replayed from
// the start, so they match game_records of its nodes.
std::vector<TrainingRecord> text_records(const GameRecord& game);
std::uint64_t recorded_plies(const GameRecord& game);

// Whether a finished game's node is kept as a record: quiet (not in check,
// chosen move does not land on an occupied square), score within bounds and
// enough pieces.
bool worth_recording(const Node& node);
// Records of every node but the last that is worth recording, in order.
std::vector<TrainingRecord> game_records(std::span<const Node> positions);

// A position a few random plies from the start or from a book line; none
// when the plies ran into a game end or the book line is no position.
std::optional<Board> random_opening(const GameSettings& settings, Rng& rng);

enum class GameStep { Continue, Finished, Failed };

// What a finished game tells the statistics.
struct GameStats {
  std::uint64_t games = 0;
  std::uint64_t records = 0;
  std::uint64_t positions = 0;
  std::uint64_t searches = 0;      // move searches whose score became a label
  std::uint64_t search_nodes = 0;  // nodes of those searches
  std::uint64_t depth_sum = 0;     // their completed depths
  std::uint64_t depth_one = 0;     // labels from a search that completed depth 1 alone
  std::uint64_t adjudicated_wins = 0;
  std::uint64_t adjudicated_draws = 0;
  std::chrono::nanoseconds opening{0};
  std::chrono::nanoseconds moves{0};
  std::chrono::nanoseconds backtracking{0};
};
GameStats& thread_game_stats();

struct Game {
  std::vector<Node> positions;
  Adjudicator adjudicator;

  static Game from_position(const Board& start);
  // Plays one move or detects the end. Throws once the game has grown so long
  // that a search could overflow the key history.
  GameStep next(GameSearcher& searcher);
  void backtrack(GameSearcher& searcher, Rng& rng);
  // One attempt: an opening, then a played (and perhaps backtracked) game,
  // or none when a search found no move.
  static std::optional<Game> generate(GameSearcher& searcher, Rng& rng);
};

// One game. Throws after ATTEMPTS_PER_GAME failed attempts.
GameRecord play_one_game(GameSearcher& searcher, std::uint64_t seed);
// play_one_game with the attempt supplied (Game::generate there); tests pass one that fails.
GameRecord play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt);

}  // namespace tarvo
