#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench.hpp"
#include "cpu.hpp"
#include "datagen/datagen.hpp"
#include "magic.hpp"
#include "perft.hpp"
#include "uci/uci.hpp"
#include "util/output.hpp"

namespace tarvo {
namespace {

enum class Mode : std::uint8_t { Profile, Debug, Datagen, Uci, Bench };

// One-time table setup, before any position exists or any thread starts.
void init_all() { init_slider_attacks(); }

Mode mode_of(std::string_view argument) {
  if (argument == "debug")
    return Mode::Debug;
  if (argument == "datagen")
    return Mode::Datagen;
  if (argument == "profile")
    return Mode::Profile;
  if (argument == "bench")
    return Mode::Bench;
  return Mode::Uci;
}

int run_datagen(std::span<const std::string_view> words) {
  const ParsedOptions parsed = parse_datagen_options(words, [](const char* name) { return std::getenv(name); });
  if (!parsed.error.empty()) {
    write_err("Error: " + parsed.error);
    return 1;
  }
  if (parsed.options.bench) {
    datagen_benchmark(parsed.options);
    return 0;
  }
  const std::string error = gen_data(parsed.options);
  if (error.empty())
    return 0;
  write_err("Error: " + error);
  return 1;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  using namespace tarvo;
  // It ran before any initialiser did; named here, it stays linked in when
  // the engine comes from a static library.
  require_cpu_features();
  init_all();
  // A first argument that names a mode picks it; other arguments are UCI
  // lines, run in order, after which the program ends; with none the loop
  // reads standard input.
  const std::string_view argument = argc > 1 ? argv[1] : "";
  try {
    if (argc < 2) {
      uci_loop();
      return 0;
    }
    switch (mode_of(argument)) {
      case Mode::Debug:
        return 0;
      case Mode::Profile:
        return full_perft() ? 0 : 1;
      case Mode::Datagen: {
        const std::vector<std::string_view> words(argv + 2, argv + argc);
        return run_datagen(words);
      }
      case Mode::Bench:
        run_bench();
        return 0;
      case Mode::Uci: {
        const std::vector<std::string_view> lines(argv + 1, argv + argc);
        return run_command_lines(lines);
      }
    }
  } catch (const InternalError& e) {
    // Never on the UCI channel: a GUI would read it as protocol.
    write_err(std::string("internal error: ") + e.what());
    return 2;
  }
  return 0;
}
