#include "datagen.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "info.hpp"
#include "movegen.hpp"
#include "output.hpp"
#include "pool.hpp"
#include "progress.hpp"
#include "search.hpp"
#include "text.hpp"

namespace {

// Adds the time of one search to a GameStats field.
struct SearchTimer {
  std::chrono::nanoseconds& sink;
  Instant start = Clock::now();
  ~SearchTimer() { sink += Clock::now() - start; }
};

// Depth-limited score of `b` for its side to move, or nothing when the node
// budget runs out first: a search cut off part way returns a placeholder,
// not a score. The budget is in nodes only, so the choice does not depend on
// how busy the machine is.
std::optional<std::int32_t> opening_search(TranspositionTable& tt, Board& b) {
  std::atomic<bool> stop{false};
  Thread t(Instant::max(), OPENING_NODES, tt, stop);
  t.ply = 0;
  const std::int32_t score = negamax(t, b, OPENING_DEPTH, -MATE, MATE, false);
  if (t.is_stopped())
    return std::nullopt;
  return score;
}

MoveData move_search(TranspositionTable& tt, const Board& b) {
  SearchLimits limits;
  limits.movetime = MOVE_TIME_MS;
  limits.nodes = MOVE_NODES;
  // The move searches print their depths, as a GUI would be shown them.
  return Searcher(tt).start_search(b, limits, 1, print_info_line);
}

}  // namespace

Rng rng_from_os() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
  return Rng(seed);
}

std::string format_record(const TrainingRecord& r) {
  char result[16];
  auto end = std::to_chars(result, result + sizeof result, r.result, std::chars_format::fixed, 1).ptr;
  std::string line = r.fen;
  line += " | ";
  line += std::to_string(r.score);
  line += " | ";
  line.append(result, end);
  line += '\n';
  return line;
}

// ---- One game -------------------------------------------------------------

Node Node::from_position(const Board& pos) { return Node{pos, 0, std::nullopt, std::nullopt}; }

void Node::choose_opening_move(TranspositionTable& tt, Rng& rng) {
  Board b = position;
  const MoveList moves = gen_moves<false>(b);
  std::vector<std::pair<std::int32_t, Move>> scored;
  scored.reserve(MAX_MOVES);
  std::int32_t best = -MATE;
  for (Move m : moves) {
    auto commit = try_move(b, m);
    if (!commit)
      continue;
    if (const auto score = opening_search(tt, b)) {
      scored.emplace_back(-*score, m);
      best = std::max(best, -*score);
    }
    undo_move(b, m, *commit);
  }
  std::vector<std::pair<std::int32_t, Move>> candidates;
  for (const auto& s : scored)
    if (s.first >= best - OPENING_MARGIN)
      candidates.push_back(s);
  if (candidates.empty()) {
    choice = NULL_MOVE;
    return;
  }
  const auto& picked = candidates[rng() % candidates.size()];
  value = picked.first;
  choice = picked.second;
}

void Node::choose_move(TranspositionTable& tt) {
  const MoveData result = move_search(tt, position);
  choice = result.m;
  value = result.score;
}

std::int32_t Node::search_value(TranspositionTable& tt) const { return move_search(tt, position).score; }

void Node::choose_second(TranspositionTable& tt) {
  std::atomic<bool> stop{false};
  Thread t(Clock::now() + std::chrono::milliseconds(SECOND_CHOICE_MS), SECOND_CHOICE_NODES, tt, stop);
  t.info.excluded[0] = choice.value_or(NULL_MOVE);
  Board b = position;
  SearchLimits limits;
  limits.movetime = SECOND_CHOICE_MS;
  choice = iterative_deepening(b, t, TimeManager::begin(limits), MAX_DEPTH, false).m;
}

std::optional<GameEnd> game_result(bool found_move, const Board& board, std::span<const std::uint64_t> history) {
  const bool in_check = board.checkers != 0;
  if (!found_move && in_check)
    return GameEnd{board.side_to_move == Black ? 1.0f : 0.0f, -MATE};
  if (!found_move)
    return GameEnd{0.5f, 0};
  if (board.fifty_move == 100 || std::count(history.begin(), history.end(), board.hash_key) == 2)
    return GameEnd{0.5f, 0};
  return std::nullopt;
}

bool worth_recording(const Node& node) {
  const Board& b = node.position;
  if (b.checkers != 0)
    return false;
  // The null move's destination is a1, so a node without a second choice
  // counts as a capture whenever a1 is occupied.
  if (node.choice.value_or(NULL_MOVE).is_capture(b))
    return false;
  if (node.value > RECORD_SCORE_BOUND || node.value < -RECORD_SCORE_BOUND)
    return false;
  return count(b.all()) >= RECORD_MIN_PIECES;
}

std::vector<TrainingRecord> game_records(std::span<const Node> positions) {
  std::vector<TrainingRecord> records;
  // Opening positions are random by design and the final one has no move.
  for (std::size_t i = OPENING_PLIES; i + 2 <= positions.size(); ++i) {
    const Node& node = positions[i];
    if (!worth_recording(node))
      continue;
    invariant(node.result.has_value(), "recorded node without a game result");
    const std::int32_t score = node.position.side_to_move == White ? node.value : -node.value;
    records.push_back({node.position.fen(), score, *node.result});
  }
  return records;
}

float wdl(std::int32_t x) { return 1.0f / (1.0f + std::exp(-float(x) * 2.55f / 400.0f)); }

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
  if (n < OPENING_PLIES + 1)
    return;
  for (std::size_t ply = n; ply-- > OPENING_PLIES;) {
    if (ply + 1 < n)
      p[ply].result = p[ply + 1].result;
    if (ply + 3 > n)
      continue;
    // All three from the point of view of the side to move at `ply`; later
    // plies are already revised.
    const std::int32_t v_a = p[ply].value;
    const std::int32_t v_b = -p[ply + 1].value;
    const std::int32_t v_c = p[ply + 2].value;
    if (!should_revisit(v_a, v_b, v_c, rng))
      continue;

    Board copy = p[ply].position;
    const MoveList legal = gen_legal(copy);
    if (legal.size() == 1)
      continue;
    searches.choose_second(p[ply]);
    const Move second = p[ply].choice.value_or(NULL_MOVE);
    if (second.is_null())
      continue;
    invariant(legal.contains(second), "second choice is not a legal move");
    play_unchecked(copy, second);
    const std::int32_t s = searches.value(Node::from_position(copy));
    p[ply].value = std::max(v_b, -s);
  }
}

Game Game::new_game() {
  Game g;
  // Most games end well before this; it saves copying boards as they grow.
  g.positions.reserve(256);
  g.positions.push_back(Node::from_position(Board::from(START_FEN)));
  return g;
}

GameStep Game::next(TranspositionTable& tt, Rng& rng) {
  Node& last = positions.back();
  Board current = last.position;
  const MoveList legal = gen_legal(current);

  std::vector<std::uint64_t> keys;
  keys.reserve(positions.size());
  for (const Node& node : positions)
    keys.push_back(node.position.hash_key);

  if (auto end = game_result(!legal.moves[0].is_null(), current, keys)) {
    last.result = end->result;
    last.value = end->value;
    return GameStep::Finished;
  }
  if (current.ply >= MAX_GAME_PLY)
    throw std::runtime_error("game abandoned at ply " + std::to_string(current.ply) +
                             ": its searches could overflow the key history");

  GameStats& stats = thread_game_stats();
  if (current.ply < OPENING_PLIES) {
    SearchTimer timer{stats.opening};
    last.choose_opening_move(tt, rng);
  } else {
    SearchTimer timer{stats.moves};
    last.choose_move(tt);
  }
  const Move chosen = last.choice.value_or(NULL_MOVE);
  if (chosen.is_null())
    return GameStep::Failed;
  invariant(legal.contains(chosen), "search returned an illegal move");
  play_unchecked(current, chosen);
  positions.push_back(Node::from_position(current));  // `last` dangles from here on
  return GameStep::Continue;
}

void Game::backtrack(TranspositionTable& tt, Rng& rng) {
  GameStats& stats = thread_game_stats();
  const BacktrackSearches searches{
      [&](Node& node) {
        SearchTimer timer{stats.backtracking};
        node.choose_second(tt);
      },
      [&](const Node& node) {
        SearchTimer timer{stats.backtracking};
        return node.search_value(tt);
      },
  };
  backtrack_positions(positions, searches, rng);
}

std::optional<Game> Game::generate(Rng& rng) {
  TranspositionTable tt = TranspositionTable::in_megabytes(GAME_TT_MB);
  Game game = new_game();
  for (;;) {
    const GameStep step = game.next(tt, rng);
    if (step == GameStep::Failed)
      return std::nullopt;
    if (step == GameStep::Finished)
      break;
  }
  game.backtrack(tt, rng);
  return game;
}

std::vector<TrainingRecord> play_one_game(Rng& rng) { return play_attempts(rng, Game::generate); }

std::vector<TrainingRecord> play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt) {
  for (int tries = 0; tries < ATTEMPTS_PER_GAME; ++tries) {
    if (std::optional<Game> game = attempt(rng)) {
      std::vector<TrainingRecord> records = game_records(game->positions);
      GameStats& stats = thread_game_stats();
      ++stats.games;
      stats.positions += game->positions.size();
      stats.records += records.size();
      return records;
    }
  }
  throw std::runtime_error("failing to find moves too often...");
}

GameStats& thread_game_stats() {
  thread_local GameStats stats;
  return stats;
}

// ---- The driver -------------------------------------------------------------

unsigned worker_threads(unsigned logical_processors) {
  if (logical_processors < 2)
    return 1;
  return std::min(logical_processors - 1, MAX_WORKERS);
}

std::vector<std::size_t> games_per_worker(std::size_t num_games, std::size_t num_threads) {
  const std::size_t threads = std::max<std::size_t>(std::min(num_threads, num_games), num_games ? 1 : 0);
  std::vector<std::size_t> split(threads, threads ? num_games / threads : 0);
  for (std::size_t i = 0; i < threads && i < num_games % threads; ++i)
    ++split[i];
  return split;
}

namespace {

struct WorkerResult {
  std::vector<TrainingRecord> records;
  bool failed = false;
};

void report_skipped_game(const char* why) {
  if (why)
    write_err(why);
  write_out("ERROR: a game panicked (skipped)");
}

// Catches everything: an exception leaving a std::thread would end the process.
void run_worker(std::size_t games, const GameFn& play, WorkerResult& out) noexcept {
  try {
    Rng rng = rng_from_os();
    for (std::size_t g = 0; g < games; ++g) {
      try {
        std::vector<TrainingRecord> records = play(rng);
        out.records.insert(out.records.end(), std::make_move_iterator(records.begin()),
                           std::make_move_iterator(records.end()));
      } catch (const std::exception& e) {
        report_skipped_game(e.what());
      } catch (...) {
        report_skipped_game(nullptr);
      }
    }
  } catch (...) {
    out.failed = true;
  }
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

std::vector<TrainingRecord> play_parallel_games(std::size_t num_games, std::size_t num_threads, const GameFn& play) {
  const std::vector<std::size_t> split = games_per_worker(num_games, num_threads);
  std::vector<WorkerResult> results(split.size());
  std::vector<std::thread> workers;
  workers.reserve(split.size());
  bool spawn_failed = false;
  for (std::size_t i = 0; i < split.size(); ++i) {
    try {
      workers.emplace_back(run_worker, split[i], std::cref(play), std::ref(results[i]));
    } catch (const std::system_error&) {
      spawn_failed = true;
      break;
    }
  }
  // Every started worker is joined before anything else can throw.
  for (std::thread& w : workers)
    w.join();
  if (spawn_failed)
    throw std::runtime_error("failed to spawn thread");

  std::vector<TrainingRecord> batch;
  for (WorkerResult& r : results) {
    if (r.failed) {
      write_out("ERROR: a thread panicked");
      continue;
    }
    batch.insert(batch.end(), std::make_move_iterator(r.records.begin()), std::make_move_iterator(r.records.end()));
  }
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
    if (n == 0)
      return "the write made no progress";
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

CheckpointHooks real_checkpoint_hooks(std::size_t games_per_batch) {
  const unsigned threads = worker_threads(std::thread::hardware_concurrency());
  return CheckpointHooks{
      [] { return std::chrono::steady_clock::now(); },
      [threads, games_per_batch] { return play_parallel_games(games_per_batch, threads); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

std::optional<std::size_t> parse_batch_games(const char* text) {
  if (!text || !*text)
    return GAMES_PER_BATCH;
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

CheckpointResult next_checkpoint(const std::string& path, std::chrono::seconds duration,
                                 const CheckpointHooks& hooks) {
  using namespace std::chrono;
  const seconds d = std::min(duration, CHECKPOINT_LENGTH);
  CheckpointResult result;
  const FileCloser file{open_for_append(path, result.error)};
  if (file.fd < 0)
    return result;

  const auto start = hooks.now();
  ProgressBar bar = ProgressBar::begin(std::uint64_t(std::max<seconds::rep>(d.count(), 0)));
  while (hooks.now() - start < d) {
    for (const TrainingRecord& r : hooks.play_batch()) {
      // One write per line: a killed run leaves only whole lines behind.
      const std::string error = write_whole(file.fd, format_record(r));
      if (!error.empty()) {
        bar.abandon();
        result.error = "cannot write to " + path + ": " + error;
        return result;
      }
      ++result.lines;
    }
    bar.set_position(std::uint64_t(duration_cast<seconds>(hooks.now() - start).count()));
    hooks.pause(BATCH_PAUSE);
  }
  bar.finish();
  return result;
}

std::string gen_data(const std::string& path, std::chrono::seconds duration, const CheckpointFn& checkpoint) {
  using namespace std::chrono;
  seconds remaining = std::max(duration, seconds{0});
  std::int64_t total = 0;  // a long run passes 2^31 lines; one checkpoint cannot
  while (remaining != seconds{0}) {
    const CheckpointResult r = checkpoint(path, remaining);
    if (!r.error.empty())
      return r.error;
    total += r.lines;
    // The nominal length: the real one runs over by the last batch.
    remaining -= std::min(remaining, CHECKPOINT_LENGTH);
    write_out("Checkpoint Entries: " + std::to_string(r.lines) + "\nAdded so far: " + std::to_string(total) +
              "\nTime remaining: " + format_duration(remaining) + "\n");
  }
  write_out("Done generating data. " + std::to_string(total) + " entries added in total.");
  return {};
}

std::string gen_data(const std::string& path, std::chrono::seconds duration, std::size_t games_per_batch) {
  try {
    const CheckpointHooks hooks = real_checkpoint_hooks(games_per_batch);
    return gen_data(path, duration,
                    [&](const std::string& p, std::chrono::seconds d) { return next_checkpoint(p, d, hooks); });
  } catch (const std::exception& e) {
    return e.what();
  }
}
