/*
 * Runs one search at a time on a background thread while the driver's thread goes on taking calls.
 * go() readies the team and starts search_and_answer(), which searches a copy of the position,
 * waits for its release if the search is infinite or pondering, then writes one answer. stop() and
 * ponderhit() reach it through the team's limiter and the released flag. A finished thread stays
 * joinable, so wait() or stop() must come before the next go(): assigning to a joinable
 * std::thread ends the program.
 */
#include "engine.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "nnue/nnue.hpp"
#include "tablebase.hpp"

namespace tarvo {

Engine::Engine(std::uint64_t hash_mb, EngineOutput out)
    : position(Board::from(START_FEN)), tt(TranspositionTable::in_megabytes(hash_mb)), output(std::move(out)) {}

Engine::~Engine() { stop(); }

namespace {

void say(const std::function<void(std::string_view)>& to, std::string_view text) {
  if (to)
    to(text);
}

void release(BackgroundSearch& search) {
  {
    const std::lock_guard lock(search.mutex);
    search.released = true;
  }
  search.released_signal.notify_all();
}

// The body of the search thread: the search on a team its caller has
// readied, the wait of an infinite or ponder search for its release, then
// the one answer.
void search_and_answer(Engine& engine, Board position, SearchOutput out, bool held) {
  BackgroundSearch& search = engine.search;
  SearchResult result{};
  try {
    result = run_search(engine.tt, position, engine.team, out.report);
  } catch (const std::exception& e) {
    // The driver still gets its answer (from an empty result); the failure
    // goes apart from it.
    say(engine.output.failure, std::string("internal error: ") + e.what());
  }
  if (held) {
    std::unique_lock lock(search.mutex);
    // The predicate catches a release that came while the search was still running, when nobody
    // was waiting for the signal.
    search.released_signal.wait(lock, [&] { return search.released; });
  }
  const std::string answer = out.answer(result);
  search.running.store(false, std::memory_order_release);
  say(engine.output.line, answer);
}

}  // namespace

void Engine::set_hash(std::uint64_t megabytes) {
  try {
    tt.resize(megabytes);
  } catch (const std::bad_alloc&) {
    say(output.note, "could not allocate the requested hash table; keeping the old one");
  }
}

void Engine::use_builtin_network() {
  nnue::use_builtin_network();
  tt.clear();
  say(output.note, "EvalFile: using the built-in network (" + std::to_string(MODEL.hidden()) + " hidden units)");
}

void Engine::load_network(const std::string& path) {
  if (const std::string why = nnue::load_network(path); !why.empty()) {
    say(output.note, "EvalFile refused: " + why + "; the network in use stays");
    // Returning before the clear keeps the table, whose entries still fit the network in use.
    return;
  }
  tt.clear();
  say(output.note, "EvalFile: using " + path + " (" + std::to_string(MODEL.hidden()) + " hidden units)");
}

void Engine::load_tablebases(std::string_view path) {
  const TablebaseLoad load = tarvo::load_tablebases(path);
  for (const std::string& m : load.messages)
    say(output.note, m);
  if (load.largest > 0)
    say(output.note,
        "found " + std::to_string(load.files) + " tablebase files, up to " + std::to_string(load.largest) + " pieces");
  tt.clear();
}

void Engine::set_probe_depth(std::uint64_t depth) { set_probe_limits(depth, probe_limit()); }

void Engine::set_probe_limit(std::uint64_t pieces) { set_probe_limits(probe_depth(), pieces); }

void Engine::set_fifty_move_rule(bool counted) {
  tarvo::set_fifty_move_rule(counted);
  tt.clear();
}

void Engine::new_game() {
  position = Board::from(START_FEN, settings.chess960);
  tt.clear();
  // Resized first, so that the histories cleared are those of the team the new game starts with.
  prepare();
  team.clear_history();
}

void Engine::prepare() { team.resize(std::size_t(std::min<std::uint64_t>(settings.threads, MAX_THREADS)), tt); }

void Engine::go(const SearchLimits& limits, const RootMoves& root, const SearchOutput& out) {
  prepare();
  team.ready(limits, root);
  {
    const std::lock_guard lock(search.mutex);
    // Left true by the last stop, the flag would let a held search answer without waiting.
    search.released = false;
  }
  search.infinite = limits.infinite;
  search.pondering = limits.ponder;
  search.running.store(true, std::memory_order_release);
  try {
    // The thread gets copies of the position and `out`, so the driver may change its own
    // meanwhile; `held` goes by value because the two flags belong to the driver's thread.
    search.thread = std::thread(search_and_answer, std::ref(*this), position, out, limits.infinite || limits.ponder);
  } catch (const std::system_error&) {
    // No thread exists to clear the flag or to answer, so both happen here.
    search.running.store(false, std::memory_order_release);
    search.infinite = search.pondering = false;
    say(output.failure, "could not start the search thread");
    say(output.line, out.answer(SearchResult{}));
  }
}

void Engine::wait() {
  if (search.thread.joinable())
    search.thread.join();
  search.infinite = search.pondering = false;
}

void Engine::stop() {
  if (!search.thread.joinable())
    return;
  team.limiter.stop();
  // A held search sleeps until this, so joining without it would never return.
  release(search);
  wait();
}

void Engine::ponderhit() {
  // A held search that has finished still counts as running, so its ponderhit gets through; a
  // second one finds `pondering` cleared and does nothing.
  if (!searching() || !search.pondering)
    return;
  search.pondering = false;
  team.limiter.ponderhit();
  if (!search.infinite)
    release(search);
}

bool Engine::searching() const { return search.running.load(std::memory_order_acquire); }

}  // namespace tarvo
