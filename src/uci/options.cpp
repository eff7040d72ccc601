#include "uci/options.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "tablebase.hpp"
#include "text.hpp"
#include "tune.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

namespace {

// A GUI sends "go ponder" only to an engine that shows this option; the
// engine itself needs nothing from its value.
void accept_ponder(Engine&, std::uint64_t) {}

// The value that names the network built into the program.
constexpr std::string_view BUILTIN_NETWORK = "<internal>";

// Loaded here, read from the next search on (setoption waits for a running
// search to end).
void set_eval_file(Engine& e, std::string_view value) {
  if (value.empty() || value == BUILTIN_NETWORK)
    e.use_builtin_network();
  else
    e.load_network(std::string(value));
}

// The value that names no tables.
constexpr std::string_view NO_TABLES = "<empty>";

constexpr OptionSpec OPTIONS[] = {
    {"Threads", OptionType::Spin, START_THREADS, 1, MAX_THREADS, "thread count should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_threads(v); }},
    {"Hash", OptionType::Spin, START_HASH_MB, 1, MAX_HASH_MB, "hash size should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_hash(v); }},
    {"Move Overhead", OptionType::Spin, DEFAULT_MOVE_OVERHEAD_MS, 0, MAX_MOVE_OVERHEAD_MS,
     "move overhead should be a +ve integer", [](Engine& e, std::uint64_t v) { e.set_move_overhead(v); }},
    {"Ponder", OptionType::Check, 0, 0, 1, "ponder should be true or false", accept_ponder},
    {"Clear Hash", OptionType::Button, 0, 0, 0, "", [](Engine& e, std::uint64_t) { e.clear_hash(); }},
    {"EvalFile", OptionType::String, 0, 0, 0, "", nullptr, BUILTIN_NETWORK, set_eval_file},
    {"SyzygyPath", OptionType::String, 0, 0, 0, "", nullptr, NO_TABLES,
     [](Engine& e, std::string_view v) { e.load_tablebases(v); }},
    {"SyzygyProbeDepth", OptionType::Spin, DEFAULT_SYZYGY_PROBE_DEPTH, 1, MAX_SYZYGY_PROBE_DEPTH,
     "probe depth should be a +ve integer", [](Engine& e, std::uint64_t v) { e.set_probe_depth(v); }},
    {"SyzygyProbeLimit", OptionType::Spin, DEFAULT_SYZYGY_PROBE_LIMIT, 0, MAX_SYZYGY_PROBE_LIMIT,
     "probe limit should be a +ve integer", [](Engine& e, std::uint64_t v) { e.set_probe_limit(v); }},
    {"Syzygy50MoveRule", OptionType::Check, 1, 0, 1, "Syzygy50MoveRule should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_fifty_move_rule(v != 0); }},
    {"MultiPV", OptionType::Spin, 1, 1, MAX_MULTIPV, "multipv should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_multipv(v); }},
    {"UCI_Chess960", OptionType::Check, 0, 0, 1, "UCI_Chess960 should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_chess960(v != 0); }},
    {"UCI_ShowWDL", OptionType::Check, 0, 0, 1, "UCI_ShowWDL should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_show_wdl(v != 0); }},
    {"UCI_LimitStrength", OptionType::Check, 0, 0, 1, "UCI_LimitStrength should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_limit_strength(v != 0); }},
    {"UCI_Elo", OptionType::Spin, MAX_ELO, MIN_ELO, MAX_ELO, "UCI_Elo should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_elo(v); }},
    {"Skill Level", OptionType::Spin, MAX_SKILL_LEVEL, 0, MAX_SKILL_LEVEL, "skill level should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_skill_level(v); }},
};

std::optional<std::uint64_t> parse_check(std::string_view t) {
  if (equals_ignoring_case(t, "true"))
    return 1;
  if (equals_ignoring_case(t, "false"))
    return 0;
  return std::nullopt;
}

// GUIs send option names in any letter case.
template <typename Row>
const Row* find_by_name(std::span<const Row> rows, std::string_view name) {
  const auto row =
      std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return equals_ignoring_case(r.name, name); });
  return row == rows.end() ? nullptr : &*row;
}

// Every refused setoption is answered where a GUI shows it: a mistyped
// line must not leave the user with another engine than they asked for.
void refuse_option(std::string_view name, std::string_view why) {
  write_out("info string " + std::string(name) + " refused: " + std::string(why) + "; it keeps its value");
}

std::string range_text(std::int64_t min, std::int64_t max) {
  // Appended piece by piece: g++ 12 warns wrongly about "(" + std::string.
  std::string text = "(";
  text += std::to_string(min);
  text += " to ";
  text += std::to_string(max);
  text += ')';
  return text;
}

// A tuning build's spin option: one whole number, perhaps negative. A value
// out of bounds is clamped to them, not refused, so that an SPSA step past a
// bound still moves the parameter; the clamping is told.
void set_tunable_option(const TunableSpec& row, const std::vector<std::string_view>& t, std::size_t value_at) {
  if (value_at + 2 != t.size()) {
    refuse_option(row.name, "expected one value");
    return;
  }
  std::string_view text = t[value_at + 1];
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    text.remove_prefix(1);
  const std::optional<std::uint64_t> v = parse_unsigned(text);
  if (!v) {
    refuse_option(row.name, std::string(row.name) + " should be a whole number");
    return;
  }
  const std::int64_t magnitude = std::int64_t(std::min<std::uint64_t>(*v, INT32_MAX));
  const std::int64_t value = negative ? -magnitude : magnitude;
  const std::int64_t clamped = std::clamp<std::int64_t>(value, row.min, row.max);
  if (clamped != value)
    write_out("info string " + std::string(row.name) + ": " + std::string(t[value_at + 1]) + " clamped to " +
              std::to_string(clamped) + " " + range_text(row.min, row.max));
  set_tunable(row.name, clamped);
}

}  // namespace

std::span<const OptionSpec> option_table() { return OPTIONS; }

std::string option_line(const OptionSpec& o) {
  std::string line = "option name " + std::string(o.name) + " type ";
  switch (o.type) {
    case OptionType::Spin:
      line += "spin default " + std::to_string(o.default_value) + " min " + std::to_string(o.min) + " max " +
              std::to_string(o.max);
      break;
    case OptionType::Check:
      line += o.default_value ? "check default true" : "check default false";
      break;
    case OptionType::Button:
      line += "button";
      break;
    case OptionType::String:
      line += "string default " + std::string(o.text_default);
      break;
  }
  return line;
}

void set_options(std::string_view line, Engine& engine) {
  const auto t = split_tokens(line);
  if (t.empty() || t[0] != "setoption")
    return;
  if (t.size() < 3 || t[1] != "name") {
    write_out("info string setoption refused: expected setoption name <name> [value <value>]");
    return;
  }
  const std::size_t value_at = std::size_t(std::find(t.begin() + 2, t.end(), "value") - t.begin());
  const std::string name = join_tokens(t, 2, value_at);
  const OptionSpec* option = find_by_name(option_table(), name);
  if (!option) {
    if (const TunableSpec* row = find_by_name(tunable_table(), name))
      set_tunable_option(*row, t, value_at);
    else
      write_out("info string no option named " + name + "; nothing changed");
    return;
  }
  if (option->type == OptionType::Button) {
    option->apply(engine, 0);
    return;
  }
  if (option->type == OptionType::String) {
    if (value_at == t.size()) {
      refuse_option(option->name, "expected a value");
      return;
    }
    // A file name may hold spaces: the value runs to the end of the line.
    const std::string_view value =
        value_at + 1 < t.size() ? line.substr(std::size_t(t[value_at + 1].data() - line.data())) : std::string_view{};
    option->apply_text(engine, value);
    return;
  }
  // A spin or check option takes exactly one value.
  if (value_at + 2 != t.size()) {
    refuse_option(option->name, "expected one value");
    return;
  }
  const std::string_view text = t[value_at + 1];
  const auto v = option->type == OptionType::Check ? parse_check(text) : parse_unsigned(text);
  if (!v) {
    refuse_option(option->name, option->refusal);
    return;
  }
  if (*v < option->min || *v > option->max) {
    refuse_option(option->name, std::string(text) + " is out of range " +
                                    range_text(std::int64_t(option->min), std::int64_t(option->max)));
    return;
  }
  option->apply(engine, *v);
}

}  // namespace tarvo
