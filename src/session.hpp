#pragma once
// The engine between commands: the position, the table, the thread records,
// the options the next searches run with, and the search that runs in the
// background while the front end goes on reading input. The front end
// (uci.cpp) turns lines into these calls; nothing here knows the text
// protocol: each search is handed what to do with its lines and its result.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "board.hpp"
#include "pool.hpp"
#include "root.hpp"
#include "search.hpp"
#include "tablebase.hpp"
#include "timeman.hpp"
#include "transposition.hpp"

// What the options set for the searches to come (the option table in
// uci.cpp writes them).
struct UciOptions {
  std::uint64_t threads;        // search threads handed to every search
  std::uint64_t move_overhead;  // ms kept back on every move
  std::uint64_t multipv;        // lines shown per depth (the best first)
  bool chess960;                // positions set up from now on are Chess960's
  bool show_wdl;                // info lines carry "wdl W D L"
  std::uint64_t syzygy_probe_depth = DEFAULT_SYZYGY_PROBE_DEPTH;
  std::uint64_t syzygy_probe_limit = DEFAULT_SYZYGY_PROBE_LIMIT;
};

// What the engine runs with until a GUI sets the options, and what the "uci"
// reply advertises as their defaults: GUIs and testing frameworks take the
// advertised default for the value in force.
constexpr std::uint64_t START_THREADS = 1;
constexpr std::uint64_t START_HASH_MB = 16;
constexpr std::uint64_t MAX_THREADS = 256;

// The search thread as the loop sees it.
struct BackgroundSearch {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable released_signal;
  // "stop" came, or "ponderhit" for a ponder search that is not infinite:
  // until then an infinite or ponder search that has finished holds back
  // its answer. Guarded by `mutex`.
  bool released = false;
  // Set when the search starts; cleared by the search thread just before it
  // writes its answer, so that the GUI's next "position" or "go", sent in
  // reply to it, never finds a search still running.
  std::atomic<bool> running{false};
  // Read and written by the loop thread only.
  bool infinite = false;
  bool pondering = false;  // a ponder search that has had no ponderhit yet
};

struct UciState {
  Board position;
  TranspositionTable tt;
  UciOptions options;
  SearchTeam team;
  BackgroundSearch search;
  // Why the last position line was refused; empty while `position` is the
  // one the GUI gave. Until a position is set again nothing is computed.
  std::string position_error;

  // Start position, an empty table of `hash_mb` MiB, START_THREADS threads.
  explicit UciState(std::uint64_t hash_mb = START_HASH_MB);
  // Stops a running search and waits for its answer.
  ~UciState();
  UciState(const UciState&) = delete;
  UciState& operator=(const UciState&) = delete;
};

// What becomes of a background search's findings, both on the search thread:
// `report` hears of each depth; `answer` makes the result into the one line
// written at the end (a search that failed, or never started, gives it an
// empty result).
struct SearchOutput {
  Reporter report;
  std::function<std::string(const MoveData&)> answer;
};

// Starts the search of state.position under `limits`, every thread kept to
// `root` (only the main thread shows several lines), on a thread of its own
// that runs the main search itself and then writes the answer; an infinite
// or ponder search holds its answer back until released (stop, or ponderhit
// unless infinite). The team's limiter is readied here, on the caller's
// thread, before the search thread starts: a stop or ponderhit sent at any
// moment after this returns reaches this search.
void begin_search(UciState& state, const SearchLimits& limits, const RootMoves& root, const SearchOutput& output);
// Ends a running search at once and waits for its answer.
void stop_search(UciState& state);
// The expected move was played: a ponder search's clock starts now; one
// that is not also infinite may answer as soon as it ends.
void ponderhit(UciState& state);
// Waits for a search whose answer is written or on its way.
void join_search(UciState& state);
// Whether a search runs (its answer not yet on its way).
bool search_running(const UciState& state);
// Whether the search started last ends only when released: an infinite
// search, or a ponder search before its ponderhit.
bool waits_for_release(const UciState& state);
