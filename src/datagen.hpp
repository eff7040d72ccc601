#pragma once
// Self-play training data: games of the engine against itself, searched to
// node budgets alone so that a label never depends on how busy the machine
// is, each game played from a seed of its own, and the multi-threaded driver
// that appends their records to a text file in game order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "pool.hpp"
#include "record.hpp"
#include "transposition.hpp"

constexpr const char* DATA_FILE_NAME = "set-backtracking-001.txt";
// Environment variable naming the directory of the data file (the `dir`
// option overrides it).
constexpr const char* DATA_DIR_VARIABLE = "TARVO_DATA_DIR";

// ---- Settings -------------------------------------------------------------

// Node budgets of a move search: no new depth after the soft one, a stop
// wherever the search is at the hard one.
constexpr std::uint64_t DEFAULT_SOFT_NODES = 5000;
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
// holds HISTORY_SIZE keys, a search adds up to 64 plies on top of the root
// (one more for the move played before a backtracking search), and the rest
// is margin.
constexpr std::uint64_t MAX_GAME_PLY = 900;
static_assert(MAX_GAME_PLY + 64 + 2 < HISTORY_SIZE);

using Rng = std::mt19937_64;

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
  SearchTeam team;
  GameSettings settings;

  explicit GameSearcher(GameSettings s);
  void new_game();
  // One silent search of `position` to the node budgets, `excluded` left out
  // at the root.
  MoveData search(const Board& position, Move excluded = NULL_MOVE);
};

struct Node {
  Board position;
  // Score label from the side to move's point of view.
  std::int32_t value = 0;
  // The move chosen here; after backtracking perhaps the second choice.
  std::optional<Move> choice;
  // Game result from White's point of view.
  std::optional<float> result;

  static Node from_position(const Board& pos);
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

// Whether a finished game's node is kept as a record: quiet (not in check,
// chosen move does not land on an occupied square), score within bounds and
// enough pieces.
bool worth_recording(const Node& node);
// Records of every node but the last that is worth recording, in order.
std::vector<TrainingRecord> game_records(std::span<const Node> positions);

// Expected score of a value, in single precision.
float wdl(std::int32_t x);
// The backtracking decision for one node from its value v_a, the reply's
// value v_b and the value after the reply v_c, all from the node's side to
// move. The random draw only happens when v_b < v_c < v_a.
bool should_revisit(std::int32_t v_a, std::int32_t v_b, std::int32_t v_c, Rng& rng);

// The searches of the backtracking pass; tests supply their own.
struct BacktrackSearches {
  std::function<void(Node&)> choose_second;
  std::function<std::int32_t(const Node&)> value;
};
// The backtracking pass over a finished game: from its end back to its
// first position, where a move lost value and the reply kept the loss, the
// node is searched again without the move played.
void backtrack_positions(std::vector<Node>& positions, const BacktrackSearches& searches, Rng& rng);

// A position a few random plies from the start or from a book line; none
// when the plies ran into a game end or the book line is no position.
std::optional<Board> random_opening(const GameSettings& settings, Rng& rng);

enum class GameStep { Continue, Finished, Failed };

// What a finished game tells the statistics.
struct GameStats {
  std::uint64_t games = 0;
  std::uint64_t records = 0;
  std::uint64_t positions = 0;
  std::uint64_t searches = 0;       // move searches whose score became a label
  std::uint64_t search_nodes = 0;   // nodes of those searches
  std::uint64_t depth_sum = 0;      // their completed depths
  std::uint64_t depth_one = 0;      // labels from a search that completed depth 1 alone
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

// One game's records. Throws after ATTEMPTS_PER_GAME failed attempts.
std::vector<TrainingRecord> play_one_game(GameSearcher& searcher, std::uint64_t seed);
// play_one_game with the attempt supplied (Game::generate there); tests pass one that fails.
std::vector<TrainingRecord> play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt);

// ---- The driver -------------------------------------------------------------

constexpr std::chrono::seconds CHECKPOINT_LENGTH{600};
constexpr std::size_t GAMES_PER_BATCH = 64;
// Environment variable giving a smaller batch, so that a test can see a
// batch written within seconds (see docs/datagen.md).
constexpr const char* BATCH_GAMES_VARIABLE = "TARVO_DATAGEN_BATCH_GAMES";
constexpr unsigned MAX_WORKERS = 64;
constexpr std::chrono::milliseconds BATCH_PAUSE{10};
// A self-play run is meant to go on for days.
constexpr double DEFAULT_HOURS = 100;
constexpr double MAX_HOURS = 24 * 365;

// Worker threads for a machine with that many logical processors (0 when
// unknown): one less, at most MAX_WORKERS, at least 1.
unsigned worker_threads(unsigned logical_processors);

// Plays game `index` on a worker's searcher and returns its records.
using GameFn = std::function<std::vector<TrainingRecord>(GameSearcher&, std::uint64_t index)>;
// Games first .. first + count - 1 on `threads` workers, each with a searcher
// of its own; the records in game order, whoever played them. A failing game
// or worker is reported and skipped. Throws std::runtime_error("failed to
// spawn thread").
std::vector<TrainingRecord> play_parallel_games(std::uint64_t first, std::size_t count, std::size_t threads,
                                                const GameSettings& settings, const GameFn& play);

// Opens for appending, creating the file (mode 0644) when missing; never
// truncates. Returns the descriptor, or -1 with `error` describing why.
int open_for_append(const std::string& path, std::string& error);
// Writes all of `data` (retrying short writes and interruptions); an empty
// string on success, else the error.
std::string write_whole(int fd, std::string_view data);

struct CheckpointResult {
  std::int64_t lines = 0;
  std::uint64_t games = 0;  // games the checkpoint played
  std::string error;        // empty on success
};

// What a checkpoint runs on; tests replace the clock, the batch and the pause.
struct CheckpointHooks {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Plays `count` games from game `first` on.
  std::function<std::vector<TrainingRecord>(std::uint64_t first, std::size_t count)> play_batch;
  std::function<void(std::chrono::milliseconds)> pause;
};
// Games per batch from the text of BATCH_GAMES_VARIABLE: GAMES_PER_BATCH when
// unset (null) or empty, else decimal digits alone naming 1 .. GAMES_PER_BATCH;
// none for anything else.
std::optional<std::size_t> parse_batch_games(const char* text);

// Where a run stands between checkpoints.
struct RunPosition {
  std::uint64_t next_game = 0;
  std::uint64_t games_left = UINT64_MAX;  // the `games` option; UINT64_MAX: no limit (and it stays so)
};

// The progress bar's message in a run with a game count: "1.25 games/s, 98 records/s".
std::string game_rates(double games_per_second, double records_per_second);

// One checkpoint of min(duration, CHECKPOINT_LENGTH): batches of
// `batch_games` until that much time has passed or no game is left, each
// written as soon as it is complete.
CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                                 RunPosition& run, const CheckpointHooks& hooks);

// Every option of `tarvo datagen`.
struct DatagenOptions {
  GameSettings game;
  unsigned threads = 0;  // 0: worker_threads(hardware)
  double hours = DEFAULT_HOURS;
  std::string dir;       // empty: TARVO_DATA_DIR, else the current directory
  std::string book;      // path of the book the game settings hold
  std::optional<std::uint64_t> seed;
  std::uint64_t games = UINT64_MAX;
  std::size_t batch_games = GAMES_PER_BATCH;
  bool bench = false;
  std::uint64_t bench_seconds = 60;
};

// Reads the words after "datagen" (and TARVO_DATA_DIR, TARVO_DATAGEN_BATCH_GAMES
// from `env`); an error message for an unknown word, a value out of range, a
// directory that cannot be written or a book that cannot be read. Touches no file.
struct ParsedOptions {
  DatagenOptions options;
  std::string error;
};
ParsedOptions parse_datagen_options(std::span<const std::string_view> words,
                                    const std::function<const char*(const char*)>& env);

// Plays games in checkpoints and appends their records to the data file.
// Returns an empty string on success, else the error description.
std::string gen_data(const DatagenOptions& options);
// The run with its checkpoints' batches supplied (tests fake the clock).
std::string gen_data(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                     RunPosition run, const CheckpointHooks& hooks);
