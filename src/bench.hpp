#pragma once
// The search's benchmark, which prints figures: its node count and speed.
// The data generator's is datagen_benchmark (datagen/datagen.hpp).

#include <chrono>

namespace tarvo {

// The standard benchmark: a fixed position list searched to a fixed depth
// with one thread and a fresh 16 MiB table each. Prints "<nodes> nodes <nps> nps" last.
void run_bench();

}  // namespace tarvo
