#pragma once
// A one-line progress bar on standard error.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// The bar's text for one state, without carriage return or line feed:
// "[hh:mm:ss] <bar of 40 cells>     pos/len     msg", the hours growing past
// two digits when they must, the position right-aligned and the length
// left-aligned in seven columns each (longer numbers are written whole).
// With `colour` the bar's filled part is cyan and its empty part blue.
std::string render_progress(std::chrono::seconds elapsed, std::uint64_t pos, std::uint64_t len, std::string_view msg,
                            bool colour);

// On a terminal the bar is redrawn in place; otherwise each update is one
// plain line without colour codes, so a log file stays readable.
struct ProgressBar {
  std::uint64_t len = 0;
  std::uint64_t pos = 0;
  std::string msg;
  std::chrono::steady_clock::time_point start;
  bool terminal = false;

  static ProgressBar begin(std::uint64_t len);
  void set_position(std::uint64_t p);
  // Draws the final state and ends the line.
  void finish();
  // Leaves the bar as drawn; on a terminal ends its line so that the next
  // message starts on a line of its own.
  void abandon() const;
  void draw(bool last) const;
};

}  // namespace tarvo
