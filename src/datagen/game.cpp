/*
 * Plays self-play games and turns each one into a compact record. An attempt draws an opening,
 * then Game::next searches the latest position, labels it and appends the position its move leads
 * to, until the rules or the adjudicator end the game. The result is then spread over the nodes,
 * which may be revised by backtracking before game_record condenses them. A GameSearcher carries
 * its table and histories from one search to the next, so the order of searches affects the scores
 * and new_game has to come first. Counters and timings gather in a per-thread GameStats.
 */
#include "datagen/game.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "datagen/backtrack.hpp"
#include "draw.hpp"
#include "movegen.hpp"
#include "search.hpp"
#include "util/random.hpp"

namespace tarvo {

namespace {

// Adds the time of one search to a GameStats field.
struct SearchTimer {
  std::chrono::nanoseconds& sink;
  Instant start = Clock::now();
  // The time is added on scope exit, so a block left by a return or an exception is counted as
  // well.
  ~SearchTimer() { sink += Clock::now() - start; }
};

}  // namespace

std::uint64_t game_seed(std::uint64_t run_seed, std::uint64_t index) {
  // Two rounds, so that neighbouring indices give unrelated seeds.
  SplitMix64 mix(run_seed ^ SplitMix64(index).next());
  return mix.next();
}

std::uint64_t seed_from_os() {
  std::random_device device;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. One draw
  // fills the upper half, the other the lower.
  return (std::uint64_t(device()) << 32) ^ device();
}

// ---- One game -------------------------------------------------------------

GameSearcher::GameSearcher(GameSettings s) : settings(std::move(s)) { team.resize(1, tt); }

void GameSearcher::new_game() {
  tt.clear();
  team.clear_history();
}

SearchResult GameSearcher::search(const Board& position, Move excluded) {
  SearchLimits limits;
  limits.nodes = settings.hard_nodes;
  limits.soft_nodes = settings.soft_nodes;
  SearchWorker& main_thread = *team.threads[0];
  // The exclusion sits in the root slot of the worker's stack, which outlives this call. It is
  // reset after the search, or the next one would skip the same move. NULL_MOVE excludes nothing.
  main_thread.stack.excluded[0] = excluded;
  SearchResult result = start_search(tt, position, limits, team);
  main_thread.stack.excluded[0] = NULL_MOVE;
  return result;
}

// Having no move is tested before the draw rules, so a mate delivered on the ply that also
// completes a fifty-move count is still a win. The mated side is the one to move: with Black to
// move the result is 1.0, and the value is -MATE because it is seen from Black's side.
std::optional<GameEnd> game_result(bool found_move, const Board& board, std::span<const std::uint64_t> history) {
  const bool in_check = board.checkers != 0;
  if (!found_move && in_check)
    return GameEnd{board.side_to_move == Black ? 1.0f : 0.0f, -MATE};
  if (!found_move)
    return GameEnd{0.5f, 0};
  // The history includes the current position, so a count of 2 means one earlier occurrence: keys
  // A B C D A end the game at the second A, without waiting for a third.
  if (is_fifty_move_draw(board, found_move) || std::count(history.begin(), history.end(), board.hash_key) >= 2 ||
      is_insufficient_material(board))
    return GameEnd{0.5f, 0};
  return std::nullopt;
}

std::optional<float> Adjudicator::update(std::int32_t white_score, std::uint64_t game_ply) {
  const int sign = white_score >= ADJUDICATE_WIN_SCORE ? 1 : white_score <= -ADJUDICATE_WIN_SCORE ? -1 : 0;
  // A score beyond the margin for the same side extends the run, one for the other side starts a
  // new run at 1, and anything between resets it to 0. White scores of 2100, 2300, -2500, 50 give
  // 1, 2, 1, 0.
  win_plies = sign != 0 && sign == win_sign ? win_plies + 1 : sign != 0;
  win_sign = sign;
  if (win_plies >= ADJUDICATE_WIN_PLIES)
    return sign > 0 ? 1.0f : 0.0f;
  // Plies before the minimum do not count towards the run, so with a minimum of 80 and a run of 12
  // the earliest draw comes at ply 91.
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

std::vector<TrainingRecord> game_records(std::span<const Node> positions) {
  std::vector<TrainingRecord> records;
  // The final position has no move of its own.
  for (std::size_t i = 0; i + 2 <= positions.size(); ++i) {
    const Node& node = positions[i];
    if (!worth_recording(node))
      continue;
    // Game::generate gives every node the result before records are made; nodes taken from a game
    // still in progress would stop here.
    invariant(node.result.has_value(), "recorded node without a game result");
    const std::int32_t score = node.position.side_to_move == White ? node.value : -node.value;
    records.push_back({node.position.fen(), score, *node.result});
  }
  return records;
}

GameRecord game_record(std::span<const Node> positions) {
  GameRecord game;
  if (positions.empty())
    return game;
  game.start = positions.front().position;
  game.result = positions.back().result.value_or(0.5f);
  // The early return for an empty span keeps this unsigned subtraction from wrapping.
  game.plies.reserve(positions.size() - 1);
  for (std::size_t i = 0; i + 2 <= positions.size(); ++i) {
    const Node& node = positions[i];
    const std::int32_t score = node.position.side_to_move == White ? node.value : -node.value;
    // Stores the move played, not the choice, because text_records replays these moves and a
    // second choice from backtracking would lead to other positions. The filter verdict does look
    // at the choice.
    game.plies.push_back({node.played, score, worth_recording(node)});
  }
  return game;
}

std::vector<TrainingRecord> text_records(const GameRecord& game) {
  std::vector<TrainingRecord> records;
  Board board = game.start;
  for (const PlayedPly& ply : game.plies) {
    if (ply.recorded)
      records.push_back({board.fen(), ply.score, game.result});
    // Every move is played, recorded or not, and only after the record is taken, since the score
    // belongs to the position before the move.
    play_unchecked(board, ply.move);
  }
  return records;
}

std::uint64_t recorded_plies(const GameRecord& game) {
  return std::uint64_t(std::count_if(game.plies.begin(), game.plies.end(), [](const PlayedPly& p) { return p.recorded; }));
}

std::optional<Board> random_opening(const GameSettings& settings, Rng& rng) {
  Board b;
  std::uint64_t plies = settings.random_plies;
  if (settings.book.empty()) {
    b = Board::from(START_FEN);
  } else {
    try {
      b = Board::from(settings.book[rng() % settings.book.size()]);
    } catch (const ParseError&) {
      return std::nullopt;
    }
    // A cap, not a replacement: a setting of 8 becomes 2 for a book line, while 0 stays 0 and
    // leaves just the possible extra ply below.
    plies = std::min(plies, BOOK_RANDOM_PLIES);
  }
  plies += rng() % 2;
  for (std::uint64_t i = 0; i < plies; ++i) {
    const MoveList legal = gen_legal(b);
    if (legal.size() == 0)
      return std::nullopt;
    play_unchecked(b, legal.moves[rng() % legal.size()]);
  }
  // The loop looks for moves only before each ply, so the position after the last one needs its
  // own check.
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

void count_label(GameStats& stats, const SearchResult& result) {
  ++stats.searches;
  stats.search_nodes += result.nodes;
  stats.depth_sum += result.depth;
  stats.depth_one += result.depth <= 1;
}

}  // namespace

// Expects at least one node, which from_position provides. The last node is the one still without
// a label; each call either labels it and appends its successor, or closes the game.
GameStep Game::next(GameSearcher& searcher) {
  Node& last = positions.back();
  Board current = last.position;
  const MoveList legal = gen_legal(current);

  // The keys begin at the opening position, so the random plies that led there never count towards
  // a repetition.
  std::vector<std::uint64_t> keys;
  keys.reserve(positions.size());
  for (const Node& node : positions)
    keys.push_back(node.position.hash_key);

  if (auto end = game_result(legal.size() != 0, current, keys)) {
    last.result = end->result;
    last.value = end->value;
    return GameStep::Finished;
  }
  // Tested after the rules, so a game that ends by itself at this ply still finishes normally, and
  // before the search that the limit protects.
  if (current.ply >= MAX_GAME_PLY)
    throw std::runtime_error("game abandoned at ply " + std::to_string(current.ply) +
                             ": its searches could overflow the key history");

  GameStats& stats = thread_game_stats();
  SearchResult result;
  {
    SearchTimer timer{stats.moves};
    result = searcher.search(current);
  }
  if (result.m.is_null())
    return GameStep::Failed;
  invariant(legal.contains(result.m), "search returned an illegal move");
  count_label(stats, result);
  last.choice = result.m;
  last.played = result.m;
  last.value = result.score;

  if (searcher.settings.adjudicate) {
    const std::int32_t white_score = current.side_to_move == White ? result.score : -result.score;
    // The node count less one is the number of moves played since the opening, without its random
    // plies. Scores are passed from White's side so that consecutive plies can be compared.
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

// Supplies two searches to backtrack_positions: one replaces a node's choice with the best move
// once the current choice is excluded, the other returns a fresh score for the side to move. The
// first drops its score, so the node's value is not touched there.
void Game::backtrack(GameSearcher& searcher, Rng& rng) {
  GameStats& stats = thread_game_stats();
  const BacktrackSearches searches{
      [&](Node& node) {
        SearchTimer timer{stats.backtracking};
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
  // Cleared once per attempt, not per opening: what the opening searches leave in the table
  // carries over into the game, which stays reproducible because the same seed draws the same
  // openings.
  searcher.new_game();
  GameStats& stats = thread_game_stats();
  // An opening whose first search calls it decided is drawn again: the
  // games should teach positions that are still open.
  std::optional<Game> game;
  {
    SearchTimer timer{stats.opening};
    for (int tries = 0; tries < OPENING_TRIES && !game; ++tries) {
      const std::optional<Board> start = random_opening(searcher.settings, rng);
      if (!start)
        continue;
      // The score only filters: 400 is kept, 401 is drawn again. If the opening is kept, next
      // searches the position anew for its label, and this search stays out of the label counts.
      const SearchResult first = searcher.search(*start);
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
  for (Node& node : game->positions)
    node.result = result;
  if (searcher.settings.backtrack)
    game->backtrack(searcher, rng);
  return game;
}

GameRecord play_one_game(GameSearcher& searcher, std::uint64_t seed) {
  Rng rng(seed);
  return play_attempts(rng, [&](Rng& r) { return Game::generate(searcher, r); });
}

// Attempts share one generator that runs on, so a retry draws different openings instead of
// repeating the failure. Games, positions and records are counted for the successful attempt
// alone, whereas label searches of failed attempts have already been added.
GameRecord play_attempts(Rng& rng, const std::function<std::optional<Game>(Rng&)>& attempt) {
  for (int tries = 0; tries < ATTEMPTS_PER_GAME; ++tries) {
    if (std::optional<Game> game = attempt(rng)) {
      GameRecord record = game_record(game->positions);
      GameStats& stats = thread_game_stats();
      ++stats.games;
      stats.positions += game->positions.size();
      stats.records += recorded_plies(record);
      return record;
    }
  }
  throw std::runtime_error("failing to find moves too often...");
}

GameStats& thread_game_stats() {
  // Each thread updates its own instance without locking. A caller on another thread gets that
  // thread's counters, not these.
  thread_local GameStats stats;
  return stats;
}

}  // namespace tarvo
