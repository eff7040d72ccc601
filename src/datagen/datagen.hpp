#pragma once
// Self-play training data, the one entry of the generator: `tarvo datagen`
// reads its options (datagen/options.hpp), then either plays games in
// checkpoints and appends their records to the data file, or benchmarks the
// generator. The layers: one game (game.hpp) and its backtracking
// (backtrack.hpp), the driver with its workers, checkpoints and appends
// (driver.hpp), the record format (record.hpp); genfens.hpp is the opening
// lines a testing framework asks for.

#include <string>

#include "datagen/options.hpp"

namespace tarvo {

// Plays games in checkpoints and appends their records to the data file.
// Returns an empty string on success, else the error description.
std::string gen_data(const DatagenOptions& options);

// `tarvo datagen bench`: games on the calling thread for the options' bench
// time, then the figures a data run is judged by: records per processor
// hour, the depth of the labels, where the time goes.
void datagen_benchmark(const DatagenOptions& options);

}  // namespace tarvo
