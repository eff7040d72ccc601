/*
 * Sorts command-line words into positionals, flags and name/value pairs, then hands the values out
 * as text, real numbers or whole numbers. Args::parse checks only the names and that a value is
 * present. A value stays raw text until number or count converts it, so a malformed number is
 * reported when it is asked for, not while parsing. The last functions apply these getters to the
 * loss and layer-width options.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "commands.hpp"
#include "network.hpp"

namespace tarvo::train {

Args Args::parse(const std::vector<std::string>& words, const std::set<std::string>& flag_names,
                 const std::set<std::string>& value_names) {
  Args a;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A single dash does not make an option, so "-" and "-5" are positional, and so is a bare
    // "--", which does not end option parsing.
    if (w.rfind("--", 0) != 0 || w == "--") {
      a.positional.push_back(w);
      continue;
    }
    std::string name = w.substr(2), value;
    // Only the first '=' splits, so "--out=a=b" gives the value "a=b".
    auto eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A flag written with "=value" fails this test and ends up as an unknown option.
    if (flag_names.count(name) && !inline_value) {
      a.flags.insert(name);
    } else if (value_names.count(name)) {
      if (!inline_value) {
        if (i + 1 >= words.size())
          throw UsageError("--" + name + " needs a value");
        // The next word is taken as it stands, even if it begins with "--". A repeated option
        // keeps its last value.
        value = words[++i];
      }
      a.values[name] = value;
    } else {
      throw UsageError("unknown option --" + name);
    }
  }
  return a;
}

std::string Args::text(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

std::string Args::required(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end())
    throw UsageError("--" + name + " is required");
  return it->second;
}

namespace {

std::string number_text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

std::string describe(const Range& r) {
  const std::string low = (r.low_open ? "above " : "at least ") + number_text(r.low);
  // The same UNBOUNDED test stands in within, so the message and the check agree: {0, 1} reads
  // "from 0 to 1", {0, UNBOUNDED, true} reads "above 0".
  if (r.high >= UNBOUNDED)
    return low;
  const std::string high = (r.high_open ? "below " : "at most ") + number_text(r.high);
  if (!r.low_open && !r.high_open)
    return "from " + number_text(r.low) + " to " + number_text(r.high);
  return low + " and " + high;
}

bool within(double x, const Range& r) {
  return (r.low_open ? x > r.low : x >= r.low) && (r.high >= UNBOUNDED || (r.high_open ? x < r.high : x <= r.high));
}

}  // namespace

double Args::number(const std::string& name, double fallback, Range range) const {
  auto it = values.find(name);
  // The fallback is returned without a range check, so it may lie outside the range on purpose.
  if (it == values.end())
    return fallback;
  double x = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  // from_chars stops at the first character it cannot use, so comparing end rejects "0.5x". It
  // also accepts "inf" and "nan", which isfinite turns away.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(x) || !within(x, range))
    throw UsageError("--" + name + " must be a number " + describe(range) + ", not '" + s + "'");
  return x;
}

std::uint64_t Args::count(const std::string& name, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high) const {
  auto it = values.find(name);
  if (it == values.end())
    return fallback;
  std::uint64_t x = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc{} || end != s.data() + s.size() || x < low || x > high)
    throw UsageError("--" + name + " must be a whole number" +
                     (high != UINT64_MAX ? " from " + std::to_string(low) + " to " + std::to_string(high)
                      : low              ? " of at least " + std::to_string(low)
                                         : std::string()) +
                     ", not '" + s + "'");
  return x;
}

LossSettings loss_settings(const Args& a) {
  LossSettings ls;
  ls.lambda = float(a.number("lambda", ls.lambda, {0, 1}));
  ls.scale = float(a.number("scale", ls.scale, {0, UNBOUNDED, true}));
  return ls;
}

std::size_t hidden_option(const Args& a) {
  const std::string text = a.text("hidden", "");
  // 0 stands for "not given", which check_hidden reads as "any width".
  if (text.empty())
    return 0;
  for (std::size_t h : {NNUE_NARROW, NNUE_WIDE})
    if (text == std::to_string(h))
      return h;
  throw UsageError("--hidden must be 256 or 512, not '" + text + "'");
}

void check_hidden(const std::string& what, std::size_t hidden, std::size_t asked) {
  if (asked && hidden != asked)
    throw std::runtime_error(what + " has " + std::to_string(hidden) + " hidden units, not the " +
                             std::to_string(asked) + " of --hidden");
}

}  // namespace tarvo::train
