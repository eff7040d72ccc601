#pragma once
// Benchmarks that print figures: the search's node count and speed, and the
// data generator's throughput.

#include <chrono>

// The standard benchmark: a fixed position list searched to a fixed depth
// with one thread and a fresh 16 MiB table each. Prints "<nodes> nodes <nps> nps" last.
void run_bench();
struct DatagenOptions;
// `tarvo datagen bench`: games on the calling thread for the options' bench
// time, then the figures a data run is judged by: records per processor
// hour, the depth of the labels, where the time goes.
void datagen_benchmark(const DatagenOptions& options);
