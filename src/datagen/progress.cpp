#include "datagen/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "platform.hpp"
#include "util/output.hpp"

namespace tarvo {

namespace {

constexpr std::size_t BAR_CELLS = 40;
// Filled, current and empty cell of the bar.
constexpr char FILLED_CELL = '#', HEAD_CELL = '#', EMPTY_CELL = '-';
constexpr std::string_view FILLED_COLOUR = "\x1b[36m";  // cyan
constexpr std::string_view EMPTY_COLOUR = "\x1b[34m";   // blue
constexpr std::string_view COLOUR_RESET = "\x1b[0m";
constexpr std::size_t COUNT_COLUMNS = 7;

std::string blanks_for(const std::string& text) {
  return std::string(COUNT_COLUMNS - std::min(COUNT_COLUMNS, text.size()), ' ');
}

}  // namespace

std::string render_progress(std::chrono::seconds elapsed, std::uint64_t pos, std::uint64_t len, std::string_view msg,
                            bool colour) {
  const long long s = std::max<long long>(elapsed.count(), 0);
  char clock[32];
  std::snprintf(clock, sizeof clock, "[%02lld:%02lld:%02lld] ", s / 3600, s / 60 % 60, s % 60);

  // A zero length counts as complete, as does a position past the end.
  const std::size_t filled = len == 0 ? BAR_CELLS : std::size_t(std::min(pos, len) * BAR_CELLS / len);
  const std::size_t head = (pos > 0 && filled < BAR_CELLS) ? 1 : 0;
  const std::size_t empty = BAR_CELLS - filled - head;

  std::string out = clock;
  if (colour)
    out += FILLED_COLOUR;
  out.append(filled, FILLED_CELL);
  out.append(head, HEAD_CELL);
  if (colour) {
    out += COLOUR_RESET;
    out += EMPTY_COLOUR;
  }
  out.append(empty, EMPTY_CELL);
  if (colour)
    out += COLOUR_RESET;

  const std::string position = std::to_string(pos), length = std::to_string(len);
  out += ' ' + blanks_for(position) + position + '/' + length + blanks_for(length) + ' ';
  out += msg;
  return out;
}

ProgressBar ProgressBar::begin(std::uint64_t len) {
  ProgressBar b;
  b.len = len;
  b.start = std::chrono::steady_clock::now();
  b.terminal = stderr_is_terminal();
  b.draw(false);
  return b;
}

void ProgressBar::set_position(std::uint64_t p) {
  pos = p;
  draw(false);
}

void ProgressBar::finish() { draw(true); }

void ProgressBar::abandon() const {
  if (terminal) {
    write_stderr_raw("\n");
  }
}

void ProgressBar::draw(bool last) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::string line = render_progress(elapsed, pos, len, msg, terminal);
  if (!terminal) {
    write_err(line);
    return;
  }
  // Back to the line start, draw, clear what an older, longer line left.
  std::string text = "\r" + line + "\x1b[K";
  if (last)
    text += '\n';
  // One call, so the redraw cannot be split by another thread's output.
  write_stderr_raw(text);
}

}  // namespace tarvo
