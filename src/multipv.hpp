#pragma once
// Iterative deepening that shows several lines: each depth searches the root
// once per line, each time without the moves of the lines found before.

#include <cstdint>

#include "board.hpp"
#include "search.hpp"
#include "thread.hpp"
#include "timeman.hpp"

// The main thread's search when thread.root.lines > 1: at each depth the
// best min(lines, root moves) lines, reported best first with their number
// ("multipv k"). The move played heads the first line of the last depth
// completed. Depth 1 always completes; the depths stop as in
// iterative_deepening (the limiter's limits, the stop flag, a mate proved).
MoveData multipv_deepening(Board& position, Thread& thread, const Reporter& report);
