/*
 * Runs self-play in nested loops: a run is split into checkpoints, a checkpoint into batches, and
 * a batch into games that workers take from a shared counter. Each batch is joined and put in game
 * order before its bytes are appended, so only the calling thread touches the file. The run
 * position passes by reference from checkpoint to checkpoint, which keeps game indices from
 * repeating within a run. A viri file must be cut to whole games before the first checkpoint
 * measures its size.
 */
#include "datagen/driver.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "datagen/progress.hpp"
#include "datagen/viri.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

unsigned worker_threads(unsigned logical_processors) {
  // Covers 0 (unknown) as well as 1, and keeps the subtraction below from wrapping. 8 processors
  // give 7 workers, 100 give 64.
  if (logical_processors < 2)
    return 1;
  return std::min(logical_processors - 1, MAX_WORKERS);
}

namespace {

void report_skipped_game(const char* why) {
  if (why)
    write_err(why);
  write_out("ERROR: a game panicked (skipped)");
}

// Closes the data file on every way out of a checkpoint.
struct FileCloser {
  int fd;
  ~FileCloser() {
    // A failed open leaves a negative descriptor, and then there is nothing to close.
    if (fd >= 0)
      close_file(fd);
  }
};

std::string system_message(int error) { return std::system_category().message(error); }

}  // namespace

std::vector<GameRecord> play_parallel_games(std::uint64_t first, std::size_t count, std::size_t threads,
                                            const GameSettings& settings, const GameFn& play) {
  // No more workers than games, yet at least one: 8 threads for 3 games become 3, and a count of 0
  // still starts one worker that finds nothing to do.
  threads = std::clamp<std::size_t>(std::min<std::size_t>(threads, count), 1, MAX_WORKERS);
  // Sized before any worker starts and never resized, so workers can fill different slots without
  // a lock. A slot left empty marks a failed game.
  std::vector<std::optional<GameRecord>> per_game(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> worker_failed{false};
  // Workers take the next game as they become free; each game's records
  // land in its own slot, so the file order is the game order.
  const auto work = [&]() noexcept {
    // Two levels of catching: the inner one loses a single game, the outer one ends this worker,
    // for example when its searcher cannot be built, and leaves the remaining games to the others.
    try {
      GameSearcher searcher(settings);
      // fetch_add hands out each index once. Every worker stops on its first index at or past
      // `count`.
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        try {
          per_game[i] = play(searcher, first + i);
        } catch (const std::exception& e) {
          report_skipped_game(e.what());
        } catch (...) {
          report_skipped_game(nullptr);
        }
      }
    } catch (...) {
      // An exception leaving a std::thread would end the process.
      worker_failed.store(true);
    }
  };
  bool spawn_failed = false;
  {
    // The jthreads join when this block ends. The slots and flags are read only after that, and
    // the locals the workers refer to outlive them.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        spawn_failed = true;
        next.store(count);  // the started workers take no new game
        break;
      }
    }
  }
  // Thrown after the join, so no worker is still using this frame; the games already played are
  // dropped.
  if (spawn_failed)
    throw std::runtime_error("failed to spawn thread");
  if (worker_failed.load())
    write_out("ERROR: a thread panicked");
  std::vector<GameRecord> batch;
  // Failed games vanish here, so the batch can be shorter than `count`, with the rest still in
  // order.
  for (std::optional<GameRecord>& game : per_game)
    if (game)
      batch.push_back(std::move(*game));
  return batch;
}

int open_for_append(const std::string& path, std::string& error) {
  int fd;
  do
    fd = open_for_appending(path);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    error = "cannot open " + path + " for appending: " + system_message(errno);
  return fd;
}

std::string write_whole(int fd, std::string_view data) {
  // A write may take only part of the data: 10 bytes taken of 25 leave 15 for the next round.
  while (!data.empty()) {
    const long long n = write_some(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return system_message(errno);
    }
    // Without this, a write that keeps returning 0 would loop forever.
    if (n == 0)
      return "the write made no progress";
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

std::string encode_games(const std::vector<GameRecord>& games, DataFormat format) {
  std::string out;
  for (const GameRecord& game : games) {
    if (format == DataFormat::Viri)
      append_viri_game(game, out);
    else
      for (const TrainingRecord& r : text_records(game))
        out += format_record(r);
  }
  return out;
}

std::string cut_to_whole_games(const std::string& path, std::string& message) {
  std::filebuf file;
  if (!file.open(path, std::ios::in | std::ios::binary))
    return {};  // nothing yet: the checkpoint creates it
  const std::uint64_t whole = whole_games_length(file);
  const auto size = std::uint64_t(file.pubseekoff(0, std::ios::end, std::ios::in));
  // Closed before the cut, which goes by path and not through this stream.
  file.close();
  if (size == whole)
    return {};
  if (!truncate_path(path, std::int64_t(whole)))
    return "cannot cut " + path + " back to its last whole game: " + system_message(errno);
  message = path + ": cut back from " + std::to_string(size) + " to " + std::to_string(whole) +
            " bytes, its last whole game (the rest was a game torn by an earlier run)";
  return {};
}

std::optional<std::size_t> parse_batch_games(const char* text) {
  if (!text || !*text)
    return GAMES_PER_BATCH;
  std::size_t games = 0;
  // "12" gives 1, then 12. "640" reaches 640 at its third digit and is refused, as are signs and
  // spaces; leading zeros are accepted, so "007" gives 7.
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9')
      return std::nullopt;
    games = games * 10 + std::size_t(*c - '0');
    // Checked at every digit, so a long run of digits cannot overflow.
    if (games > GAMES_PER_BATCH)
      return std::nullopt;
  }
  if (games == 0)
    return std::nullopt;
  return games;
}

std::string game_rates(double games_per_second, double records_per_second) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f games/s, %.0f records/s", games_per_second, records_per_second);
  return text;
}

// Advances `run` in place, so the next call goes on where this one stopped. On an error the result
// still carries the lines and games counted so far.
CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                                 RunPosition& run, const CheckpointHooks& hooks, DataFormat format) {
  using namespace std::chrono;
  const seconds d = std::min(duration, CHECKPOINT_LENGTH);
  CheckpointResult result;
  const FileCloser file{open_for_append(path, result.error)};
  if (file.fd < 0)
    return result;
  // Where the file ends after its last whole game.
  std::int64_t whole = 0;
  // The starting size counts as whole games because gen_data has already cut a viri file; the
  // cut-back below relies on it.
  if (!file_size(file.fd, whole)) {
    result.error = "cannot size " + path + ": " + system_message(errno);
    return result;
  }

  const auto start = hooks.now();
  // A run with a game count shows the games of the checkpoint done out of
  // those left, and the rates: its seconds say little about when it ends.
  const bool counted = run.games_left != UINT64_MAX;
  ProgressBar bar = ProgressBar::begin(counted ? run.games_left : std::uint64_t(std::max<seconds::rep>(d.count(), 0)));
  // The clock is tested only between batches, so a started batch is always finished and written,
  // even past the end of the checkpoint.
  while (hooks.now() - start < d && run.games_left > 0) {
    // With 10 games left and batches of 64, the last batch asks for 10.
    const std::size_t count = std::size_t(std::min<std::uint64_t>(batch_games, run.games_left));
    const std::vector<GameRecord> batch = hooks.play_batch(run.next_game, count);
    // Moves by the number asked for, not by the number returned, so a failed game's index is not
    // played again and still counts towards the limit.
    run.next_game += count;
    // An unlimited run must keep UINT64_MAX, since the next checkpoint reads `counted` from it
    // again.
    if (counted)
      run.games_left -= count;
    result.games += count;
    if (format == DataFormat::Viri) {
      // One write per batch of whole games; a write that fails part way is
      // cut back, so every game in the file can be read.
      const std::string bytes = encode_games(batch, format);
      if (std::string error = write_whole(file.fd, bytes); !error.empty()) {
        bar.abandon();
        result.error = "cannot write to " + path + ": " + error;
        if (!truncate_file(file.fd, whole))
          result.error += "; and cannot cut it back to its last whole game (" + system_message(errno) + ")";
        else
          result.error += " (cut back to its last whole game)";
        return result;
      }
      // Moved only after the full write, so a later failure cuts back to the end of this batch and
      // not further.
      whole += std::int64_t(bytes.size());
      for (const GameRecord& game : batch)
        result.lines += std::int64_t(recorded_plies(game));
    } else {
      for (const GameRecord& game : batch)
        for (const TrainingRecord& r : text_records(game)) {
          // One write per line: a killed run leaves only whole lines behind.
          const std::string error = write_whole(file.fd, format_record(r));
          if (!error.empty()) {
            bar.abandon();
            result.error = "cannot write to " + path + ": " + error;
            return result;
          }
          ++result.lines;
        }
    }
    if (counted) {
      // At least a millisecond, so a clock that has not moved cannot cause a division by zero.
      const double secs = std::max(std::chrono::duration<double>(hooks.now() - start).count(), 1e-3);
      bar.msg = game_rates(double(result.games) / secs, double(result.lines) / secs);
      bar.set_position(result.games);
    } else {
      bar.set_position(std::uint64_t(duration_cast<seconds>(hooks.now() - start).count()));
    }
    hooks.pause(BATCH_PAUSE);
  }
  bar.finish();
  return result;
}

// `run` is a copy here: the checkpoints advance it, and the caller's position stays as it was.
std::string gen_data(const std::string& path, std::chrono::seconds duration, std::size_t batch_games, RunPosition run,
                     const CheckpointHooks& hooks, DataFormat format) {
  using namespace std::chrono;
  if (format == DataFormat::Viri) {
    std::string message;
    if (std::string error = cut_to_whole_games(path, message); !error.empty())
      return error;
    if (!message.empty())
      write_out(message);
  }
  seconds remaining = std::max(duration, seconds{0});
  std::int64_t total = 0;
  // 1500 s gives checkpoints of 600, 600 and 300 s. A zero or negative duration gives none, and
  // the run ends at once with 0 entries.
  while (remaining != seconds{0} && run.games_left > 0) {
    const CheckpointResult r = next_checkpoint(path, remaining, batch_games, run, hooks, format);
    // Ends the whole run; what earlier checkpoints appended stays in the file.
    if (!r.error.empty())
      return r.error;
    total += r.lines;
    // The nominal length: the real one runs over by the last batch.
    remaining -= std::min(remaining, CHECKPOINT_LENGTH);
    // With no games left the log shows no time remaining, whatever the duration still allowed.
    if (run.games_left == 0)
      remaining = seconds{0};
    write_out("Checkpoint Entries: " + std::to_string(r.lines) + "\nAdded so far: " + std::to_string(total) +
              "\nGames so far: " + std::to_string(run.next_game) + "\nTime remaining: " + format_duration(remaining) +
              "\n");
  }
  write_out("Done generating data. " + std::to_string(total) + " entries added in total.");
  return {};
}

}  // namespace tarvo
