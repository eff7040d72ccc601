#pragma once
// The options of `tarvo datagen`, read from its words and the environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "datagen/driver.hpp"
#include "datagen/game.hpp"

namespace tarvo {

constexpr const char* DATA_FILE_NAME = "set-backtracking-001.txt";
// The file of `format viri`: whole games, not lines, so a name of its own.
constexpr const char* VIRI_FILE_NAME = "set-backtracking-001.vf";
// Environment variable naming the directory of the data file (the `dir`
// option overrides it).
constexpr const char* DATA_DIR_VARIABLE = "TARVO_DATA_DIR";

// A self-play run is meant to go on for days.
constexpr double DEFAULT_HOURS = 100;
constexpr double MAX_HOURS = 24 * 365;

// Every option of `tarvo datagen`.
struct DatagenOptions {
  GameSettings game;
  unsigned threads = 0;  // 0: worker_threads(hardware)
  double hours = DEFAULT_HOURS;
  std::string dir;   // empty: TARVO_DATA_DIR, else the current directory
  std::string book;  // path of the book the game settings hold
  std::optional<std::uint64_t> seed;
  std::uint64_t games = UINT64_MAX;
  std::size_t batch_games = GAMES_PER_BATCH;
  DataFormat format = DataFormat::Text;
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

}  // namespace tarvo
