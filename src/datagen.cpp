/*
 * Plays self-play games, each from its own seed, and appends their training records to a text
 * file. Control goes from parsed options to timed checkpoints, from a checkpoint to batches, and
 * from a batch to worker threads that each own a searcher. A game is a growing vector of nodes:
 * playing fills in moves and scores, the result is copied to every node, an optional backward pass
 * revises values, and records are taken last. A game's random choices come from one generator, so
 * changing the order of draws changes the game a seed gives. Timings and counts gather in
 * per-thread statistics.
 */
#include "datagen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "draw.hpp"
#include "genfens.hpp"
#include "movegen.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "random.hpp"
#include "search.hpp"
#include "text.hpp"

namespace {

// Adds the time of one search to a GameStats field.
struct SearchTimer {
  // Held by reference, so the field must outlive the timer. The time is added when the scope ends,
  // by an exception too.
  std::chrono::nanoseconds& sink;
  Instant start = Clock::now();
  ~SearchTimer() { sink += Clock::now() - start; }
};

}  // namespace

// The index is mixed before the XOR. With a plain run_seed ^ index, nearby runs would share games:
// seed 0 with index 1 and seed 1 with index 0 would both start from 1.
std::uint64_t game_seed(std::uint64_t run_seed, std::uint64_t index) {
  // Two rounds, so that neighbouring indices give unrelated seeds.
  SplitMix64 mix(run_seed ^ SplitMix64(index).next());
  return mix.next();
}

std::uint64_t seed_from_os() {
  std::random_device device;
  // Each call gives 32 bits, so two fill the seed. The cast comes before the shift because
  // shifting a 32-bit value by 32 is undefined.
  return (std::uint64_t(device()) << 32) ^ device();
}

// ---- One game -------------------------------------------------------------

GameSearcher::GameSearcher(GameSettings s) : settings(std::move(s)) { team.resize(1, tt); }

// Must run before a game's first search: entries left in the table or the history would make its
// moves depend on which games this worker played earlier.
void GameSearcher::new_game() {
  tt.clear();
  team.clear_history();
}

MoveData GameSearcher::search(const Board& position, Move excluded) {
  SearchLimits limits;
  limits.nodes = settings.hard_nodes;
  limits.soft_nodes = settings.soft_nodes;
  Thread& main_thread = *team.threads[0];
  // The exclusion is stored in the team's first thread, not passed with the limits, so it has to
  // be set before the search starts. The null move stands for no exclusion.
  main_thread.info.excluded[0] = excluded;
  MoveData result = Searcher(tt).start_search(position, limits, team);
  main_thread.info.excluded[0] = NULL_MOVE;
  return result;
}

Node Node::from_position(const Board& pos) { return Node{pos, 0, std::nullopt, std::nullopt}; }

// Having no legal move is tested before the drawing rules, so a mating move that also completes
// the fifty-move count still wins. The result is White's while the value belongs to the side to
// move: Black mated gives 1.0 and -MATE.
std::optional<GameEnd> game_result(bool found_move, const Board& board, std::span<const std::uint64_t> history) {
  const bool in_check = board.checkers != 0;
  if (!found_move && in_check)
    return GameEnd{board.side_to_move == Black ? 1.0f : 0.0f, -MATE};
  if (!found_move)
    return GameEnd{0.5f, 0};
  // The history includes this position itself, so a count of 2 means one earlier occurrence: the
  // game is drawn at the first repetition, without waiting for a third occurrence.
  if (is_fifty_move_draw(board, found_move) || std::count(history.begin(), history.end(), board.hash_key) >= 2 ||
      is_insufficient_material(board))
    return GameEnd{0.5f, 0};
  return std::nullopt;
}

std::optional<float> Adjudicator::update(std::int32_t white_score, std::uint64_t game_ply) {
  const int sign = white_score >= ADJUDICATE_WIN_SCORE ? 1 : white_score <= -ADJUDICATE_WIN_SCORE ? -1 : 0;
  // A streak grows only while the same side stays beyond the margin. Scores 2100, 2300, -2500 give
  // 1, 2, 1, since a change of side starts a new streak, and 1999 sets it to 0. The old win_sign
  // is needed here, so it is updated afterwards.
  win_plies = sign != 0 && sign == win_sign ? win_plies + 1 : sign != 0;
  win_sign = sign;
  // The sign cannot be 0 here, because a score inside the margin has just reset the count.
  if (win_plies >= ADJUDICATE_WIN_PLIES)
    return sign > 0 ? 1.0f : 0.0f;
  // Plies before the minimum reset the count instead of adding to it, so with the streak starting
  // at ply 80 the earliest draw comes at ply 91.
  const bool level = game_ply >= ADJUDICATE_DRAW_MIN_PLY && std::abs(white_score) <= ADJUDICATE_DRAW_SCORE;
  draw_plies = level ? draw_plies + 1 : 0;
  if (draw_plies >= ADJUDICATE_DRAW_PLIES)
    return 0.5f;
  return std::nullopt;
}

bool worth_recording(const Node& node) {
  // The null move's destination is a1, so a node without a second choice
  // counts as a capture whenever a1 is occupied.
  return worth_a_record(node.position, node.choice.value_or(NULL_MOVE), node.value);
}

// The loop tests i + 2 <= size because size - 1 would wrap around on an empty vector. Empty and
// one-node games give no records.
std::vector<TrainingRecord> game_records(std::span<const Node> positions) {
  std::vector<TrainingRecord> records;
  // The final position has no move of its own.
  for (std::size_t i = 0; i + 2 <= positions.size(); ++i) {
    const Node& node = positions[i];
    if (!worth_recording(node))
      continue;
    // Game::generate copies the result to every node before records are taken; a caller that
    // builds its own nodes has to do the same.
    invariant(node.result.has_value(), "recorded node without a game result");
    // The node's value is for the side to move and the record's score is for White, so a value of
    // 120 with Black to move is recorded as -120. The result is White's already and is not
    // negated.
    const std::int32_t score = node.position.side_to_move == White ? node.value : -node.value;
    records.push_back({node.position.fen(), score, *node.result});
  }
  return records;
}

// A logistic curve: 0 gives 0.5, 400 gives about 0.93 and -400 about 0.07.
float wdl(std::int32_t x) { return 1.0f / (1.0f + std::exp(-float(x) * 2.55f / 400.0f)); }

// With v_a = 100: v_b = 120 gives false, as nothing was lost; v_b = -50 and v_c = -80 give true;
// v_b = -50 and v_c = 20 go on to the expected scores and give false.
bool should_revisit(std::int32_t v_a, std::int32_t v_b, std::int32_t v_c, Rng& rng) {
  // The move played lost nothing, or the reply gave all of it back.
  if (v_b >= v_a || v_c >= v_a)
    return false;
  // The reply kept the whole loss.
  if (v_c <= v_b)
    return true;
  // The reply gave back part of the loss. wdl rises with its argument, so
  // delta_b >= delta_c here and the node is skipped; the draw stays for a
  // different expected-score curve.
  const float delta_b = wdl(v_a) - wdl(v_b);
  const float delta_c = wdl(v_a) - wdl(v_c);
  if (delta_b >= delta_c)
    return false;
  const float r = std::generate_canonical<float, 24>(rng) * delta_b;
  return r < delta_c;
}

void backtrack_positions(std::vector<Node>& p, const BacktrackSearches& searches, Rng& rng) {
  const std::size_t n = p.size();
  // Counts from n - 1 down to 0. The test comes before the decrement, so an empty vector never
  // enters the loop.
  for (std::size_t ply = n; ply-- > 0;) {
    if (ply + 1 < n)
      p[ply].result = p[ply + 1].result;
    // The decision needs the node and the two after it, so the last two plies only take part in
    // passing the result back.
    if (ply + 3 > n)
      continue;
    // All three from the point of view of the side to move at `ply`; later
    // plies are already revised.
    const std::int32_t v_a = p[ply].value;
    // Negated because the opponent is to move one ply later: a value of 60 there is -60 here. Two
    // plies later the same side moves again, so v_c keeps its sign.
    const std::int32_t v_b = -p[ply + 1].value;
    const std::int32_t v_c = p[ply + 2].value;
    if (!should_revisit(v_a, v_b, v_c, rng))
      continue;

    // The second choice is played on this copy; the node's own position has to stay as it was,
    // since it is what gets recorded.
    Board copy = p[ply].position;
    const MoveList legal = gen_legal(copy);
    // With a single legal move, leaving out the move played would leave nothing to search.
    if (legal.size() == 1)
      continue;
    // Replaces the node's choice with the best move other than the one played. If none is found
    // the choice reads as null and the value stays as it was.
    searches.choose_second(p[ply]);
    const Move second = p[ply].choice.value_or(NULL_MOVE);
    if (second.is_null())
      continue;
    invariant(legal.contains(second), "second choice is not a legal move");
    play_unchecked(copy, second);
    const std::int32_t s = searches.value(Node::from_position(copy));
    // The score s is the opponent's, hence the minus. With v_b = -60, s = 30 raises the value to
    // -30, while s = 90 leaves it at -60: the node is worth the better of the two moves. Earlier
    // plies, visited next, read this new value.
    p[ply].value = std::max(v_b, -s);
  }
}

std::optional<Board> random_opening(const GameSettings& settings, Rng& rng) {
  Board b;
  std::uint64_t plies = settings.random_plies;
  if (settings.book.empty()) {
    b = Board::from(START_FEN);
  } else {
    // A book line that does not parse counts as a failed draw; Game::generate then tries another
    // opening.
    try {
      b = Board::from(settings.book[rng() % settings.book.size()]);
    } catch (const ParseError&) {
      return std::nullopt;
    }
    // A book line is already an opening, so it gets fewer random plies. A smaller random-plies
    // setting still holds: 0 stays 0 here, before the extra ply is drawn.
    plies = std::min(plies, BOOK_RANDOM_PLIES);
  }
  plies += rng() % 2;
  for (std::uint64_t i = 0; i < plies; ++i) {
    const MoveList legal = gen_legal(b);
    if (legal.size() == 0)
      return std::nullopt;
    play_unchecked(b, legal.moves[rng() % legal.size()]);
  }
  // The loop tests each position before a move is played from it, so the one reached by the last
  // move still has to be tested for mate or stalemate.
  if (gen_legal(b).size() == 0)
    return std::nullopt;
  return b;
}

Game Game::from_position(const Board& start) {
  Game g;
  // Most games end well before this; it saves copying boards as they grow.
  g.positions.reserve(256);
  g.positions.push_back(Node::from_position(start));
  return g;
}

namespace {

void count_label(GameStats& stats, const MoveData& result) {
  ++stats.searches;
  stats.search_nodes += result.nodes;
  stats.depth_sum += result.depth;
  // The comparison adds 1 or 0.
  stats.depth_one += result.depth <= 1;
}

}  // namespace

GameStep Game::next(GameSearcher& searcher) {
  Node& last = positions.back();
  Board current = last.position;
  const MoveList legal = gen_legal(current);

  // Rebuilt on every call from the whole game, the current position included, as game_result's
  // repetition count expects.
  std::vector<std::uint64_t> keys;
  keys.reserve(positions.size());
  for (const Node& node : positions)
    keys.push_back(node.position.hash_key);

  if (auto end = game_result(legal.size() != 0, current, keys)) {
    last.result = end->result;
    last.value = end->value;
    return GameStep::Finished;
  }
  // play_attempts does not catch this exception, so the game gets no further attempt;
  // play_parallel_games reports it and goes on to the next game.
  if (current.ply >= MAX_GAME_PLY)
    throw std::runtime_error("game abandoned at ply " + std::to_string(current.ply) +
                             ": its searches could overflow the key history");

  GameStats& stats = thread_game_stats();
  MoveData result;
  {
    SearchTimer timer{stats.moves};
    result = searcher.search(current);
  }
  // Legal moves exist at this point, so a null move means the search failed, not that the game is
  // over. The whole attempt is dropped.
  if (result.m.is_null())
    return GameStep::Failed;
  invariant(legal.contains(result.m), "search returned an illegal move");
  count_label(stats, result);
  last.choice = result.m;
  last.value = result.score;

  if (searcher.settings.adjudicate) {
    const std::int32_t white_score = current.side_to_move == White ? result.score : -result.score;
    // The ply counts from the opening position, which is 0, not from the board's own counter. The
    // verdicts 0, 0.5 and 1 are exact in a float, so comparing with == picks out the draws.
    if (const auto verdict = adjudicator.update(white_score, positions.size() - 1)) {
      (*verdict == 0.5f ? stats.adjudicated_draws : stats.adjudicated_wins) += 1;
      // The position after the last move searched closes the game: it is
      // never a record, as the final position of a game played out is not.
      play_unchecked(current, result.m);
      positions.push_back(Node::from_position(current));
      positions.back().result = *verdict;
      return GameStep::Finished;
    }
  }
  play_unchecked(current, result.m);
  positions.push_back(Node::from_position(current));  // `last` dangles from here on
  return GameStep::Continue;
}

void Game::backtrack(GameSearcher& searcher, Rng& rng) {
  GameStats& stats = thread_game_stats();
  const BacktrackSearches searches{
      [&](Node& node) {
        SearchTimer timer{stats.backtracking};
        // Only the move is kept. The score comes from the other callback, which searches the
        // position after that move. The table is not cleared between the two, so both can use what
        // the game's searches left there.
        node.choice = searcher.search(node.position, node.choice.value_or(NULL_MOVE)).m;
      },
      [&](const Node& node) {
        SearchTimer timer{stats.backtracking};
        return searcher.search(node.position).score;
      },
  };
  backtrack_positions(positions, searches, rng);
}

std::optional<Game> Game::generate(GameSearcher& searcher, Rng& rng) {
  searcher.new_game();
  GameStats& stats = thread_game_stats();
  // An opening whose first search calls it decided is drawn again: the
  // games should teach positions that are still open.
  std::optional<Game> game;
  {
    SearchTimer timer{stats.opening};
    // Openings that could not be drawn and openings scored as decided use up the same tries.
    for (int tries = 0; tries < OPENING_TRIES && !game; ++tries) {
      const std::optional<Board> start = random_opening(searcher.settings, rng);
      if (!start)
        continue;
      const MoveData first = searcher.search(*start);
      // The margin is inclusive: 400 in either direction is kept, 401 is not.
      if (!first.m.is_null() && std::abs(first.score) <= OPENING_MAX_SCORE)
        game = from_position(*start);
    }
  }
  if (!game)
    return std::nullopt;
  for (;;) {
    const GameStep step = game->next(searcher);
    if (step == GameStep::Failed)
      return std::nullopt;
    if (step == GameStep::Finished)
      break;
  }
  // Every position learns the game's result (backtracking does it too).
  const std::optional<float> result = game->positions.back().result;
  // Both ways for a game to finish set the result on the last node, so there is one to copy. This
  // has to come before the records are taken, with or without backtracking.
  for (Node& node : game->positions)
    node.result = result;
  if (searcher.settings.backtrack)
    game->backtrack(searcher, rng);
  return game;
}

std::vector<TrainingRecord> play_one_game(GameSearcher& searcher, std::uint64_t seed) {
  Rng rng(seed);
  return play_attempts(rng, [&](Rng& r) { return Game::generate(searcher, r); });
}

std::vector<TrainingRecord> play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt) {
  for (int tries = 0; tries < ATTEMPTS_PER_GAME; ++tries) {
    // All attempts share one generator, so a retry goes on in the random sequence instead of
    // repeating the attempt that failed.
    if (std::optional<Game> game = attempt(rng)) {
      std::vector<TrainingRecord> records = game_records(game->positions);
      // These three counters grow only for a completed game. The searches of a failed attempt were
      // already counted by Game::next.
      GameStats& stats = thread_game_stats();
      ++stats.games;
      stats.positions += game->positions.size();
      stats.records += records.size();
      return records;
    }
  }
  throw std::runtime_error("failing to find moves too often...");
}

// Each thread has its own copy, so no lock is needed, but the counts must be read on the thread
// that played the games and before it ends.
GameStats& thread_game_stats() {
  thread_local GameStats stats;
  return stats;
}

// ---- The driver -------------------------------------------------------------

unsigned worker_threads(unsigned logical_processors) {
  // Covers 0 (unknown) as well as 1. Without this test, 0 - 1 would wrap around and the minimum
  // would give MAX_WORKERS.
  if (logical_processors < 2)
    return 1;
  return std::min(logical_processors - 1, MAX_WORKERS);
}

namespace {

void report_skipped_game(const char* why) {
  if (why)
    write_err(why);
  write_out("ERROR: a game panicked (skipped)");
}

// Closes the data file on every way out of a checkpoint.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

std::string system_message(int error) { return std::system_category().message(error); }

}  // namespace

std::vector<TrainingRecord> play_parallel_games(std::uint64_t first, std::size_t count, std::size_t threads,
                                                const GameSettings& settings, const GameFn& play) {
  // No more workers than games, but at least one: 8 threads for 3 games become 3, and for 0 games
  // a single worker starts and finds nothing to do.
  threads = std::clamp<std::size_t>(std::min<std::size_t>(threads, count), 1, MAX_WORKERS);
  // Sized before any worker starts and never resized, so workers can write to different slots
  // without a lock.
  std::vector<std::vector<TrainingRecord>> per_game(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> worker_failed{false};
  // Workers take the next game as they become free; each game's records
  // land in its own slot, so the file order is the game order.
  const auto work = [&]() noexcept {
    try {
      GameSearcher searcher(settings);
      // fetch_add hands out each index once, whichever worker asks. The index is local to the
      // batch; adding `first` gives the game's number in the run, from which its seed is made.
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        // This inner try confines a failure to one game, whose slot stays empty. The outer one
        // catches what happens outside a game, such as a searcher that cannot be built, and ends
        // only this worker.
        try {
          per_game[i] = play(searcher, first + i);
        } catch (const std::exception& e) {
          report_skipped_game(e.what());
        } catch (...) {
          report_skipped_game(nullptr);
        }
      }
    } catch (...) {
      // An exception leaving a std::thread would end the process.
      worker_failed.store(true);
    }
  };
  bool spawn_failed = false;
  {
    // Leaving this scope joins the workers. The slots and the failure flag are read only after
    // that, and the variables captured by reference must outlive the threads.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        spawn_failed = true;
        next.store(count);  // the started workers take no new game
        break;
      }
    }
  }
  if (spawn_failed)
    throw std::runtime_error("failed to spawn thread");
  if (worker_failed.load())
    write_out("ERROR: a thread panicked");
  std::vector<TrainingRecord> batch;
  for (std::vector<TrainingRecord>& records : per_game)
    batch.insert(batch.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  return batch;
}

int open_for_append(const std::string& path, std::string& error) {
  int fd;
  do
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    error = "cannot open " + path + " for appending: " + system_message(errno);
  return fd;
}

std::string write_whole(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return system_message(errno);
    }
    // Without this a write that keeps returning 0 would loop forever.
    if (n == 0)
      return "the write made no progress";
    // After a short write the loop goes on with the rest: if 50 of 90 bytes were taken, the next
    // call offers the remaining 40.
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

std::optional<std::size_t> parse_batch_games(const char* text) {
  if (!text || !*text)
    return GAMES_PER_BATCH;
  // "64" and "064" give 64; "65", "0", "+5" and "8 " give none.
  std::size_t games = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9')
      return std::nullopt;
    games = games * 10 + std::size_t(*c - '0');
    // Checked at every digit, so a long run of digits cannot overflow.
    if (games > GAMES_PER_BATCH)
      return std::nullopt;
  }
  if (games == 0)
    return std::nullopt;
  return games;
}

std::string game_rates(double games_per_second, double records_per_second) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f games/s, %.0f records/s", games_per_second, records_per_second);
  return text;
}

CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                                 RunPosition& run, const CheckpointHooks& hooks) {
  using namespace std::chrono;
  const seconds d = std::min(duration, CHECKPOINT_LENGTH);
  CheckpointResult result;
  const FileCloser file{open_for_append(path, result.error)};
  if (file.fd < 0)
    return result;

  const auto start = hooks.now();
  // A run with a game count shows the games of the checkpoint done out of
  // those left, and the rates: its seconds say little about when it ends.
  const bool counted = run.games_left != UINT64_MAX;
  // Clamped at 0 because a negative length would turn into a huge unsigned one.
  ProgressBar bar = ProgressBar::begin(counted ? run.games_left : std::uint64_t(std::max<seconds::rep>(d.count(), 0)));
  // The clock is read only between batches, so a batch that has begun is always played out and
  // written, even past the end of the checkpoint.
  while (hooks.now() - start < d && run.games_left > 0) {
    // The last batch is cut to what is left: with 100 games and batches of 64, the sizes are 64
    // and 36.
    const std::size_t count = std::size_t(std::min<std::uint64_t>(batch_games, run.games_left));
    const std::vector<TrainingRecord> batch = hooks.play_batch(run.next_game, count);
    // Moves on by the full count even when some games were skipped, so no game number, and so no
    // seed, is used twice in a run.
    run.next_game += count;
    // Without a game count games_left must stay at UINT64_MAX, since the next checkpoint
    // recognises an unlimited run by that value.
    if (counted)
      run.games_left -= count;
    result.games += count;
    for (const TrainingRecord& r : batch) {
      // One write per line: a killed run leaves only whole lines behind.
      const std::string error = write_whole(file.fd, format_record(r));
      if (!error.empty()) {
        bar.abandon();
        result.error = "cannot write to " + path + ": " + error;
        return result;
      }
      ++result.lines;
    }
    if (counted) {
      // The floor of a millisecond keeps the rates from dividing by zero when a batch ends within
      // one tick of the clock.
      const double secs = std::max(std::chrono::duration<double>(hooks.now() - start).count(), 1e-3);
      bar.msg = game_rates(double(result.games) / secs, double(result.lines) / secs);
      bar.set_position(result.games);
    } else {
      bar.set_position(std::uint64_t(duration_cast<seconds>(hooks.now() - start).count()));
    }
    hooks.pause(BATCH_PAUSE);
  }
  bar.finish();
  return result;
}

std::string gen_data(const std::string& path, std::chrono::seconds duration, std::size_t batch_games,
                     RunPosition run, const CheckpointHooks& hooks) {
  using namespace std::chrono;
  seconds remaining = std::max(duration, seconds{0});
  std::int64_t total = 0;
  // A run of 1500 seconds makes checkpoints of 600, 600 and 300. Either limit ends the run, the
  // time or the number of games.
  while (remaining != seconds{0} && run.games_left > 0) {
    const CheckpointResult r = next_checkpoint(path, remaining, batch_games, run, hooks);
    // Lines written before the error stay in the file; only the totals are not reported.
    if (!r.error.empty())
      return r.error;
    total += r.lines;
    // The nominal length: the real one runs over by the last batch.
    remaining -= std::min(remaining, CHECKPOINT_LENGTH);
    if (run.games_left == 0)
      remaining = seconds{0};
    write_out("Checkpoint Entries: " + std::to_string(r.lines) + "\nAdded so far: " + std::to_string(total) +
              "\nGames so far: " + std::to_string(run.next_game) + "\nTime remaining: " + format_duration(remaining) +
              "\n");
  }
  write_out("Done generating data. " + std::to_string(total) + " entries added in total.");
  return {};
}

namespace {

std::string data_path(const DatagenOptions& o) { return (o.dir.empty() ? "." : o.dir) + "/" + DATA_FILE_NAME; }

unsigned workers_of(const DatagenOptions& o) {
  return o.threads ? o.threads : worker_threads(std::thread::hardware_concurrency());
}

}  // namespace

std::string gen_data(const DatagenOptions& options) {
  const std::uint64_t seed = options.seed.value_or(seed_from_os());
  const unsigned threads = workers_of(options);
  // The seed heads the log, so that any run can be played again.
  write_out("Seed: " + std::to_string(seed) + "\nWorkers: " + std::to_string(threads) +
            "\nNodes: soft " + std::to_string(options.game.soft_nodes) + ", hard " +
            std::to_string(options.game.hard_nodes) + "\nFile: " + data_path(options));
  // The callbacks refer to this function's locals, so the hooks must not outlive the call. The
  // seed is copied into the inner one.
  const CheckpointHooks hooks{
      [] { return std::chrono::steady_clock::now(); },
      [&](std::uint64_t first, std::size_t count) {
        return play_parallel_games(first, count, threads, options.game,
                                   [seed](GameSearcher& s, std::uint64_t index) {
                                     return play_one_game(s, game_seed(seed, index));
                                   });
      },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  try {
    const auto duration = std::chrono::seconds(std::int64_t(options.hours * 3600.0));
    return gen_data(data_path(options), duration, options.batch_games, RunPosition{0, options.games}, hooks);
  } catch (const std::exception& e) {
    // Turns exceptions from the run, such as a thread that cannot be started, into the returned
    // error text.
    return e.what();
  }
}

// ---- Options ------------------------------------------------------------------

namespace {

// The bounds are compared in 64 bits before the value is narrowed to T; otherwise 4294967297 would
// pass as 1 for an unsigned. Both bounds must be non-negative.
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
  // Text after the number, as in "5h", is refused. Writing !(v > 0) instead of v <= 0 also refuses
  // a NaN, which from_chars accepts as input.
  if (ec != std::errc{} || end != text.data() + text.size() || !(v > 0) || v > MAX_HOURS)
    return std::nullopt;
  return v;
}

// Empty when the generator can write its file into `dir`, else why not.
std::string directory_problem(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? "directory '" + dir + "' does not exist"
                           : "cannot use directory '" + dir + "': " + system_message(errno);
  if (!S_ISDIR(st.st_mode))
    return "'" + dir + "' is not a directory";
  // Creating a file in a directory takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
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
  // Read before the words, so that a `dir` option replaces it.
  if (const char* dir = env(DATA_DIR_VARIABLE); dir && *dir)
    o.dir = dir;
  const std::optional<std::size_t> batch = parse_batch_games(env(BATCH_GAMES_VARIABLE));
  if (!batch)
    return fail(std::string(BATCH_GAMES_VARIABLE) + " must be a whole number from 1 to " +
                std::to_string(GAMES_PER_BATCH));
  o.batch_games = *batch;

  std::size_t i = 0;
  if (i < words.size() && words[i] == "bench") {
    o.bench = true;
    // Set before the options are read, so an explicit seed still wins.
    o.seed = 1;  // the same games on every run, so that figures compare
    ++i;
  }
  bool hard_given = false;
  // Keys and values are views into `words`, which outlives the map.
  std::map<std::string_view, std::string_view> given;
  for (; i < words.size(); i += 2) {
    const std::string_view name = words[i];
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
      // UINT64_MAX is left out because it stands for a run without a limit.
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
    } else if (name == "dir") {
      o.dir = std::string(value);
    } else if (name == "book") {
      o.book = std::string(value);
    } else {
      return fail("datagen: unknown option '" + std::string(name) +
                  "' (options: nodes, hard-nodes, threads, hours, games, seed, dir, book, random-plies, "
                  "backtrack, adjudicate; bench takes seconds too)");
    }
  }
  // Raising only `nodes` takes the hard budget along: 200000 gives a hard budget of 200000, while
  // 8000 leaves the default 100000. The check below can therefore fail only when hard-nodes was
  // given.
  if (!hard_given)
    o.game.hard_nodes = std::max(o.game.hard_nodes, o.game.soft_nodes);
  if (o.game.hard_nodes < o.game.soft_nodes)
    return fail("datagen: hard-nodes (" + std::to_string(o.game.hard_nodes) + ") must be at least nodes (" +
                std::to_string(o.game.soft_nodes) + ")");
  if (!o.bench)
    if (const std::string problem = directory_problem(o.dir.empty() ? "." : o.dir); !problem.empty())
      return fail("datagen: " + problem);
  if (!o.book.empty()) {
    try {
      o.game.book = read_book(o.book);
    } catch (const std::exception& e) {
      return fail(std::string("datagen: ") + e.what());
    }
    // random_opening takes an empty book to mean the start position, so a book without positions
    // would otherwise be ignored without a word.
    if (o.game.book.empty())
      return fail("datagen: no position in book " + o.book);
  }
  return parsed;
}

