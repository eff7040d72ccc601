#pragma once
// Benchmarks that print figures: the search's node count and speed, and the
// data generator's throughput.

#include <chrono>

// The standard benchmark: a fixed position list searched to a fixed depth
// with one thread and a fresh 16 MiB table each. Prints "<nodes> nodes <nps> nps" last.
void run_bench();
// Plays games on the calling thread for about `duration` and prints games
// and records per hour, the share of each kind of search and the data size
// per million records.
void datagen_benchmark(std::chrono::seconds duration);
