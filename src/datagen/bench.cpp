/*
 * Plays games one after another on the calling thread, encodes each in memory only to learn its
 * size, and turns the counters gathered on the way into one printed report. The counters are
 * cleared before the first game, and the wall and processor clocks are read around the whole loop,
 * so the rates and shares cover the same stretch of play.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "datagen/datagen.hpp"
#include "datagen/driver.hpp"
#include "datagen/game.hpp"
#include "platform.hpp"
#include "util/output.hpp"

namespace tarvo {

void datagen_benchmark(const DatagenOptions& options) {
  using namespace std::chrono;
  // A reference, not a copy: the counts made while games are played on this thread are read
  // through it after the loop.
  GameStats& stats = thread_game_stats();
  stats = GameStats{};
  // Without a seed option the benchmark uses 1, so repeated runs start from the same game seeds
  // and can be compared.
  const std::uint64_t seed = options.seed.value_or(1);
  GameSearcher searcher(options.game);
  std::uint64_t bytes = 0, failed = 0;
  const double cpu_start = process_cpu_seconds();
  const Instant start = Clock::now();
  const seconds length{options.bench_seconds};
  // The time is tested only between games, so the last game may run past the length. A length of 0
  // plays no game at all.
  for (std::uint64_t index = 0; Clock::now() - start < length && index < options.games; ++index) {
    try {
      bytes += encode_games({play_one_game(searcher, game_seed(seed, index))}, options.format).size();
    } catch (const std::exception&) {
      // A failed game adds no bytes and the loop goes on with the next index.
      ++failed;
    }
  }
  const double secs = duration_cast<duration<double>>(Clock::now() - start).count();
  // On a shared machine the wall-clock rates understate the generator; the
  // process's processor time shows how much of a core it really had.
  const double cpu_secs = process_cpu_seconds() - cpu_start;
  // Percent of wall time: 3 s out of 60 s gives 5.0. The report's "other" is what the three
  // measured parts leave of 100.
  auto share = [&](nanoseconds t) { return 100.0 * duration_cast<duration<double>>(t).count() / secs; };
  // At least 1, so a run without searches prints averages of 0 and does not divide by zero.
  const double searches = double(std::max<std::uint64_t>(stats.searches, 1));
  char text[1536];
  std::snprintf(text, sizeof text,
                "datagen bench: one worker, soft nodes %llu, hard nodes %llu, backtracking %s, seed %llu\n"
                "time %.1f s, processor time %.1f s\n"
                "games %llu (failed %llu, adjudicated: %llu wins, %llu draws), positions %llu, records %llu\n"
                "labels: %llu searches, %.0f nodes and depth %.2f on average, %llu (%.2f%%) from depth 1 alone\n"
                "time share: openings %.1f%%, move searches %.1f%%, backtracking %.1f%%, other %.1f%%\n"
                "bytes per record %.1f\n"
                "records per processor hour %.0f\n",
                (unsigned long long)options.game.soft_nodes, (unsigned long long)options.game.hard_nodes,
                options.game.backtrack ? "on" : "off", (unsigned long long)seed, secs, cpu_secs,
                (unsigned long long)stats.games, (unsigned long long)failed, (unsigned long long)stats.adjudicated_wins,
                (unsigned long long)stats.adjudicated_draws, (unsigned long long)stats.positions,
                (unsigned long long)stats.records, (unsigned long long)stats.searches,
                double(stats.search_nodes) / searches, double(stats.depth_sum) / searches,
                (unsigned long long)stats.depth_one, 100.0 * double(stats.depth_one) / searches, share(stats.opening),
                share(stats.moves), share(stats.backtracking),
                100.0 - share(stats.opening) - share(stats.moves) - share(stats.backtracking),
                stats.records ? double(bytes) / double(stats.records) : 0.0,
                cpu_secs > 0 ? double(stats.records) / (cpu_secs / 3600.0) : 0.0);
  write_out(text);
}

}  // namespace tarvo
