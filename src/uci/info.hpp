#pragma once
// A search's reports as UCI "info" lines: what the front end and self-play
// print while a search runs.

#include <cstdint>
#include <string>

#include "search.hpp"

namespace tarvo {

// "cp S", or "mate N" for a mate score: N moves (not plies) to the mate,
// negative when the side to move is the one mated.
std::string score_text(std::int32_t score);

// "info depth D seldepth S score ... nodes N nps R hashfull H time T pv M..."
// (no line feed). The pv, last as GUIs expect, is left out when the line is
// empty; a bound adds "lowerbound" or "upperbound" after the score.
// The moves are written for the game of `game` when one is given (Chess960
// castling), else in standard chess's notation. With `show_wdl` (and a
// game, whose material the model reads) "wdl W D L" follows the score.
std::string info_line(const SearchReport& report, const Board* game = nullptr, bool show_wdl = false);
// Writes info_line as one line on standard output.
void print_info_line(const SearchReport& report);

}  // namespace tarvo
