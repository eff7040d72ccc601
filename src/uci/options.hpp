#pragma once
// The UCI option table: the rows the "uci" reply advertises and "setoption"
// sets, each applied through a call on the engine.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine.hpp"

namespace tarvo {

enum class OptionType : std::uint8_t { Spin, Check, Button, String };

// One row of the option table, from which both the "uci" reply and
// "setoption" work.
struct OptionSpec {
  std::string_view name;
  OptionType type;
  std::uint64_t default_value;  // spin: the number; check: 0 (false) or 1 (true)
  std::uint64_t min, max;       // spin only; a value outside them is refused
  std::string_view refusal;     // message for a value that cannot be read
  // Applies a value within the bounds (check: 0 or 1; button: 0).
  void (*apply)(Engine& engine, std::uint64_t value);
  // String options only: the default shown, and the applier, which gets the
  // rest of the line after "value" (spaces kept); the engine notes refusals.
  std::string_view text_default = {};
  void (*apply_text)(Engine& engine, std::string_view value) = nullptr;
};

// Every option, in the order of the "uci" reply.
std::span<const OptionSpec> option_table();
// "option name N type spin default D min A max B" and the like.
std::string option_line(const OptionSpec& option);

// "setoption name <name> [value <value>]" for an option of the table (or,
// in a tuning build, a tunable), the name in any letter case. A spin or
// check value within the bounds is taken without a word; every line
// refused (no such option, no single value, a value that is no number or
// out of range) is answered with an info string naming the option and why,
// and the option keeps its value. A string option's value is the rest of
// the line.
void set_options(std::string_view line, Engine& engine);

}  // namespace tarvo
