#include "uci/options.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "tablebase.hpp"
#include "text.hpp"
#include "tune.hpp"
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
    {"MultiPV", OptionType::Spin, 1, 1, MAX_MULTIPV, "multipv should be a +ve integer",
     [](Engine& e, std::uint64_t v) { e.set_multipv(v); }},
    {"UCI_Chess960", OptionType::Check, 0, 0, 1, "UCI_Chess960 should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_chess960(v != 0); }},
    {"UCI_ShowWDL", OptionType::Check, 0, 0, 1, "UCI_ShowWDL should be true or false",
     [](Engine& e, std::uint64_t v) { e.set_show_wdl(v != 0); }},
};

std::optional<std::uint64_t> parse_check(std::string_view t) {
  auto is = [&](std::string_view word) {
    return t.size() == word.size() &&
           std::equal(t.begin(), t.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
  };
  if (is("true"))
    return 1;
  if (is("false"))
    return 0;
  return std::nullopt;
}

// A tuning build's spin option: one whole number, perhaps negative, clamped
// to the parameter's bounds. Nothing happens for a name that is no parameter.
void set_tunable_option(const std::string& name, const std::vector<std::string_view>& t, std::size_t value_at) {
  const auto row = std::find_if(tunable_table().begin(), tunable_table().end(),
                                [&](const TunableSpec& candidate) { return candidate.name == name; });
  if (row == tunable_table().end() || value_at + 2 != t.size())
    return;
  std::string_view text = t[value_at + 1];
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    text.remove_prefix(1);
  const std::optional<std::uint64_t> v = parse_unsigned(text);
  if (!v)
    throw ParseError(name + " should be a whole number");
  const std::int64_t magnitude = std::int64_t(std::min<std::uint64_t>(*v, INT32_MAX));
  set_tunable(name, negative ? -magnitude : magnitude);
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
  if (t.size() < 3 || t[0] != "setoption" || t[1] != "name")
    return;
  const std::size_t value_at = std::size_t(std::find(t.begin() + 2, t.end(), "value") - t.begin());
  const std::string name = join_tokens(t, 2, value_at);
  const auto option =
      std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](const OptionSpec& o) { return o.name == name; });
  if (option == std::end(OPTIONS)) {
    set_tunable_option(name, t, value_at);
    return;
  }
  if (option->type == OptionType::Button) {
    option->apply(engine, 0);
    return;
  }
  if (option->type == OptionType::String) {
    if (value_at == t.size())
      return;
    // A file name may hold spaces: the value runs to the end of the line.
    const std::string_view value =
        value_at + 1 < t.size() ? line.substr(std::size_t(t[value_at + 1].data() - line.data())) : std::string_view{};
    option->apply_text(engine, value);
    return;
  }
  // A spin or check option takes exactly one value.
  if (value_at + 2 != t.size())
    return;
  const std::string_view text = t[value_at + 1];
  if (option->type == OptionType::Check) {
    const auto v = parse_check(text);
    if (!v)
      throw ParseError(std::string(option->refusal));
    option->apply(engine, *v);
    return;
  }
  const auto v = parse_unsigned(text);
  if (!v)
    throw ParseError(std::string(option->refusal));
  option->apply(engine, std::clamp(*v, option->min, option->max));
}

}  // namespace tarvo
