#pragma once
// A one-line progress bar on standard error, drawn from a template text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Placeholders: {elapsed_precise} ([hh:]hh:mm:ss), {bar:WIDTH.FILL/EMPTY}
// (colour names), {pos}, {len}, {msg}; each may carry ":[<|>]WIDTH" (left
// alignment by default, as for every field of this template language).
constexpr std::string_view PROGRESS_TEMPLATE = "[{elapsed_precise}] {bar:40.cyan/blue} {pos:>7}/{len:7} {msg}";
// Filled, current and empty cell of the bar.
constexpr std::string_view PROGRESS_CHARS = "##-";

// The bar's text for one state, without carriage return or line feed. With
// `colour` the bar's parts carry ANSI colour codes.
std::string render_progress(std::string_view tmpl, std::string_view chars, std::chrono::seconds elapsed,
                            std::uint64_t pos, std::uint64_t len, std::string_view msg, bool colour);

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
