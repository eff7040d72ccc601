#pragma once
// The engine between commands: the position, the table, the thread records,
// the settings the next searches run with, and the search that runs in the
// background while whoever drives the engine goes on with its input. The UCI
// front end (uci/uci.cpp) turns lines into these calls; nothing here knows the
// text protocol: what the engine has to say goes to the output it is given,
// and each search is handed what to do with its lines and its result.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "board.hpp"
#include "pool.hpp"
#include "root.hpp"
#include "search.hpp"
#include "strength.hpp"
#include "timeman.hpp"
#include "transposition.hpp"

namespace tarvo {

// What the engine runs with until it is told otherwise, and what a front end
// advertises as the defaults: GUIs and testing frameworks take the
// advertised default for the value in force.
constexpr std::uint64_t START_THREADS = 1;
constexpr std::uint64_t START_HASH_MB = 16;
constexpr std::uint64_t MAX_THREADS = 256;
constexpr std::uint64_t MAX_MULTIPV = 256;

// The settings of the searches to come (the tablebase probe limits are kept
// by tablebase.hpp, the network by nnue/nnue.hpp).
struct EngineSettings {
  std::uint64_t threads = START_THREADS;                   // search threads handed to every search
  std::uint64_t move_overhead = DEFAULT_MOVE_OVERHEAD_MS;  // ms kept back on every move
  std::uint64_t multipv = 1;                               // lines shown per depth (the best first)
  bool chess960 = false;                                   // positions set up from now on are Chess960's
  bool show_wdl = false;                                   // reports carry win/draw/loss chances
  // The strength limit (strength.hpp): off while limit_strength is false
  // and skill_level is at its top.
  bool limit_strength = false;
  std::uint64_t elo = MAX_ELO;
  std::uint64_t skill_level = MAX_SKILL_LEVEL;
};

// Where the engine's words go; the driver decides how each is written. An
// empty one drops them.
struct EngineOutput {
  std::function<void(std::string_view)> line;     // a line for the driver's reader, as it is (a search's answer)
  std::function<void(std::string_view)> note;     // a remark for the user (a refused file, tables found)
  std::function<void(std::string_view)> failure;  // something went wrong inside; never for the reader of `line`
};

// What becomes of a background search's findings, both on the search thread:
// `report` hears of each depth; `answer` makes the result into the one line
// written at the end (a search that failed, or never started, gives it an
// empty result).
struct SearchOutput {
  Reporter report;
  std::function<std::string(const SearchResult&)> answer;
};

// The search thread as the engine sees it.
struct BackgroundSearch {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable released_signal;
  // "stop" came, or "ponderhit" for a ponder search that is not infinite:
  // until then an infinite or ponder search that has finished holds back
  // its answer. Guarded by `mutex`.
  bool released = false;
  // Set when the search starts; cleared by the search thread just before it
  // writes its answer, so that the driver's next position or search, sent in
  // reply to it, never finds a search still running.
  std::atomic<bool> running{false};
  // Read and written by the driver's thread only.
  bool infinite = false;
  bool pondering = false;  // a ponder search that has had no ponderhit yet
};

struct Engine {
  Board position;
  TranspositionTable tt;
  EngineSettings settings;
  ThreadPool team;
  BackgroundSearch search;
  EngineOutput output;

  // Start position, an empty table of `hash_mb` MiB, START_THREADS threads.
  explicit Engine(std::uint64_t hash_mb = START_HASH_MB, EngineOutput out = {});
  // Stops a running search and waits for its answer.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Settings; none while a search runs. A table that cannot be allocated
  // leaves the old one, with a note.
  void set_threads(std::uint64_t count) { settings.threads = count; }
  // Builds the search workers for the Threads setting, so that the first
  // search after a change does not build them on its clock. Not during a search.
  void prepare();
  void set_hash(std::uint64_t megabytes);
  void clear_hash() { tt.clear(); }
  void set_move_overhead(std::uint64_t ms) { settings.move_overhead = ms; }
  void set_multipv(std::uint64_t lines) { settings.multipv = lines; }
  void set_chess960(bool on) { settings.chess960 = on; }
  void set_show_wdl(bool on) { settings.show_wdl = on; }
  void set_limit_strength(bool on) { settings.limit_strength = on; }
  void set_elo(std::uint64_t elo) { settings.elo = elo; }
  void set_skill_level(std::uint64_t level) { settings.skill_level = level; }
  // The network of the searches to come: the one built in, or the image at
  // `path` (refused with a note that says why, the network in use kept).
  // Table entries keep the old network's evaluations: the table is emptied.
  void use_builtin_network();
  void load_network(const std::string& path);
  // The tables at `path` ("<empty>" or nothing: none), each of their
  // messages a note; the table is emptied, its entries scored without them.
  void load_tablebases(std::string_view path);
  void set_probe_depth(std::uint64_t depth);
  void set_probe_limit(std::uint64_t pieces);
  // Syzygy50MoveRule; the table is emptied, its entries scored under the
  // other rule.
  void set_fifty_move_rule(bool counted);
  // A new game: the start position, nothing learnt.
  void new_game();

  // Starts the search of `position` under `limits`, every thread kept to
  // `root` (only the main thread shows several lines), on a thread of its
  // own that runs the main search itself and then writes the answer as a
  // line; an infinite or ponder search holds its answer back until released
  // (stop, or ponderhit unless infinite). The team's limiter is readied
  // here, on the caller's thread, before the search thread starts: a stop
  // or ponderhit sent at any moment after this returns reaches this search.
  void go(const SearchLimits& limits, const RootMoves& root, const SearchOutput& out);
  // Ends a running search at once and waits for its answer.
  void stop();
  // The expected move was played: a ponder search's clock starts now; one
  // that is not also infinite may answer as soon as it ends.
  void ponderhit();
  // Waits for a search whose answer is written or on its way.
  void wait();
  // Whether a search runs (its answer not yet on its way).
  bool searching() const;
  // Whether the search started last ends only when released: an infinite
  // search, or a ponder search before its ponderhit.
  bool waits_for_release() const { return search.infinite || search.pondering; }
};

}  // namespace tarvo
