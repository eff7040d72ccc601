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
  std::uint64_t min, max;       // spin only; values are clamped to them
  std::string_view refusal;     // message for a value that cannot be read
  // Applies a value already clamped (check: 0 or 1; button: 0).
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
// in a tuning build, a tunable); lines that name no option, or give a spin
// or check option no single value, are ignored without a word. A string
// option's value is the rest of the line. Throws ParseError with the
// user-facing message for a value that cannot be read.
void set_options(std::string_view line, Engine& engine);

}  // namespace tarvo
