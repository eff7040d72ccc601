/*
 * Tests the making of training data, from the single text record up to the whole process. The
 * early parts work on hand-built boards, nodes and scores. The driver tests replace clock, game
 * play and pause through CheckpointHooks, so file contents, batch counts and progress lines follow
 * from plain arithmetic. Later parts play real games with small node budgets, and the last ones
 * start the binary with a directory of their own and judge it by exit status, messages and file
 * contents. Node values are from the side to move, while record lines and results are from White's
 * side.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "board.hpp"
#include "datagen/backtrack.hpp"
#include "datagen/datagen.hpp"
#include "datagen/driver.hpp"
#include "datagen/game.hpp"
#include "datagen/options.hpp"
#include "datagen/progress.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "pool.hpp"
#include "test_util.hpp"
#include "text.hpp"
#include "transposition.hpp"
#include "util/output.hpp"
#include "worker.hpp"

using namespace tarvo;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// FLAG_NORMAL marks no capture, so the helper also builds the e4-d5 capture in the filter table.
// Nothing here checks that the move fits a board.
Move quiet(Square from, Square to) { return Move::from_flags(from, to, FLAG_NORMAL); }

// A game from the start position of 1. e4 e5, both plies recorded with `score`.
GameRecord opening_game(std::int32_t score, float result) {
  return {Board::from(START_FEN), result, {{quiet(E2, E4), score, true}, {quiet(E7, E5), score, true}}};
}

std::size_t legal_count(const Board& b) {
  // gen_legal is run on a copy because the caller's board is const.
  Board copy = b;
  return gen_legal(copy).size();
}

std::optional<GameEnd> end_of(const Board& b, const std::vector<std::uint64_t>& keys) {
  // keys holds the game so far with the current position's key last. A list with only that key
  // rules out a repetition.
  return game_result(legal_count(b) > 0, b, keys);
}

// A directory of its own per test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer and not
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "tarvo-datagen-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as they are for exact comparison, and a file that cannot be opened
  // reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// FEN | integer | 0.0, 0.5 or 1.0, as the trainer reads it.
::testing::AssertionResult parses_as_record(const std::string& line) {
  auto first = line.find(" | ");
  // The second search starts 3 characters on, past the first separator. A missing first separator
  // is carried on as npos, so one test covers both.
  auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
  if (second == std::string::npos)
    return ::testing::AssertionFailure() << "no two separators: " << line;
  try {
    Board::from(line.substr(0, first));
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "bad FEN (" << e.what() << "): " << line;
  }
  std::string score = line.substr(first + 3, second - first - 3);
  // One leading minus is allowed when something follows it: in -35 the digits start at 1. A lone
  // minus starts at 0 and fails the digit test, and an empty score fails because digits equals its
  // size.
  std::size_t digits = score.size() > 1 && score[0] == '-' ? 1 : 0;
  if (digits == score.size() || score.find_first_not_of("0123456789", digits) != std::string::npos)
    return ::testing::AssertionFailure() << "bad score: " << line;
  std::string result = line.substr(second + 3);
  if (result != "0.0" && result != "0.5" && result != "1.0")
    return ::testing::AssertionFailure() << "bad result: " << line;
  return ::testing::AssertionSuccess();
}

// ---- Records ------------------------------------------------------------------

TEST(DatagenRecord, LineFormatIsExact) {
  const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
  struct Case {
    std::int32_t score;
    float result;
    const char* tail;
  };
  // Scores go out exactly as given, even with Black to move, because game_records has already
  // turned them to White's point of view. Results are written with one decimal.
  const Case cases[] = {
      {-35, 0.5f, " | -35 | 0.5\n"},
      {0, 1.0f, " | 0 | 1.0\n"},
      {112, 0.0f, " | 112 | 0.0\n"},
      {-32766, 0.0f, " | -32766 | 0.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(format_record({fen, c.score, c.result}), fen + c.tail);
  }
}

// Nodes 0 .. n-2 become records, scores turned to White's point of view.
TEST(DatagenRecord, GameRecordsSkipTheLastAndFlipForBlack) {
  const Board white = Board::from(START_FEN);
  const Board black = Board::from("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  std::vector<Node> game;
  for (int i = 0; i < 4; ++i) {
    Node n = Node::from_position(i % 2 ? black : white);
    n.choice = i % 2 ? quiet(E7, E5) : quiet(E2, E4);
    // Every node gets +35 as seen by its own side to move, so a White node must give 35 in its
    // record and a Black node -35.
    n.value = 35;
    n.result = 0.5f;
    game.push_back(n);
  }
  const std::vector<TrainingRecord> records = game_records(game);
  ASSERT_EQ(records.size(), 3u) << "nodes 0, 1 and 2 of 4";
  EXPECT_EQ(records[0].fen, white.fen());
  EXPECT_EQ(records[0].score, 35);
  EXPECT_EQ(records[1].fen, black.fen());
  EXPECT_EQ(records[1].score, -35) << "Black to move, value 35";
  EXPECT_EQ(format_record(records[1]), black.fen() + " | -35 | 0.5\n");

  game.resize(1);
  EXPECT_TRUE(game_records(game).empty()) << "a game of one position gives nothing";
}

TEST(DatagenRecord, FilterKeepsOnlyQuietBoundedPositionsWithEnoughPieces) {
  struct Case {
    const char* name;
    const char* fen;
    std::optional<Move> choice;
    // Limited by absolute value: 32766 is kept, while 32767 and -32767 are refused.
    std::int32_t value;
    bool kept;
  };
  const char* start = START_FEN.data();
  const char* ep = "4k3/8/8/3pP3/8/8/8/R3K3 w - d6 0 1";
  // The capture rows fit a test of whether the destination square is occupied. En passant lands on
  // the empty d6 and passes, and NULL_MOVE behaves like a move to a1: refused in the start
  // position, where a rook stands there, and kept once a1 is empty. Kings count as pieces, so the
  // limit lies between two kings and a rook (3, refused) and the same with a pawn (4, kept).
  const Case cases[] = {
      {"quiet move", start, quiet(G1, F3), 20, true},
      {"in check", "4k3/8/8/8/8/8/4r3/R3K3 w - - 0 1", quiet(E1, D1), 0, false},
      {"capture", "4k3/8/8/3p4/4P3/8/8/R3K3 w - - 0 1", quiet(E4, D5), 0, false},
      {"en passant passes as quiet", ep, Move::from_flags(E5, D6, FLAG_EN_PASSANT), 0, true},
      {"score at the bound", start, quiet(G1, F3), 32766, true},
      {"score past the bound", start, quiet(G1, F3), 32767, false},
      {"negative score past the bound", start, quiet(G1, F3), -32767, false},
      {"mate score", start, quiet(G1, F3), -MATE + 3, false},
      {"three pieces", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", quiet(A1, A2), 0, false},
      {"four pieces", "4k3/p7/8/8/8/8/8/R3K3 w - - 0 1", quiet(A1, A2), 0, true},
      {"no second choice, a1 occupied", start, NULL_MOVE, 0, false},
      {"no second choice, a1 empty", "4k3/p7/8/8/8/8/8/1R2K3 w - - 0 1", NULL_MOVE, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n = Node::from_position(Board::from(c.fen));
    n.choice = c.choice;
    n.value = c.value;
    EXPECT_EQ(worth_recording(n), c.kept);
  }
}

// ---- End of the game ------------------------------------------------------------

TEST(DatagenGameEnd, MateStalemateAndFiftyMoves) {
  struct Case {
    const char* name;
    const char* fen;
    std::optional<float> result;
    std::int32_t value;
  };
  // result is White's score for the game and value the score for the side to move, so both mates
  // have -MATE but opposite results. Mate goes before the counter: a mated side with the counter
  // at 100 has still lost and does not get a draw. The counter draws from 100 half-moves on, and
  // at 99 the game continues.
  const Case cases[] = {
      {"White mated", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 0.0f, -MATE},
      {"Black mated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", 1.0f, -MATE},
      {"Black mated on move 100 of the counter", "k7/1Q6/1K6/8/8/8/8/8 b - - 100 90", 1.0f, -MATE},
      {"stalemate", "k7/8/1Q6/8/8/8/8/7K b - - 0 1", 0.5f, 0},
      {"fifty-move counter at 100", "k7/8/8/8/8/8/8/K6R w - - 100 80", 0.5f, 0},
      {"fifty-move counter at 99", "k7/8/8/8/8/8/8/K6R w - - 99 80", std::nullopt, 0},
      {"fifty-move counter past 100", "k7/8/8/8/8/8/8/K6R w - - 130 80", 0.5f, 0},
      {"insufficient material", "k7/8/8/8/8/8/8/K5N1 w - - 0 80", 0.5f, 0},
      {"rook and king", "k7/8/8/8/8/8/8/K6R w - - 0 80", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Board b = Board::from(c.fen);
    const auto end = end_of(b, {b.hash_key});
    ASSERT_EQ(end.has_value(), c.result.has_value());
    if (end) {
      EXPECT_EQ(end->result, *c.result);
      EXPECT_EQ(end->value, c.value);
    }
  }
}

TEST(DatagenGameEnd, SecondOccurrenceOfAPositionIsADraw) {
  Board b = Board::from(START_FEN);
  std::vector<std::uint64_t> keys{b.hash_key};
  // Until the last knight is home the keys all differ. The fifth key equals the first, and that
  // second occurrence already ends the game. The checks inside the loop also show that the current
  // position's own key at the end of the list is not taken for a repetition.
  const Move shuffle[] = {quiet(G1, F3), quiet(G8, F6), quiet(F3, G1), quiet(F6, G8)};
  for (std::size_t i = 0; i < std::size(shuffle); ++i) {
    EXPECT_FALSE(end_of(b, keys).has_value()) << "before move " << i;
    play_unchecked(b, shuffle[i]);
    keys.push_back(b.hash_key);
  }
  const auto end = end_of(b, keys);
  ASSERT_TRUE(end.has_value()) << "the start position is back";
  EXPECT_EQ(end->result, 0.5f);
  EXPECT_EQ(end->value, 0);
}

// The game's own step: an ended game stores its result and value in the last
// node; a game grown too long is abandoned before any search could overflow
// the key history. Neither path searches.
TEST(DatagenGameEnd, GameStepFinishesOrAbandons) {
  GameSearcher searcher(GameSettings{});

  // Black is already mated, so next() writes the outcome into the existing node and adds none.
  Game mated{{Node::from_position(Board::from("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1"))}, {}};
  EXPECT_EQ(mated.next(searcher), GameStep::Finished);
  ASSERT_EQ(mated.positions.size(), 1u);
  EXPECT_EQ(mated.positions[0].result, 1.0f);
  EXPECT_EQ(mated.positions[0].value, -MATE);

  Board long_game = Board::from(START_FEN);
  // Setting ply directly reaches the limit without playing the moves. The step has to throw and
  // leave the game at one node.
  long_game.ply = MAX_GAME_PLY;
  Game too_long{{Node::from_position(long_game)}, {}};
  EXPECT_THROW(too_long.next(searcher), std::runtime_error);
  EXPECT_EQ(too_long.positions.size(), 1u);
}

// Adjudication needs the searches to agree for whole runs of plies: one
// ply out of the band starts the count again, a win needs the same side
// throughout, and draws only count late in the game.
TEST(DatagenGameEnd, AdjudicationNeedsAgreeingRuns) {
  const std::int32_t W = ADJUDICATE_WIN_SCORE, D = ADJUDICATE_DRAW_SCORE;
  const std::uint64_t late = ADJUDICATE_DRAW_MIN_PLY;
  struct Case {
    const char* name;
    std::vector<std::int32_t> scores;
    // Score i belongs to ply first_ply + i. The early draw row starts at late -
    // ADJUDICATE_DRAW_PLIES, so its run is long enough but ends at late - 1, one ply before draws
    // count.
    std::uint64_t first_ply;
    std::optional<float> verdict;  // after the last score
  };
  const auto run = [](std::int32_t score, int n) { return std::vector<std::int32_t>(std::size_t(n), score); };
  const auto join = [](std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // W and D lie just inside their bands, W - 1 and D + 1 just outside. Two rows begin with three
  // winning scores, which needs ADJUDICATE_WIN_PLIES to be above 3. With a smaller value the
  // verdict would come early and the check in the loop would stop the test.
  const Case cases[] = {
      {"White wins", run(W, ADJUDICATE_WIN_PLIES), 20, 1.0f},
      {"Black wins", run(-W - 500, ADJUDICATE_WIN_PLIES), 20, 0.0f},
      {"one ply short", run(W, ADJUDICATE_WIN_PLIES - 1), 20, std::nullopt},
      {"a ply below the margin restarts", join(join(run(W, 3), {W - 1}), run(W, ADJUDICATE_WIN_PLIES - 1)), 20,
       std::nullopt},
      {"sides swap", join(run(W, 3), run(-W, ADJUDICATE_WIN_PLIES - 1)), 20, std::nullopt},
      {"level late", run(D, ADJUDICATE_DRAW_PLIES), late, 0.5f},
      {"level early", run(0, ADJUDICATE_DRAW_PLIES), late - ADJUDICATE_DRAW_PLIES, std::nullopt},
      {"not quite level", join(run(0, ADJUDICATE_DRAW_PLIES - 1), {D + 1}), late, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adjudicator a;
    std::optional<float> verdict;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      verdict = a.update(c.scores[i], c.first_ply + i);
      // No verdict may appear before the last score. An early one would make the final comparison
      // meaningless, hence ASSERT.
      if (i + 1 < c.scores.size()) {
        ASSERT_FALSE(verdict.has_value()) << "early verdict at " << i;
      }
    }
    EXPECT_EQ(verdict, c.verdict);
  }
}

// ---- Backtracking -----------------------------------------------------------------

TEST(DatagenBacktrack, RevisitDecision) {
  struct Case {
    const char* name;
    // v_a is the value before the played move, v_b the value it led to and v_c the value after the
    // reply, all from the mover's side. In the pass over a game they come from node i, node i + 1
    // with its sign turned, and node i + 2.
    std::int32_t v_a, v_b, v_c;
    bool revisit;
  };
  // A revisit needs a loss, v_b below v_a, that the reply left in place or made worse, v_c not
  // above v_b. With 50, 30, 30 the node is revisited. With 50, 30, 40 the opponent has already
  // given part of it back, and it is not.
  const Case cases[] = {
      {"played move lost nothing", 50, 50, -100, false},
      {"played move gained", 50, 60, -100, false},
      {"loss won back exactly", 50, 30, 50, false},
      {"loss won back and more", 50, 30, 70, false},
      {"reply kept the loss exactly", 50, 30, 30, true},
      {"reply deepened the loss", 50, 30, -MATE, true},
      {"reply gave back part of the loss", 50, 30, 40, false},
      {"part given back near a mate", MATE, -MATE, MATE - 1, false},
      {"part given back, expected scores equal", 0, -MATE, -MATE + 1, false},
  };
  Rng rng(12345);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The decision takes the random generator, so 20 draws from one stream check that chance has
    // no say in these rows.
    for (int draw = 0; draw < 20; ++draw)
      ASSERT_EQ(should_revisit(c.v_a, c.v_b, c.v_c, rng), c.revisit);
  }
}

// A constructed game of 26 positions, scanned from ply 23 down to 0, with
// the searches replaced: it shows which nodes are revisited, that revised
// values feed the earlier decisions, and what a revisited node keeps.
TEST(DatagenBacktrack, PassOverConstructedGame) {
  const Board start = Board::from(START_FEN);
  // Black's king on a8 has a7 as its sole legal move, since the rook covers the b-file. Node 18
  // uses this board to show that a node with no alternative is passed over even though its values,
  // 200, -10 and -10, call for a revisit.
  const Board single = Board::from("k7/8/8/8/8/8/1R6/7K b - - 0 1");
  ASSERT_EQ(legal_count(single), 1u);
  const Move played = quiet(E2, E4);

  // Below the two revised nodes, in scan order and as v_a, v_b, v_c: node 21 (100, 10, 30) got
  // part back and stays, node 20 (-10, -100, -10) got all of it back, and node 19 (10, 10) lost
  // nothing. Node 16 (300, 200, 200) still has its loss and is revisited, while node 15 (0, -300,
  // -200) got part back.
  const std::int32_t values[26] = {0,   0,    0,   0,  0,   0,   0, 0,  0,   0,    0, 0, 0, 0, 0, 0,  // level play
                                   300, -200, 200, 10, -10, 100, 0, 50, -30, -MATE};
  std::vector<Node> game;
  for (int i = 0; i < 26; ++i) {
    Node n = Node::from_position(i == 18 ? single : start);
    n.value = values[i];
    n.choice = i == 18 ? quiet(A8, A7) : played;
    game.push_back(n);
  }
  game.back().choice.reset();
  game.back().result = 1.0f;

  std::vector<std::size_t> revisited;
  // Consumed in scan order, one entry for each second choice that exists, so node 23 takes the
  // first. Each s is for the side to move after that choice, which is why it enters the result
  // with its sign turned.
  std::vector<std::int32_t> scripted = {0, 10};  // s of the nodes 23 and 22
  std::size_t value_calls = 0;
  const BacktrackSearches fakes{
      [&](Node& n) {
        // The index comes from the address. This works because the pass hands over the element
        // inside game itself and the vector does not grow meanwhile.
        const std::size_t index = std::size_t(&n - game.data());
        revisited.push_back(index);
        EXPECT_EQ(n.choice, played) << "the move to exclude is the one played";
        n.choice = index == 16 ? NULL_MOVE : quiet(D2, D4);
      },
      [&](const Node& n) {
        // The start board has ply 0 and the second choice makes it 1, so ply and the pawn on d4
        // show that the choice was played before the search.
        EXPECT_EQ(n.position.ply, 1u) << "searched after the second choice";
        EXPECT_EQ(n.position.get_piece_at(D4), WP);
        // at() throws on a third call, so an unexpected search fails the test instead of reading
        // past the script.
        return scripted.at(value_calls++);
      },
  };
  Rng rng(7);
  backtrack_positions(game, fakes, rng);

  EXPECT_EQ(revisited, (std::vector<std::size_t>{23, 22, 16}));
  EXPECT_EQ(value_calls, 2u) << "no value search after an empty second choice";
  std::int32_t expected[26];
  std::copy(std::begin(values), std::end(values), expected);
  expected[23] = 30;   // max(v_b 30, -s 0): the played line was better
  // With node 23 still at 50, v_b here would be -50 and the reply's -30 would have won part back.
  // The revised 30 makes v_b -30, equal to v_c, so the loss now stands.
  expected[22] = -10;  // revisited only because node 23 was revised; max(-30, -10)
  for (int i = 0; i < 26; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(game[i].value, expected[i]);
    // The second choice replaces the move even where the played line supplies the value, as at
    // node 23. Node 16 stores the empty choice and keeps its 300.
    if (i == 23 || i == 22) {
      EXPECT_EQ(game[i].choice, quiet(D2, D4));
    } else if (i == 16) {
      EXPECT_EQ(game[i].choice, NULL_MOVE);
    } else if (i == 18) {
      EXPECT_EQ(game[i].choice, quiet(A8, A7));
    } else if (i < 25) {
      EXPECT_EQ(game[i].choice, played);
    }
    // The result set on the last node must have been copied back over the whole game, to revisited
    // nodes and others alike.
    EXPECT_EQ(game[i].result, 1.0f);
  }
}

// Two positions: no node has a reply and a position after it, so nothing
// is searched; the result still reaches the first.
TEST(DatagenBacktrack, ShortGameOnlyTakesTheResult) {
  std::vector<Node> game(2, Node::from_position(Board::from(START_FEN)));
  // 300 for each side in turn means the first move fell from 300 to -300. The loss alone must not
  // start a search, as there is no third value to compare.
  game[0].value = 300;
  game[1].value = 300;
  game.back().result = 0.5f;
  const BacktrackSearches fail{[](Node&) { FAIL(); },
                               [](const Node&) -> std::int32_t {
                                 // FAIL() returns without a value, which a lambda returning
                                 // std::int32_t cannot do, so ADD_FAILURE is followed by a plain
                                 // return.
                                 ADD_FAILURE();
                                 return 0;
                               }};
  Rng rng(1);
  backtrack_positions(game, fail, rng);
  EXPECT_EQ(game[0].result, 0.5f);
}

// ---- Driver -------------------------------------------------------------------------

TEST(DatagenDriver, WorkerCount) {
  struct Workers {
    unsigned processors, workers;
  };
  // One processor is left free, with at least 1 and at most 64 workers: 3 gives 2, 0 still gives
  // 1, and 100 gives 64.
  for (Workers w : {Workers{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {65, 64}, {100, 64}}) {
    SCOPED_TRACE(w.processors);
    EXPECT_EQ(worker_threads(w.processors), w.workers);
  }
}

// Games go to whichever worker is free; the records come back in game order
// all the same, and failing games are reported and skipped.
TEST(DatagenDriver, RecordsComeInGameOrderAndFailingGamesAreSkipped) {
  const GameFn game = [](GameSearcher&, std::uint64_t index) -> GameRecord {
    // Early games take longest, so a second worker finishes later ones first.
    std::this_thread::sleep_for(std::chrono::milliseconds(index < 13 ? 20 : 1));
    if (index == 12)
      throw std::runtime_error("failing to find moves too often...");
    // An int is thrown to show that exceptions outside std::exception are caught too. One that
    // escaped a thread's function would end the process.
    if (index == 15)
      throw 42;
    return opening_game(std::int32_t(index), 0.5f);
  };
  for (std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<GameRecord> batch = play_parallel_games(10, 8, threads, GameSettings{}, game);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    std::vector<std::int32_t> order;
    for (const GameRecord& g : batch)
      for (const PlayedPly& p : g.plies)
        order.push_back(p.score);
    // Games 12 and 15 are simply absent, and the others appear twice because opening_game has two
    // plies.
    EXPECT_EQ(order, (std::vector<std::int32_t>{10, 10, 11, 11, 13, 13, 14, 14, 16, 16, 17, 17}));
    // The notice goes to standard output, once for each failing game, while the exception's own
    // text goes to standard error. The thrown int has no text to show.
    std::size_t reports = 0;
    for (auto p = out.find("ERROR: a game panicked (skipped)\n"); p != std::string::npos;
         p = out.find("ERROR: a game panicked (skipped)\n", p + 1))
      ++reports;
    EXPECT_EQ(reports, 2u) << out;
    EXPECT_NE(err.find("failing to find moves too often...\n"), std::string::npos) << err;
  }
}

// A fake clock that advances by `per_batch` whenever a batch is played; each
// batch gives one record per game, scored by the game's index.
struct FakeRun {
  std::chrono::steady_clock::time_point now{};
  std::chrono::seconds per_batch;
  int batches = 0;
  int pauses = 0;
  // The hooks capture this, so the FakeRun has to stay in place and outlive every use of them.
  // Time passes only inside the play hook, which makes the number of batches plain arithmetic.
  CheckpointHooks hooks() {
    return {[this] { return now; },
            [this](std::uint64_t first, std::size_t count) {
              now += per_batch;
              ++batches;
              std::vector<GameRecord> games;
              for (std::size_t i = 0; i < count; ++i) {
                games.push_back(opening_game(std::int32_t(first + i), 1.0f));
                // One ply per game makes one line per game, so line counts and game counts agree
                // in the tests that use this.
                games.back().plies.resize(1);
              }
              return games;
            },
            [this](std::chrono::milliseconds d) {
              EXPECT_EQ(d, 10ms);
              ++pauses;
            }};
  }
};

std::string fake_lines(std::uint64_t first, std::uint64_t count) {
  // The score is the game's index with no change of sign, since the recorded position has White to
  // move.
  std::string lines;
  for (std::uint64_t i = first; i < first + count; ++i)
    lines += std::string(START_FEN) + " | " + std::to_string(i) + " | 1.0\n";
  return lines;
}

TEST(DatagenDriver, CheckpointPlaysBatchesUntilItsTimeIsUp) {
  struct Case {
    std::chrono::seconds duration, per_batch;
    int batches;
  };
  // A batch starts while the time used is below the limit. With batches of 599 s the second starts
  // at 599 < 600 and runs to 1198, and with 700 s the first one already ends the checkpoint. 1500
  // s is cut to 600 first, which gives six batches of 100 s.
  const Case cases[] = {
      {600s, 100s, 6}, {300s, 100s, 3}, {1500s, 100s, 6},  // one checkpoint is at most 600 s
      {600s, 599s, 2},                                     // the batch in progress at the end still counts
      {600s, 700s, 1},                                     // at least one batch
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration.count());
    // Both numbers go into the name because several rows share 600 s and the file is appended to,
    // so a shared name would mix their lines.
    const fs::path path =
        dir.path / ("data-" + std::to_string(c.duration.count()) + "-" + std::to_string(c.per_batch.count()) + ".txt");
    FakeRun fake{.per_batch = c.per_batch};
    // Numbering starts at game 5 to show that next_game carries on from the given position.
    // UINT64_MAX leaves the game count without effect.
    RunPosition run{5, UINT64_MAX};
    testing::internal::CaptureStderr();
    const CheckpointResult r = next_checkpoint(path, c.duration, 2, run, fake.hooks());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.lines, 2 * c.batches);
    EXPECT_EQ(fake.batches, c.batches);
    EXPECT_EQ(fake.pauses, c.batches);
    EXPECT_EQ(run.next_game, 5u + 2u * std::uint64_t(c.batches));
    EXPECT_EQ(read_file(path), fake_lines(5, 2 * std::uint64_t(c.batches)));
  }
}

TEST(DatagenDriver, RunIsSplitIntoCheckpointsWithSummaries) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  FakeRun fake{.per_batch = 100s};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // One game and 100 s per batch tie the figures together: the first 600 s give 6 entries and
  // leave 900 s, the next 600 s leave 300 s, and the last 3 batches use them up.
  const std::string error = gen_data(path, 1500s, 1, RunPosition{}, fake.hooks());
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.batches, 6 + 6 + 3) << "checkpoints of 600, 600 and 300 s";
  EXPECT_EQ(out,
            "Checkpoint Entries: 6\nAdded so far: 6\nGames so far: 6\nTime remaining: 900s\n\n"
            "Checkpoint Entries: 6\nAdded so far: 12\nGames so far: 12\nTime remaining: 300s\n\n"
            "Checkpoint Entries: 3\nAdded so far: 15\nGames so far: 15\nTime remaining: 0ns\n\n"
            "Done generating data. 15 entries added in total.\n");
  EXPECT_EQ(read_file(path), fake_lines(0, 15));
}

// A game count ends the run however much time is left; the last batch is
// cut to the games that remain.
TEST(DatagenDriver, GameCountEndsTheRun) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  FakeRun fake{.per_batch = 1s};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // 100 h would allow far more batches of 1 s, so the end must come from the count of 7.
  const std::string error = gen_data(path, 100h, 3, RunPosition{0, 7}, fake.hooks());
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.batches, 3) << "3 + 3 + 1 games";
  EXPECT_EQ(read_file(path), fake_lines(0, 7));
  EXPECT_NE(out.find("Done generating data. 7 entries added in total."), std::string::npos) << out;
}

// With a game count the bar counts games, not seconds, and shows the rates;
// without one it stays the checkpoint's seconds and shows no message.
TEST(DatagenDriver, ProgressCountsGamesWhenTheRunHasACount) {
  TempDir dir;
  struct Case {
    RunPosition run;
    std::vector<std::string> lines;  // the bar's text after the clock
  };
  // A started bar shows one mark more than its whole fortieths, up to 40: 3 of 7 gives 17.1 and so
  // 18 marks, and 4 of 5 gives 32 and so 33. At 0 there is none.
  const auto bar = [](std::size_t hashes) { return std::string(hashes, '#') + std::string(40 - hashes, '-'); };
  // After one batch, 3 games in 2 s are 1.50 per second, and with one record per game the record
  // rate of 1.5 shows as 2. At the end 7 games in 6 s are 1.17, and the record rate shows as 1.
  const std::string rates = "       1.50 games/s, 2 records/s", last = "       1.17 games/s, 1 records/s";
  // Batches of 3 games, 2 s each, in a checkpoint of 5 s.
  const Case cases[] = {
      {{0, 7},
       {bar(0) + "       0/7       ", bar(18) + "       3/7" + rates, bar(35) + "       6/7" + rates,
        bar(40) + "       7/7" + last, bar(40) + "       7/7" + last}},
      {{0, UINT64_MAX},
       {bar(0) + "       0/5       ", bar(17) + "       2/5       ", bar(33) + "       4/5       ",
        bar(40) + "       6/5       ", bar(40) + "       6/5       "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.games_left);
    FakeRun fake{.per_batch = 2s};
    RunPosition run = c.run;
    testing::internal::CaptureStderr();
    const CheckpointResult r = next_checkpoint(dir.path / "data.txt", 5s, 3, run, fake.hooks());
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].substr(lines[i].find(']') + 2), c.lines[i]) << "line " << i;
  }
}

TEST(DatagenDriver, ZeroDurationOnlyReportsAndNeverOpensTheFile) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  FakeRun fake{.per_batch = 1s};
  testing::internal::CaptureStdout();
  const std::string error = gen_data(path, 0s, 1, RunPosition{}, fake.hooks());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Done generating data. 0 entries added in total.\n");
  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.batches, 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST(DatagenDriver, FileIsCreatedOrAppendedToNeverTruncated) {
  TempDir dir;
  const fs::path fresh = dir.path / "fresh.txt";
  const fs::path old = dir.path / "old.txt";
  const std::string old_line = "8/8/8/8/8/8/8/K6k w - - 0 1 | 0 | 0.5\n";
  std::ofstream(old) << old_line;

  // umask belongs to the whole process and shapes the permissions of new files, so it is pinned
  // for the expected 0644 and put back afterwards for the other tests.
  const mode_t saved = ::umask(022);
  testing::internal::CaptureStderr();
  // A batch of 400 s leaves time for a second one to start within 600 s, so each file gets games 1
  // and 2.
  FakeRun a{.per_batch = 400s}, b{.per_batch = 400s};
  RunPosition run_a{1, UINT64_MAX}, run_b{1, UINT64_MAX};
  const CheckpointResult created = next_checkpoint(fresh, 600s, 1, run_a, a.hooks());
  const CheckpointResult appended = next_checkpoint(old, 600s, 1, run_b, b.hooks());
  testing::internal::GetCapturedStderr();
  ::umask(saved);

  EXPECT_EQ(created.error, "");
  EXPECT_EQ(appended.error, "");
  const std::string two = std::string(START_FEN) + " | 1 | 1.0\n" + std::string(START_FEN) + " | 2 | 1.0\n";
  EXPECT_EQ(read_file(fresh), two);
  EXPECT_EQ(read_file(old), old_line + two);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
}

TEST(DatagenDriver, OpenAndWriteErrorsEndTheRun) {
  TempDir dir;
  struct Case {
    fs::path path;
    const char* error_start;
  };
  // The missing directory makes the open fail. /dev/full opens normally but refuses writes for
  // lack of space, so there the failure comes from the write.
  const Case cases[] = {
      {dir.path / "missing-dir" / DATA_FILE_NAME, "cannot open "},
      {"/dev/full", "cannot write to /dev/full: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    FakeRun fake{.per_batch = 100s};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string error = gen_data(c.path, 1500s, 1, RunPosition{}, fake.hooks());
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(out, "") << "no summary after a failed checkpoint";
    EXPECT_LE(fake.batches, 1);
  }
}

TEST(DatagenDriver, WriteWholeRetriesShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Larger than a pipe's buffer, so the writer sees short writes while the
  // reader drains.
  const std::string data(1 << 20, 'x');
  std::string received;
  // The reader runs until read returns 0, which happens only once the write end is closed. That
  // close has to come before join, or both threads would wait for good. received is compared after
  // join because the reader fills it.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      received.append(buf, std::size_t(n));
  });
  EXPECT_EQ(write_whole(fds[1], data), "");
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, data);
}

// ---- Progress bar ---------------------------------------------------------------------

TEST(DatagenProgress, RendersTheLine) {
  struct Case {
    std::chrono::seconds elapsed;
    std::uint64_t pos, len;
    std::string line;
  };
  // The bar is 40 wide, and the count is right-aligned in 7 places after a space, so the 8 digits
  // of 12345678 widen the line instead of being cut. 150 of 600 is 10 whole fortieths plus the one
  // in progress, 11 marks, while 601 of 600 stays at 40. 3725 s is 1 h, 2 min and 5 s, and hours
  // grow to three digits when needed.
  const Case cases[] = {
      {0s, 0, 600, "[00:00:00] " + std::string(40, '-') + "       0/600     "},
      {3725s, 150, 600, "[01:02:05] " + std::string(11, '#') + std::string(29, '-') + "     150/600     "},
      {601s, 601, 600, "[00:10:01] " + std::string(40, '#') + "     601/600     "},
      {360000s, 12345678, 600, "[100:00:00] " + std::string(40, '#') + " 12345678/600     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(render_progress(c.elapsed, c.pos, c.len, "", false), c.line);
  }
  EXPECT_EQ(render_progress(1s, 300, 600, "", true), "[00:00:01] \x1b[36m" + std::string(21, '#') + "\x1b[0m\x1b[34m" +
                                                         std::string(19, '-') + "\x1b[0m     300/600     ");
}

// ---- Real games ---------------------------------------------------------------------------

// Small budgets keep the real games of the tests quick.
GameSettings small_settings() {
  GameSettings s;
  s.soft_nodes = 300;
  s.hard_nodes = 3000;
  return s;
}

TEST(DatagenGame, OneGameGivesConsistentRecords) {
  GameSearcher searcher(small_settings());
  const std::vector<TrainingRecord> records = text_records(play_one_game(searcher, 20261215));
  ASSERT_FALSE(records.empty());
  for (const TrainingRecord& r : records) {
    SCOPED_TRACE(r.fen);
    std::string line = format_record(r);
    // parses_as_record expects the line without its newline, as std::getline delivers it.
    line.pop_back();
    EXPECT_TRUE(parses_as_record(line));
    EXPECT_LE(std::abs(r.score), RECORD_SCORE_BOUND);
    EXPECT_EQ(r.result, records.front().result) << "one game, one result";
    EXPECT_GE(Board::from(r.fen).game_ply(), DEFAULT_RANDOM_PLIES) << "after the random opening";
  }
}

// Labels must not depend on how busy the machine is or on how the work is
// split: two runs with one seed, one worker and a clock that jumps by more
// than most of a checkpoint at every reading, the other with three workers, other
// batches and the real clock, write the same file. Backtracking is on, so its
// random draws are covered too.
TEST(DatagenGame, SameSeedGivesTheSameRecordsWhateverTheWorkersAndClock) {
  GameSettings settings = small_settings();
  settings.backtrack = true;
  const std::uint64_t seed = 99;
  // The inner lambda outlives this call, so threads is captured by value, while settings and seed,
  // declared outside, stay by reference. game_seed gives each game a seed from its index, so it
  // does not matter which worker plays it.
  const auto play_with = [&](std::size_t threads) {
    return [&, threads](std::uint64_t first, std::size_t count) {
      return play_parallel_games(first, count, threads, settings, [&](GameSearcher& s, std::uint64_t index) {
        return play_one_game(s, game_seed(seed, index));
      });
    };
  };
  TempDir dir;
  const fs::path one = dir.path / "one.txt", three = dir.path / "three.txt";
  std::chrono::steady_clock::time_point fake_now{};
  // Each reading moves the clock on by 500 s, so time limits are met at quite different points
  // than with the real clock. The count of 5 games, not the 24 h, has to end both runs.
  const CheckpointHooks jumping{[&] { return fake_now += 500s; }, play_with(1), [](std::chrono::milliseconds) {}};
  const CheckpointHooks real{[] { return std::chrono::steady_clock::now(); }, play_with(3),
                             [](std::chrono::milliseconds) {}};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string error_one = gen_data(one, 24h, 2, RunPosition{0, 5}, jumping);
  const std::string error_three = gen_data(three, 24h, 5, RunPosition{0, 5}, real);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_one, "");
  EXPECT_EQ(error_three, "");
  const std::string records = read_file(one);
  // Two empty files would also be equal, so the first is shown to have real content before they
  // are compared.
  EXPECT_GT(std::count(records.begin(), records.end(), '\n'), 50);
  EXPECT_EQ(read_file(three), records);
}

// The opening is a few random plies from the start (or a book line), the
// same for the same seed, different for others.
TEST(DatagenGame, RandomOpeningsFollowTheSeed) {
  GameSettings settings;
  std::vector<std::string> openings;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    Rng a(seed), b(seed);
    const std::optional<Board> first = random_opening(settings, a);
    const std::optional<Board> again = random_opening(settings, b);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->fen(), again->fen());
    EXPECT_GE(first->game_ply(), DEFAULT_RANDOM_PLIES);
    EXPECT_LE(first->game_ply(), DEFAULT_RANDOM_PLIES + 1);
    openings.push_back(first->fen());
  }
  // std::unique only finds equal neighbours, so the texts are sorted first. It returns end() when
  // there were no duplicates.
  std::sort(openings.begin(), openings.end());
  EXPECT_EQ(std::unique(openings.begin(), openings.end()), openings.end()) << "eight seeds, eight openings";

  settings.book = {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"};
  settings.random_plies = 0;
  Rng rng(3);
  const std::optional<Board> from_book = random_opening(settings, rng);
  ASSERT_TRUE(from_book);
  // No capture is possible within one ply of this position, so the pawn and the two kings are
  // still three pieces.
  EXPECT_EQ(count(from_book->all()), 3u) << "the book's position, a ply or none on";
}

// The backtracking pass asks for the best move other than the one played.
// Taking the loose queen is the only good move here, so a search that
// ignored the exclusion would hand it straight back.
TEST(DatagenSearches, SecondChoiceLeavesOutThePlayedMove) {
  GameSearcher searcher(small_settings());
  Board board = Board::from("4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1");
  const Move played = legal_move(board, "d2d5");
  EXPECT_EQ(searcher.search(board).m, played);
  const Move second = searcher.search(board, played).m;
  EXPECT_NE(second, played);
  EXPECT_FALSE(second.is_null());
  EXPECT_TRUE(is_legal(board, second));
  // The same searcher is asked again, so nothing of the exclusion may carry over into later
  // searches.
  EXPECT_EQ(searcher.search(board).m, played) << "the exclusion ends with its search";

  // With one legal move there is no second choice.
  Board forced = Board::from("7k/8/8/8/8/8/6q1/7K w - - 0 1");
  // The king on h1 is in check and taking on g2 is its sole way out, so leaving that out leaves
  // nothing and the result is a null move. The NULL_MOVE rows of the filter table cover such a
  // node.
  EXPECT_TRUE(searcher.search(forced, legal_move(forced, "h1g2")).m.is_null());
}

// Node budgets alone end the searches: the soft one ends on a whole depth,
// the hard one wherever the search is.
TEST(DatagenSearches, NodeBudgetsBoundTheSearch) {
  GameSettings settings;
  settings.soft_nodes = 2000;
  // Far above the soft budget, so the soft one must be what ends the first search. It lets the
  // running depth finish, so the node count is at least 2000 and may go past it.
  settings.hard_nodes = 1'000'000;
  GameSearcher soft(settings);
  const Board board = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  const SearchResult a = soft.search(board);
  EXPECT_GE(a.nodes, 2000u);
  EXPECT_GE(a.depth, 3);
  settings.hard_nodes = 2000;
  GameSearcher hard(settings);
  const SearchResult b = hard.search(board);
  // The hard budget is noticed at intervals, so the count may exceed 2000 by up to POLL_INTERVAL.
  EXPECT_LE(b.nodes, 2000u + POLL_INTERVAL);
  EXPECT_FALSE(b.m.is_null());
}

TEST(DatagenSearches, ThreeFailedAttemptsEndTheGame) {
  Rng rng(7);
  int attempts = 0;
  const auto failing = [&](Rng&) -> std::optional<Game> {
    ++attempts;
    return std::nullopt;
  };
  try {
    play_attempts(rng, failing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failing to find moves too often...");
  }
  EXPECT_EQ(attempts, ATTEMPTS_PER_GAME);
}

// ---- The process ------------------------------------------------------------------

// `tarvo datagen` in the background, with extra environment variables; its
// output goes to /dev/null, or standard error to `err_path`.
pid_t spawn_datagen(const std::vector<std::string>& extra_env, const std::string& err_path = "/dev/null",
                    std::vector<std::string> args = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  // Pointers are taken only after the last string is in env_text, because a growing vector moves
  // its strings and could leave earlier pointers dangling. posix_spawn needs both this list and
  // argv to end in a null pointer.
  std::vector<char*> env;
  for (std::string& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string binary = TARVO_BINARY, mode = "datagen";
  std::vector<char*> argv{binary.data(), mode.data()};
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports failure through its return value and not through errno. On success the
  // caller has to wait for the child.
  const int spawned = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

TEST(DatagenProcess, BatchSizeVariableIsReadStrictly) {
  struct Case {
    const char* text;
    std::optional<std::size_t> games;
  };
  // Leading zeros are read as decimal, so 064 is 64 and not octal 52. Signs, spaces, trailing
  // letters and hex or exponent forms are refused as a whole instead of being read up to the first
  // bad character.
  const Case cases[] = {
      {nullptr, GAMES_PER_BATCH},
      {"", GAMES_PER_BATCH},
      {"1", 1},
      {"7", 7},
      {"064", 64},
      {"64", 64},
      {"65", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"-1", std::nullopt},
      {"+3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e1", std::nullopt},
      {"18446744073709551617", std::nullopt},  // 2^64 + 1: wraps to 1 if read carelessly
      {"99999999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(parse_batch_games(c.text), c.games);
  }

  // A run given a bad value stops before it opens the file.
  TempDir dir;
  const fs::path err = dir.path / "err.txt";
  const pid_t pid = spawn_datagen(
      {std::string(DATA_DIR_VARIABLE) + "=" + dir.path.string(), std::string(BATCH_GAMES_VARIABLE) + "=0"},
      err.string());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit, so that is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(err), "Error: TARVO_DATAGEN_BATCH_GAMES must be a whole number from 1 to 64\n");
  EXPECT_FALSE(fs::exists(dir.path / DATA_FILE_NAME));
}

// Options are read whole before anything happens: a bad one stops the run
// with a message, before any file is touched.
TEST(DatagenProcess, OptionsAreCheckedBeforeAnyFileIsTouched) {
  TempDir dir;
  const std::string d = dir.path.string();
  // Answers that no variable is set, so the environment of the test run cannot change a row.
  const auto no_env = [](const char*) -> const char* { return nullptr; };
  struct Case {
    std::vector<std::string_view> words;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {{}, ""},
      {{"nodes", "8000", "threads", "2", "hours", "0.5", "seed", "17", "backtrack", "on"}, ""},
      {{"bench", "seconds", "5", "nodes", "3000"}, ""},
      {{"nodes", "200000"}, ""},  // the hard budget follows a larger soft one
      {{"bogus", "1"}, "datagen: unknown option 'bogus'"},
      {{"nodes"}, "datagen: option 'nodes' needs a value"},
      {{"nodes", "0"}, "datagen: nodes must be a whole number from 1 to 100000000, not '0'"},
      {{"nodes", "5k"}, "datagen: nodes must be"},
      {{"threads", "65"}, "datagen: threads must be"},
      {{"hours", "-1"}, "datagen: hours must be"},
      {{"hours", "nan"}, "datagen: hours must be"},
      {{"backtrack", "yes"}, "datagen: backtrack must be on or off"},
      {{"seconds", "5"}, "datagen: unknown option 'seconds'"},
      {{"nodes", "6000", "hard-nodes", "5000"}, "datagen: hard-nodes (5000) must be at least nodes (6000)"},
      {{"dir", "/nonexistent/tarvo"}, "datagen: directory '/nonexistent/tarvo' does not exist"},
      {{"dir", "/dev/null"}, "datagen: '/dev/null' is not a directory"},
      {{"threads", "2", "threads", "3"}, "datagen: option 'threads' is given twice ('2', then '3')"},
      {{"nodes", "100", "hours", "1", "nodes", "100"}, "datagen: option 'nodes' is given twice"},
      {{"book", "/nonexistent/book.epd"}, "datagen: genfens: cannot read book"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> words = c.words;
    // Every run writes to the test's own directory unless the case names one;
    // "bench" must stay the first word.
    if (std::find(words.begin(), words.end(), "dir") == words.end()) {
      // The bool adds 1 when bench comes first, so dir lands behind it and otherwise at the front.
      // The inserted view points into d, which outlives the loop.
      const auto at = words.begin() + (!words.empty() && words[0] == "bench");
      words.insert(at, {"dir", d});
    }
    const ParsedOptions parsed = parse_datagen_options(words, no_env);
    SCOPED_TRACE(c.error);
    // An empty expected error would be a prefix of any text, so accepted rows need their own exact
    // test.
    if (*c.error == '\0')
      EXPECT_EQ(parsed.error, "");
    else
      EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
  }
  // With the soft budget alone set to 200000, the hard one is raised to the same figure. Given
  // explicitly below the soft one, as in the row with 6000 and 5000, it is refused.
  const std::string_view big[] = {"nodes", "200000"};
  EXPECT_EQ(parse_datagen_options(big, no_env).options.game.hard_nodes, 200000u);

  // Through the binary: exit status 1, the message, no file.
  const fs::path err = dir.path / "err.txt";
  const pid_t pid = spawn_datagen({std::string(DATA_DIR_VARIABLE) + "=" + d}, err.string(), {"nodes", "0"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(err), "Error: datagen: nodes must be a whole number from 1 to 100000000, not '0'\n");
  EXPECT_FALSE(fs::exists(dir.path / DATA_FILE_NAME));
}

// Waits until the file at `path` is written to (or `bound` passes); true when it was.
bool wait_for_write(int inotify_fd, const fs::path& path, std::uintmax_t old_size,
                    std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The size is tested before waiting, so a write that came before the first poll is not missed.
    // An event only wakes the loop, and growth of the file decides.
    std::error_code ec;
    if (fs::file_size(path, ec) > old_size && !ec)
      return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{inotify_fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) > 0) {
      // Events are read and dropped to empty the queue, or poll would return at once each time
      // round. The descriptor is opened non-blocking, so read cannot hang, and the buffer needs
      // the alignment of inotify_event.
      alignas(inotify_event) char events[4096];
      [[maybe_unused]] const ssize_t n = ::read(inotify_fd, events, sizeof events);
    }
  }
}

// Runs killed with SIGKILL the moment their first batch starts reaching the
// file, so that the kill lands among the batch's writes, leave a file of
// whole records each time; what was there before is never touched. Each
// restart appends to what the killed runs left.
TEST(DatagenProcess, KilledRunsLeaveOnlyWholeRecords) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  std::string content = "8/8/8/8/8/8/8/K6k w - - 0 1 | 0 | 0.5\n";
  std::ofstream(path) << content;

  // A game takes seconds; far more than this means the run is broken.
  constexpr auto WRITE_BOUND = std::chrono::seconds(240);
  constexpr int KILLS = 4;
  std::vector<std::size_t> appended;
  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    // The watch is set before the run starts, so its first write cannot slip by. The file must
    // exist for that, which the line written above takes care of.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
    const pid_t pid = spawn_datagen(
        {std::string(DATA_DIR_VARIABLE) + "=" + dir.path.string(), std::string(BATCH_GAMES_VARIABLE) + "=1"});
    ASSERT_GT(pid, 0) << "cannot start " << TARVO_BINARY;
    // The outcome is kept in a variable so that the child is killed and reaped before the
    // assertion on it can leave the test.
    const bool written = wait_for_write(watch, path, content.size(), WRITE_BOUND);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(watch);
    ASSERT_TRUE(written) << "no record within " << WRITE_BOUND.count() << " s";
    // A run that ended by itself would prove nothing about a kill among the writes, so death by
    // SIGKILL is required.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before the kill: " << status;

    const std::string now = read_file(path);
    // The old content must be a prefix of the new, which rules out truncation and overwriting.
    // Since content is replaced by the whole file after each round, the lines of earlier killed
    // runs are covered too.
    ASSERT_EQ(now.rfind(content, 0), 0u) << "what was there before is kept";
    ASSERT_GT(now.size(), content.size());
    ASSERT_EQ(now.back(), '\n') << "the file ends with a whole line";
    std::istringstream lines(now);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      ASSERT_TRUE(parses_as_record(line)) << "line " << count + 1;
    appended.push_back(std::size_t(std::count(now.begin() + std::ptrdiff_t(content.size()), now.end(), '\n')));
    content = now;
  }
  std::cout << "[ figures  ] lines each killed run left:";
  for (std::size_t n : appended)
    std::cout << ' ' << n;
  std::cout << "\n";
}

}  // namespace
