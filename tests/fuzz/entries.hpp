#pragma once
// Entry points of the fuzzing harnesses. Each takes one input, drives the
// engine with it and returns a description of the first fault it found, or
// an empty string. A crash or a sanitizer report is a fault too. The libFuzzer
// harnesses (harness.cpp, built by `make fuzz`) and the corpus regression
// test (tests/test_fuzz_corpus.cpp, part of `make test`) call the same
// functions, so every corpus file is replayed on every change.
//
// The slider attack tables must be set up (init_slider_attacks) first.

#include <string>
#include <string_view>

namespace tarvo {

// Each line of the input (split at line feeds, at most FUZZ_UCI_MAX_LINES)
// through the command loop, in three states: fresh; after a few commands of
// a game; and while an infinite search runs. A "go" is capped to a short
// search, and lines that would allocate gigabytes, start hundreds of threads
// or count for minutes are left out. Afterwards the loop must still answer,
// and its position must agree with a fresh set-up of its FEN.
std::string fuzz_uci(std::string_view input);

// The first line of the input through Board::from; a position it accepts
// must survive its own FEN, generate consistent lists (pseudo-legal,
// captures, legal), count perft to depth 2 as the plainest rule does, keep
// its incremental state exact over every make and unmake, and look the same
// to the search turned colour for colour.
std::string fuzz_fen(std::string_view input);

// The input as a data file for the trainer: every line through its
// record-line parser (a parsed line must pack and unpack to itself and give
// sound feature rows), then the whole file through convert with
// de-duplication and shuffling, whose counts and output must agree.
std::string fuzz_records(std::string_view input);

// The input as a viri file: whatever the reader takes as whole games must
// write and read back to the same games and bytes, and the framing alone
// must find the same end.
std::string fuzz_viri(std::string_view input);

constexpr std::size_t FUZZ_UCI_MAX_LINES = 16;

}  // namespace tarvo
