#pragma once
// The driver of a self-play run: games played by worker threads, each with
// a searcher of its own, in checkpoints of batches whose records are
// appended to the data file in game order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datagen/game.hpp"
#include "datagen/record.hpp"

namespace tarvo {

constexpr std::chrono::seconds CHECKPOINT_LENGTH{600};
constexpr std::size_t GAMES_PER_BATCH = 64;
// Environment variable giving a smaller batch, so that a test can see a
// batch written within seconds (see docs/datagen.md).
constexpr const char* BATCH_GAMES_VARIABLE = "TARVO_DATAGEN_BATCH_GAMES";
constexpr unsigned MAX_WORKERS = 64;
constexpr std::chrono::milliseconds BATCH_PAUSE{10};
// Worker threads for a machine with that many logical processors (0 when
// unknown): one less, at most MAX_WORKERS, at least 1.
unsigned worker_threads(unsigned logical_processors);

// What the data file holds: text lines of the kept positions (the default),
// or whole games in viriformat (datagen/viri.hpp).
enum class DataFormat : std::uint8_t { Text, Viri };

// Plays game `index` on a worker's searcher and returns it.
using GameFn = std::function<GameRecord(GameSearcher&, std::uint64_t index)>;
// Games first .. first + count - 1 on `threads` workers, each with a searcher
// of its own; the games in order, whoever played them. A failing game
// or worker is reported and skipped. Throws std::runtime_error("failed to
// spawn thread").
std::vector<GameRecord> play_parallel_games(std::uint64_t first, std::size_t count, std::size_t threads,
                                                const GameSettings& settings, const GameFn& play);

// Opens for appending, creating the file (mode 0644) when missing; never
// truncates. Returns the descriptor, or -1 with `error` describing why.
int open_for_append(const std::string& path, std::string& error);
// Writes all of `data` (retrying short writes and interruptions); an empty
// string on success, else the error.
std::string write_whole(int fd, std::string_view data);
// The bytes of `games` in the data file's format: the text lines of their
// kept positions, or the games themselves.
std::string encode_games(const std::vector<GameRecord>& games, DataFormat format);
// A viri file cannot be resynchronised after a torn game, so a run cuts an
// existing one back to its last whole game before it appends. Empty on
// success (`message` then says what was cut, if anything), else the error.
std::string cut_to_whole_games(const std::string& path, std::string& message);

struct CheckpointResult {
  std::int64_t lines = 0;
  std::uint64_t games = 0;  // games the checkpoint played
  std::string error;        // empty on success
};

// What a checkpoint runs on; tests replace the clock, the batch and the pause.
struct CheckpointHooks {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Plays `count` games from game `first` on.
  std::function<std::vector<GameRecord>(std::uint64_t first, std::size_t count)> play_batch;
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
// written as soon as it is complete: text one line per write call, viri one
// batch of whole games per write call. A failed or short viri write is cut
// back to the last whole game before the error is returned.
CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                                 RunPosition& run, const CheckpointHooks& hooks,
                                 DataFormat format = DataFormat::Text);

// The run with its checkpoints' batches supplied (tests fake the clock). A
// viri file is first cut back to its last whole game.
std::string gen_data(const std::string& path, std::chrono::seconds duration, std::size_t batch_games, RunPosition run,
                     const CheckpointHooks& hooks, DataFormat format = DataFormat::Text);

}  // namespace tarvo
