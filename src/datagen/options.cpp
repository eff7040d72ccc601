/*
 * Turns the words of a datagen command into checked options. Environment variables are applied
 * first, then an optional leading "bench", then name and value pairs that override what came
 * before. Checks that involve several options, the directory or the book wait until all pairs are
 * read, so their order on the command line does not matter. The first problem ends the parse with
 * a message in the error field, and the options may then be only partly filled.
 */
#include "datagen/options.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "datagen/driver.hpp"
#include "datagen/genfens.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "util/strings.hpp"

namespace tarvo {

namespace {

// The bounds are compared at 64 bits before narrowing: for a 32-bit type, 4294967297 is refused
// rather than wrapping to 1. Both bounds must be non-negative, since they are cast to unsigned.
template <typename T>
std::optional<T> parse_in_range(std::string_view text, T low, T high) {
  const std::optional<std::uint64_t> v = parse_unsigned(text);
  if (!v || *v < std::uint64_t(low) || *v > std::uint64_t(high))
    return std::nullopt;
  return T(*v);
}

std::optional<double> parse_hours(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up, so "1.5h" fails although 1.5 was read. Writing !(v > 0) rather
  // than v <= 0 also refuses NaN, and the upper bound refuses infinity.
  if (ec != std::errc{} || end != text.data() + text.size() || !(v > 0) || v > MAX_HOURS)
    return std::nullopt;
  return v;
}

std::string system_message(int error) { return std::system_category().message(error); }

// Empty when the generator can write its file into `dir`, else why not.
std::string directory_problem(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(dir, ec);
  // Tested before the error code, which may be set for a missing path too, so that this case gets
  // the plainer message.
  if (st.type() == std::filesystem::file_type::not_found)
    return "directory '" + dir + "' does not exist";
  if (ec)
    return "cannot use directory '" + dir + "': " + ec.message();
  if (st.type() != std::filesystem::file_type::directory)
    return "'" + dir + "' is not a directory";
  if (!directory_writable(dir))
    return "cannot write to directory '" + dir + "': " + system_message(errno);
  return {};
}

}  // namespace

ParsedOptions parse_datagen_options(std::span<const std::string_view> words,
                                    const std::function<const char*(const char*)>& env) {
  ParsedOptions parsed;
  DatagenOptions& o = parsed.options;
  const auto fail = [&](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  // An unset variable and an empty one both leave the default directory in place.
  if (const char* dir = env(DATA_DIR_VARIABLE); dir && *dir)
    o.dir = dir;
  const std::optional<std::size_t> batch = parse_batch_games(env(BATCH_GAMES_VARIABLE));
  if (!batch)
    return fail(std::string(BATCH_GAMES_VARIABLE) + " must be a whole number from 1 to " +
                std::to_string(GAMES_PER_BATCH));
  o.batch_games = *batch;

  std::size_t i = 0;
  // Recognised only as the first word; in the place of an option name further on it is refused as
  // unknown. The flag has to be set before the loop, which accepts "seconds" only with it, and a
  // "seed" pair can still replace the fixed seed.
  if (i < words.size() && words[i] == "bench") {
    o.bench = true;
    o.seed = 1;  // the same games on every run, so that figures compare
    ++i;
  }
  bool hard_given = false;
  std::map<std::string_view, std::string_view> given;
  for (; i < words.size(); i += 2) {
    const std::string_view name = words[i];
    // Words are taken two at a time, so an odd word at the end is a name without its value.
    if (i + 1 >= words.size())
      return fail("datagen: option '" + std::string(name) + "' needs a value");
    const std::string_view value = words[i + 1];
    // The last one winning silently hides a typing error in a long command.
    if (const auto [at, fresh] = given.emplace(name, value); !fresh)
      return fail("datagen: option '" + std::string(name) + "' is given twice ('" + std::string(at->second) +
                  "', then '" + std::string(value) + "')");
    const auto bad = [&](const std::string& range) {
      return fail("datagen: " + std::string(name) + " must be " + range + ", not '" + std::string(value) + "'");
    };
    if (name == "nodes") {
      const auto v = parse_in_range<std::uint64_t>(value, 1, MAX_SEARCH_NODES);
      if (!v)
        return bad("a whole number from 1 to " + std::to_string(MAX_SEARCH_NODES));
      o.game.soft_nodes = *v;
    } else if (name == "hard-nodes") {
      const auto v = parse_in_range<std::uint64_t>(value, 1, MAX_SEARCH_NODES);
      if (!v)
        return bad("a whole number from 1 to " + std::to_string(MAX_SEARCH_NODES));
      o.game.hard_nodes = *v;
      hard_given = true;
    } else if (name == "threads") {
      const auto v = parse_in_range<unsigned>(value, 1, MAX_WORKERS);
      if (!v)
        return bad("a whole number from 1 to " + std::to_string(MAX_WORKERS));
      o.threads = *v;
    } else if (name == "hours") {
      const auto v = parse_hours(value);
      if (!v)
        return bad("a number of hours above 0 and at most " + std::to_string(int(MAX_HOURS)));
      o.hours = *v;
    } else if (name == "games") {
      const auto v = parse_in_range<std::uint64_t>(value, 1, UINT64_MAX - 1);
      if (!v)
        return bad("a whole number of at least 1");
      o.games = *v;
    } else if (name == "seed") {
      const auto v = parse_unsigned(value);
      if (!v)
        return bad("a whole number");
      o.seed = *v;
    } else if (name == "random-plies") {
      const auto v = parse_in_range<std::uint64_t>(value, 0, MAX_RANDOM_PLIES);
      if (!v)
        return bad("a whole number from 0 to " + std::to_string(MAX_RANDOM_PLIES));
      o.game.random_plies = *v;
    } else if (name == "backtrack" || name == "adjudicate") {
      if (value != "on" && value != "off")
        return bad("on or off");
      (name == "backtrack" ? o.game.backtrack : o.game.adjudicate) = value == "on";
    } else if (name == "seconds" && o.bench) {
      const auto v = parse_in_range<std::uint64_t>(value, 1, 86'400);
      if (!v)
        return bad("a whole number from 1 to 86400");
      o.bench_seconds = *v;
    } else if (name == "format") {
      if (value != "text" && value != "viri")
        return bad("text or viri");
      o.format = value == "viri" ? DataFormat::Viri : DataFormat::Text;
    } else if (name == "dir") {
      o.dir = std::string(value);
    } else if (name == "book") {
      // Only the name is kept here. The file is read after the loop, so a mistake in a later
      // option is reported without loading a large book first.
      o.book = std::string(value);
    } else {
      return fail("datagen: unknown option '" + std::string(name) +
                  "' (options: nodes, hard-nodes, threads, hours, games, seed, dir, book, random-plies, "
                  "backtrack, adjudicate, format; bench takes seconds too)");
    }
  }
  // Without an explicit hard budget, it rises to meet the soft one: nodes 200000 lifts a hard
  // budget of 100000 to 200000, while nodes 5000 leaves it alone. An explicit one is never
  // adjusted, so hard-nodes 1000 with nodes 5000 is an error.
  if (!hard_given)
    o.game.hard_nodes = std::max(o.game.hard_nodes, o.game.soft_nodes);
  if (o.game.hard_nodes < o.game.soft_nodes)
    return fail("datagen: hard-nodes (" + std::to_string(o.game.hard_nodes) + ") must be at least nodes (" +
                std::to_string(o.game.soft_nodes) + ")");
  // A bench run skips this check, so it can start where the directory is missing or read-only. An
  // empty name stands for the current directory.
  if (!o.bench)
    if (const std::string problem = directory_problem(o.dir.empty() ? "." : o.dir); !problem.empty())
      return fail("datagen: " + problem);
  if (!o.book.empty()) {
    try {
      o.game.book = read_book(o.book);
    } catch (const std::exception& e) {
      // Catches more than ParseError, so other standard exceptions from reading the book also
      // become an error message instead of leaving this function.
      return fail(std::string("datagen: ") + e.what());
    }
    // An empty list must not get through: random_opening takes it to mean no book and would
    // quietly play from the start position. Lines that are present but are no position do pass
    // here and are turned down when drawn.
    if (o.game.book.empty())
      return fail("datagen: no position in book " + o.book);
  }
  return parsed;
}

}  // namespace tarvo
