/*
 * Binds the driver's run loop to the real clock, a real sleep and the worker threads, after
 * settling the seed, the worker count and the file path from the options. Results come back as a
 * string that is empty on success.
 */
#include "datagen/datagen.hpp"

#include <thread>

#include "datagen/driver.hpp"
#include "util/output.hpp"

namespace tarvo {

namespace {

// An empty directory means the current one; the format alone picks the file name.
std::string data_path(const DatagenOptions& o) {
  return (o.dir.empty() ? "." : o.dir) + "/" + (o.format == DataFormat::Viri ? VIRI_FILE_NAME : DATA_FILE_NAME);
}

unsigned workers_of(const DatagenOptions& o) {
  return o.threads ? o.threads : worker_threads(std::thread::hardware_concurrency());
}

}  // namespace

std::string gen_data(const DatagenOptions& options) {
  const std::uint64_t seed = options.seed.value_or(seed_from_os());
  const unsigned threads = workers_of(options);
  // The seed heads the log, so that any run can be played again.
  write_out("Seed: " + std::to_string(seed) + "\nWorkers: " + std::to_string(threads) + "\nNodes: soft " +
            std::to_string(options.game.soft_nodes) + ", hard " + std::to_string(options.game.hard_nodes) +
            "\nFile: " + data_path(options));
  // The batch hook refers to `options` and `threads` in this call, so the hooks must not outlive
  // it.
  const CheckpointHooks hooks{
      [] { return std::chrono::steady_clock::now(); },
      [&](std::uint64_t first, std::size_t count) {
        // A game's seed comes from the run's seed and the game's index, not from the worker that
        // happens to play it.
        return play_parallel_games(first, count, threads, options.game, [seed](GameSearcher& s, std::uint64_t index) {
          return play_one_game(s, game_seed(seed, index));
        });
      },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  try {
    // Fractions of a second are dropped: 0.5 hours gives 1800 s.
    const auto duration = std::chrono::seconds(std::int64_t(options.hours * 3600.0));
    return gen_data(data_path(options), duration, options.batch_games, RunPosition{0, options.games}, hooks,
                    options.format);
  } catch (const std::exception& e) {
    // This also turns a thread that could not be started into an error text for the caller.
    return e.what();
  }
}

}  // namespace tarvo
