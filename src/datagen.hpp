#pragma once
// Self-play training data: games of the engine against itself, relabelled by
// a backtracking pass, and the multi-threaded driver that appends their
// records to a text file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "transposition.hpp"

constexpr const char* DATA_FILE_NAME = "set-backtracking-001.txt";
// Environment variable naming the directory of the data file.
constexpr const char* DATA_DIR_VARIABLE = "TARVO_DATA_DIR";

// ---- One game -------------------------------------------------------------

// Plies 0 .. OPENING_PLIES-1 are played by the random opening rule.
constexpr std::uint64_t OPENING_PLIES = 16;
constexpr int OPENING_DEPTH = 4;
// Opening candidates score at least best - OPENING_MARGIN.
constexpr std::int32_t OPENING_MARGIN = 20;
constexpr std::uint64_t OPENING_NODES = 4096;
// The move search (start_search turns 10 ms into 5 ms limits).
constexpr std::uint64_t MOVE_TIME_MS = 10;
constexpr std::uint64_t MOVE_NODES = 8192;
// The second-choice search of the backtracking pass.
constexpr std::uint64_t SECOND_CHOICE_MS = 10;
constexpr std::uint64_t SECOND_CHOICE_NODES = 8192;
// Every game attempt gets a table of its own, 2^20 slots.
constexpr std::uint64_t GAME_TT_MB = 16;
constexpr int ATTEMPTS_PER_GAME = 3;
// Records: |score| at most this (every mate score fails) and at least this
// many pieces, kings included.
constexpr std::int32_t RECORD_SCORE_BOUND = 32766;
constexpr std::uint64_t RECORD_MIN_PIECES = 4;
// A game is abandoned when its position reaches this ply: the key history
// holds HISTORY_SIZE keys, a search adds up to 64 plies on top of the root
// (one more for the move played before a backtracking or opening search),
// and the rest is margin.
constexpr std::uint64_t MAX_GAME_PLY = 900;
static_assert(MAX_GAME_PLY + 64 + 2 < HISTORY_SIZE);

using Rng = std::mt19937_64;
// A generator seeded from the operating system's entropy source.
Rng rng_from_os();

// A position worth learning from: FEN, score from White's point of view and
// the game result from White's point of view (1.0, 0.5, 0.0).
struct TrainingRecord {
  std::string fen;
  std::int32_t score;
  float result;
};

// "<fen> | <score> | <result>\n", the one line of the data file per record.
std::string format_record(const TrainingRecord& r);

struct Node {
  Board position;
  // Score label from the side to move's point of view.
  std::int32_t value = 0;
  // The move chosen here; after backtracking perhaps the second choice.
  std::optional<Move> choice;
  // Game result from White's point of view.
  std::optional<float> result;

  static Node from_position(const Board& pos);
  // Random move among those within OPENING_MARGIN of the best depth-4 score.
  void choose_opening_move(TranspositionTable& tt, Rng& rng);
  void choose_move(TranspositionTable& tt);
  // Score of the position from one move search.
  std::int32_t search_value(TranspositionTable& tt) const;
  // Replaces `choice` by the best move other than it (the null move if none).
  void choose_second(TranspositionTable& tt);
};

struct GameEnd {
  float result;
  std::int32_t value;  // for the side to move
};

// Whether the game ends in `board`, and how. `history` holds the key of every
// position of the game, `board`'s included.
std::optional<GameEnd> game_result(bool found_move, const Board& board, std::span<const std::uint64_t> history);

// Whether a finished game's node is kept as a record: quiet (not in check,
// chosen move does not land on an occupied square), score within bounds and
// enough pieces.
bool worth_recording(const Node& node);
// Records of nodes OPENING_PLIES .. n-2 that are worth recording, in order.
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
// The backtracking pass over a finished game (at least OPENING_PLIES + 1
// positions, else nothing happens).
void backtrack_positions(std::vector<Node>& positions, const BacktrackSearches& searches, Rng& rng);

enum class GameStep { Continue, Finished, Failed };

struct Game {
  std::vector<Node> positions;

  static Game new_game();
  // Plays one move or detects the end. Throws once the game has grown so long
  // that a search could overflow the key history.
  GameStep next(TranspositionTable& tt, Rng& rng);
  void backtrack(TranspositionTable& tt, Rng& rng);
  // One attempt with a fresh table: a played and backtracked game, or none
  // when a search found no move.
  static std::optional<Game> generate(Rng& rng);
};

// One game's records. Throws after ATTEMPTS_PER_GAME failed attempts.
std::vector<TrainingRecord> play_one_game(Rng& rng);
// play_one_game with the attempt supplied (Game::generate there); tests pass one that fails.
std::vector<TrainingRecord> play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt);

// Time spent by the calling thread's games, by kind of search.
struct GameStats {
  std::uint64_t games = 0;
  std::uint64_t records = 0;
  std::uint64_t positions = 0;
  std::chrono::nanoseconds opening{0};
  std::chrono::nanoseconds moves{0};
  std::chrono::nanoseconds backtracking{0};
};
GameStats& thread_game_stats();

// ---- The driver -------------------------------------------------------------

constexpr std::chrono::seconds CHECKPOINT_LENGTH{600};
constexpr std::size_t GAMES_PER_BATCH = 64;
// Environment variable giving a smaller batch, so that a test can see a
// batch written within seconds (see docs/datagen.md).
constexpr const char* BATCH_GAMES_VARIABLE = "TARVO_DATAGEN_BATCH_GAMES";
constexpr unsigned MAX_WORKERS = 64;
constexpr std::chrono::milliseconds BATCH_PAUSE{10};

// Worker threads per batch for a machine with that many logical processors
// (0 when unknown): one less, at most MAX_WORKERS, at least 1.
unsigned worker_threads(unsigned logical_processors);
// Games played by each worker of a batch.
std::vector<std::size_t> games_per_worker(std::size_t num_games, std::size_t num_threads);

using GameFn = std::function<std::vector<TrainingRecord>(Rng&)>;
// One batch on freshly started workers; a failing game or worker is reported
// and skipped. Throws std::runtime_error("failed to spawn thread").
std::vector<TrainingRecord> play_parallel_games(std::size_t num_games, std::size_t num_threads,
                                                const GameFn& play = play_one_game);

// Opens for appending, creating the file (mode 0644) when missing; never
// truncates. Returns the descriptor, or -1 with `error` describing why.
int open_for_append(const std::string& path, std::string& error);
// Writes all of `data` (retrying short writes and interruptions); an empty
// string on success, else the error.
std::string write_whole(int fd, std::string_view data);

struct CheckpointResult {
  std::int32_t lines = 0;
  std::string error;  // empty on success
};

// What a checkpoint runs on; tests replace the clock, the batch and the pause.
struct CheckpointHooks {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::vector<TrainingRecord>()> play_batch;
  std::function<void(std::chrono::milliseconds)> pause;
};
CheckpointHooks real_checkpoint_hooks(std::size_t games_per_batch = GAMES_PER_BATCH);
// Games per batch from the text of BATCH_GAMES_VARIABLE: GAMES_PER_BATCH when
// unset (null) or empty, else decimal digits alone naming 1 .. GAMES_PER_BATCH;
// none for anything else.
std::optional<std::size_t> parse_batch_games(const char* text);

// One checkpoint of min(duration, CHECKPOINT_LENGTH): batches until that much
// time has passed, each written as soon as it is complete.
CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration,
                                 const CheckpointHooks& hooks = real_checkpoint_hooks());

using CheckpointFn = std::function<CheckpointResult(const std::string&, std::chrono::seconds)>;

// Plays self-play games for `duration` in batches of `games_per_batch` and
// appends their records to `path`. Returns an empty string on success, else
// the error description.
std::string gen_data(const std::string& path, std::chrono::seconds duration,
                     std::size_t games_per_batch = GAMES_PER_BATCH);
// The same with the checkpoints run by `checkpoint`.
std::string gen_data(const std::string& path, std::chrono::seconds duration, const CheckpointFn& checkpoint);
