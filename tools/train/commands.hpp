#pragma once
// The subcommands of tarvo_trainer and their small argument parser.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::train {

// A wrong command line; main prints it with the usage text.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The values an option takes, for its check and its message.
struct Range {
  double low, high;
  bool low_open = false, high_open = false;  // the bound itself is outside
};
constexpr double UNBOUNDED = 1e300;

// "--name value", "--name=value" and bare "--flag"; anything else is positional.
// Every wrong value throws UsageError naming the option, the value and what
// it must be ("--lr must be a number above 0, not '-1'").
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  // Throws UsageError for a name in neither list or a value missing.
  static Args parse(const std::vector<std::string>& words, const std::set<std::string>& flag_names,
                    const std::set<std::string>& value_names);
  bool has(const std::string& name) const { return values.count(name) || flags.count(name); }
  std::string text(const std::string& name, const std::string& fallback) const;
  std::string required(const std::string& name) const;
  double number(const std::string& name, double fallback, Range range) const;
  std::uint64_t count(const std::string& name, std::uint64_t fallback, std::uint64_t low = 0,
                      std::uint64_t high = UINT64_MAX) const;
};

// More training threads than this is a typing error, not a machine.
constexpr std::uint64_t MAX_TRAIN_THREADS = 256;

struct LossSettings;
// --lambda and --scale over the defaults; throws UsageError when out of range.
LossSettings loss_settings(const Args& a);
// --hidden: 256 or 512, 0 when not given; throws UsageError for another value.
std::size_t hidden_option(const Args& a);
// Throws std::runtime_error when `hidden` (of the file `what`) is not the
// `asked` of --hidden; asked 0 takes any width.
void check_hidden(const std::string& what, std::size_t hidden, std::size_t asked);

using Words = std::vector<std::string>;
int cmd_synth(const Words& words);
int cmd_convert(const Words& words);
int cmd_train(const Words& words);
int cmd_bench_loader(const Words& words);
int cmd_export(const Words& words);
int cmd_bounds(const Words& words);
int cmd_widen(const Words& words);
int cmd_verify(const Words& words);
int cmd_dump(const Words& words);

}  // namespace tarvo::train
