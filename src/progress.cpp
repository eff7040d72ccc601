/*
 * Turns a template text and a pair of counts into one line of progress text and writes it to
 * standard error. The renderer walks the template once, copying literal text and replacing each
 * braced field, with small helpers for padding, elapsed time and the coloured bar. It keeps no
 * state, so the same arguments give the same line. The bar object holds the position, length,
 * start time and whether standard error is a terminal; begin sets these up and must come first,
 * and each later update redraws from them.
 */
#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "output.hpp"

namespace {

struct ColourCode {
  std::string_view name;
  std::string_view code;
};
constexpr ColourCode COLOURS[] = {{"black", "\x1b[30m"}, {"red", "\x1b[31m"},     {"green", "\x1b[32m"},
                                  {"yellow", "\x1b[33m"}, {"blue", "\x1b[34m"},   {"magenta", "\x1b[35m"},
                                  {"cyan", "\x1b[36m"},   {"white", "\x1b[37m"}};
constexpr std::string_view COLOUR_RESET = "\x1b[0m";

// An unknown name gives an empty view, which bar() takes as no colour, so it then writes no reset
// code for that part either.
std::string_view colour_code(std::string_view name) {
  for (const ColourCode& c : COLOURS)
    if (c.name == name)
      return c.code;
  return {};
}

// Stops at the first character that is not a digit, so "40.cyan/blue" gives 40 and an empty text
// gives 0, which pads nothing.
std::size_t parse_width(std::string_view s) {
  std::size_t w = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      break;
    w = w * 10 + std::size_t(c - '0');
  }
  return w;
}

// `format` is "[<|>]WIDTH"; text longer than the width is left whole.
std::string pad(std::string text, std::string_view format) {
  bool right = !format.empty() && format[0] == '>';
  if (!format.empty() && (format[0] == '<' || format[0] == '>'))
    format.remove_prefix(1);
  std::size_t width = parse_width(format);
  if (text.size() >= width)
    return text;
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Hours are not wrapped into days: 90061 seconds gives "25:01:01". A negative time shows as zero.
std::string elapsed_precise(std::chrono::seconds elapsed) {
  long long s = std::max<long long>(elapsed.count(), 0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// `format` is "WIDTH.FILL/EMPTY" with colour names, e.g. "40.cyan/blue".
std::string bar(std::string_view format, std::string_view chars, std::uint64_t pos, std::uint64_t len, bool colour) {
  std::size_t width = parse_width(format);
  std::string_view fill_colour, empty_colour;
  if (auto dot = format.find('.'); dot != std::string_view::npos) {
    std::string_view colours = format.substr(dot + 1);
    auto slash = colours.find('/');
    // Without a slash the count is npos, so the whole rest names the fill colour and the empty
    // part stays uncoloured.
    fill_colour = colour_code(colours.substr(0, slash));
    if (slash != std::string_view::npos)
      empty_colour = colour_code(colours.substr(slash + 1));
  }
  // The three cells are indexed below, so a shorter set is replaced as a whole.
  if (chars.size() < 3)
    chars = PROGRESS_CHARS;

  // A zero length counts as complete, as does a position past the end.
  std::size_t filled = len == 0 ? width : std::size_t(std::min(pos, len) * width / len);
  // The head takes one cell out of the unfilled part, and only when there is one, so the
  // subtraction below cannot wrap. At width 40, position 25 of 100 gives 10 filled, 1 head and 29
  // empty; position 0 has no head.
  std::size_t head = (pos > 0 && filled < width) ? 1 : 0;
  std::size_t empty = width - filled - head;

  std::string out;
  if (colour && !fill_colour.empty())
    out += fill_colour;
  out.append(filled, chars[0]);
  out.append(head, chars[1]);
  if (colour && !fill_colour.empty())
    out += COLOUR_RESET;
  if (colour && !empty_colour.empty())
    out += empty_colour;
  out.append(empty, chars[2]);
  if (colour && !empty_colour.empty())
    out += COLOUR_RESET;
  return out;
}

}  // namespace

std::string render_progress(std::string_view tmpl, std::string_view chars, std::chrono::seconds elapsed,
                            std::uint64_t pos, std::uint64_t len, std::string_view msg, bool colour) {
  std::string out;
  while (!tmpl.empty()) {
    auto open = tmpl.find('{');
    // A missing opening brace carries npos over to `close`, so one test covers both a plain tail
    // and an unclosed field, and either is copied as it stands.
    auto close = open == std::string_view::npos ? open : tmpl.find('}', open);
    if (close == std::string_view::npos) {
      out += tmpl;
      break;
    }
    out += tmpl.substr(0, open);
    std::string_view field = tmpl.substr(open + 1, close - open - 1);
    tmpl.remove_prefix(close + 1);

    auto colon = field.find(':');
    std::string_view key = field.substr(0, colon);
    std::string_view format = colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
    // A key that matches none of these is written back with its braces, so a mistyped field shows
    // up in the output.
    if (key == "elapsed_precise")
      out += pad(elapsed_precise(elapsed), format);
    else if (key == "bar")
      out += bar(format, chars, pos, len, colour);
    else if (key == "pos")
      out += pad(std::to_string(pos), format);
    else if (key == "len")
      out += pad(std::to_string(len), format);
    else if (key == "msg")
      out += pad(std::string(msg), format);
    else
      out.append("{").append(field).append("}");
  }
  return out;
}

ProgressBar ProgressBar::begin(std::uint64_t len) {
  ProgressBar b;
  b.len = len;
  b.start = std::chrono::steady_clock::now();
  // Asked once here; every later draw relies on the answer for both colour and line handling.
  b.terminal = ::isatty(STDERR_FILENO) == 1;
  b.draw(false);
  return b;
}

void ProgressBar::set_position(std::uint64_t p) {
  pos = p;
  draw(false);
}

// Draws the position last set; it does not move it to the length.
void ProgressBar::finish() { draw(true); }

void ProgressBar::abandon() const {
  if (terminal) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, "\n", 1);
  }
}

void ProgressBar::draw(bool last) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::string line = render_progress(PROGRESS_TEMPLATE, PROGRESS_CHARS, elapsed, pos, len, msg, terminal);
  if (!terminal) {
    write_err(line);
    return;
  }
  // Back to the line start, draw, clear what an older, longer line left.
  std::string text = "\r" + line + "\x1b[K";
  // Until the last draw the cursor stays on the bar's line, which lets the next carriage return
  // overwrite it.
  if (last)
    text += '\n';
  // One call, so the redraw cannot be split by another thread's output.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
}
