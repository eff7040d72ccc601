#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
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

#include "board.hpp"
#include "datagen.hpp"
#include "output.hpp"
#include "text.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "progress.hpp"
#include "bench.hpp"
#include "pool.hpp"
#include "thread.hpp"
#include "transposition.hpp"
#include "test_util.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Move quiet(Square from, Square to) { return Move::from_flags(from, to, FLAG_NORMAL); }

std::size_t legal_count(const Board& b) {
  Board copy = b;
  return gen_legal(copy).size();
}

std::optional<GameEnd> end_of(const Board& b, const std::vector<std::uint64_t>& keys) {
  return game_result(legal_count(b) > 0, b, keys);
}

// A directory of its own per test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-datagen-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// FEN | integer | 0.0, 0.5 or 1.0, as the trainer reads it.
::testing::AssertionResult parses_as_record(const std::string& line) {
  auto first = line.find(" | ");
  auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
  if (second == std::string::npos)
    return ::testing::AssertionFailure() << "no two separators: " << line;
  try {
    Board::from(line.substr(0, first));
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "bad FEN (" << e.what() << "): " << line;
  }
  std::string score = line.substr(first + 3, second - first - 3);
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

// Nodes 16 .. n-2 become records, scores turned to White's point of view.
TEST(DatagenRecord, GameRecordsSkipOpeningAndLastAndFlipForBlack) {
  const Board white = Board::from(START_FEN);
  const Board black = Board::from("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  std::vector<Node> game;
  for (int i = 0; i < 20; ++i) {
    Node n = Node::from_position(i % 2 ? black : white);
    n.choice = i % 2 ? quiet(E7, E5) : quiet(E2, E4);
    n.value = 35;
    n.result = 0.5f;
    game.push_back(n);
  }
  const std::vector<TrainingRecord> records = game_records(game);
  ASSERT_EQ(records.size(), 3u) << "nodes 16, 17 and 18 of 20";
  EXPECT_EQ(records[0].fen, white.fen());
  EXPECT_EQ(records[0].score, 35);
  EXPECT_EQ(records[1].fen, black.fen());
  EXPECT_EQ(records[1].score, -35) << "Black to move, value 35";
  EXPECT_EQ(format_record(records[1]), black.fen() + " | -35 | 0.5\n");

  game.resize(17);
  EXPECT_TRUE(game_records(game).empty()) << "a game of fewer than 18 positions gives nothing";
}

TEST(DatagenRecord, FilterKeepsOnlyQuietBoundedPositionsWithEnoughPieces) {
  struct Case {
    const char* name;
    const char* fen;
    std::optional<Move> choice;
    std::int32_t value;
    bool kept;
  };
  const char* start = START_FEN.data();
  const char* ep = "4k3/8/8/3pP3/8/8/8/R3K3 w - d6 0 1";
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
  const Case cases[] = {
      {"White mated", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 0.0f, -MATE},
      {"Black mated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", 1.0f, -MATE},
      {"Black mated on move 100 of the counter", "k7/1Q6/1K6/8/8/8/8/8 b - - 100 90", 1.0f, -MATE},
      {"stalemate", "k7/8/1Q6/8/8/8/8/7K b - - 0 1", 0.5f, 0},
      {"fifty-move counter at 100", "k7/8/8/8/8/8/8/K6R w - - 100 80", 0.5f, 0},
      {"fifty-move counter at 99", "k7/8/8/8/8/8/8/K6R w - - 99 80", std::nullopt, 0},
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
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  Rng rng(3);

  Game mated{{Node::from_position(Board::from("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1"))}};
  EXPECT_EQ(mated.next(tt, rng), GameStep::Finished);
  ASSERT_EQ(mated.positions.size(), 1u);
  EXPECT_EQ(mated.positions[0].result, 1.0f);
  EXPECT_EQ(mated.positions[0].value, -MATE);

  Board long_game = Board::from(START_FEN);
  long_game.ply = MAX_GAME_PLY;
  Game too_long{{Node::from_position(long_game)}};
  EXPECT_THROW(too_long.next(tt, rng), std::runtime_error);
  EXPECT_EQ(too_long.positions.size(), 1u);
}

// ---- Backtracking -----------------------------------------------------------------

TEST(DatagenBacktrack, RevisitDecision) {
  struct Case {
    const char* name;
    std::int32_t v_a, v_b, v_c;
    bool revisit;
  };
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
    for (int draw = 0; draw < 20; ++draw)
      ASSERT_EQ(should_revisit(c.v_a, c.v_b, c.v_c, rng), c.revisit);
  }
}

// A constructed game of 26 positions, scanned from ply 23 down to 16, with
// the searches replaced: it shows which nodes are revisited, that revised
// values feed the earlier decisions, and what a revisited node keeps.
TEST(DatagenBacktrack, PassOverConstructedGame) {
  const Board start = Board::from(START_FEN);
  const Board single = Board::from("k7/8/8/8/8/8/1R6/7K b - - 0 1");
  ASSERT_EQ(legal_count(single), 1u);
  const Move played = quiet(E2, E4);

  const std::int32_t values[26] = {0, 0, 0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0,
                                   0, 0, 0,   // opening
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
  std::vector<std::int32_t> scripted = {0, 10};  // s of the nodes 23 and 22
  std::size_t value_calls = 0;
  const BacktrackSearches fakes{
      [&](Node& n) {
        const std::size_t index = std::size_t(&n - game.data());
        revisited.push_back(index);
        EXPECT_EQ(n.choice, played) << "the move to exclude is the one played";
        n.choice = index == 16 ? NULL_MOVE : quiet(D2, D4);
      },
      [&](const Node& n) {
        EXPECT_EQ(n.position.ply, 1u) << "searched after the second choice";
        EXPECT_EQ(n.position.get_piece_at(D4), WP);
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
  expected[22] = -10;  // revisited only because node 23 was revised; max(-30, -10)
  for (int i = 0; i < 26; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(game[i].value, expected[i]);
    if (i == 23 || i == 22) {
      EXPECT_EQ(game[i].choice, quiet(D2, D4));
    } else if (i == 16) {
      EXPECT_EQ(game[i].choice, NULL_MOVE);
    } else if (i == 18) {
      EXPECT_EQ(game[i].choice, quiet(A8, A7));
    } else if (i < 25) {
      EXPECT_EQ(game[i].choice, played);
    }
    if (i >= 16)
      EXPECT_EQ(game[i].result, 1.0f);
    else
      EXPECT_FALSE(game[i].result.has_value());
  }
}

TEST(DatagenBacktrack, ShortGameIsLeftAlone) {
  std::vector<Node> game(16, Node::from_position(Board::from(START_FEN)));
  game.back().result = 0.5f;
  const BacktrackSearches fail{[](Node&) { FAIL(); }, [](const Node&) -> std::int32_t { ADD_FAILURE(); return 0; }};
  Rng rng(1);
  backtrack_positions(game, fail, rng);
  EXPECT_FALSE(game[14].result.has_value());
}

// ---- Driver -------------------------------------------------------------------------

TEST(DatagenDriver, WorkerCountAndSplit) {
  struct Workers {
    unsigned processors, workers;
  };
  for (Workers w : {Workers{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {65, 64}, {100, 64}}) {
    SCOPED_TRACE(w.processors);
    EXPECT_EQ(worker_threads(w.processors), w.workers);
  }
  struct Split {
    std::size_t games, threads;
    std::vector<std::size_t> per_worker;
  };
  const Split splits[] = {
      {64, 7, {10, 9, 9, 9, 9, 9, 9}},
      {64, 1, {64}},
      {64, 64, std::vector<std::size_t>(64, 1)},
      {64, 100, std::vector<std::size_t>(64, 1)},
      {5, 0, {5}},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.threads);
    EXPECT_EQ(games_per_worker(s.games, s.threads), s.per_worker);
  }
}

TEST(DatagenDriver, FailingGamesAreSkippedAndReported) {
  std::atomic<int> played{0};
  const GameFn game = [&](Rng&) -> std::vector<TrainingRecord> {
    int n = played++;
    if (n == 2)
      throw std::runtime_error("failing to find moves too often...");
    if (n == 5)
      throw 42;
    return {{"fen", n, 0.5f}, {"fen", n, 0.5f}};
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::vector<TrainingRecord> batch = play_parallel_games(8, 3, game);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(played, 8);
  EXPECT_EQ(batch.size(), 12u) << "six games of two records";
  std::size_t reports = 0;
  for (auto p = out.find("ERROR: a game panicked (skipped)\n"); p != std::string::npos;
       p = out.find("ERROR: a game panicked (skipped)\n", p + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << out;
  EXPECT_NE(err.find("failing to find moves too often...\n"), std::string::npos) << err;
}

// A fake clock that advances by `per_batch` whenever a batch is played.
struct FakeRun {
  std::chrono::steady_clock::time_point now{};
  std::chrono::seconds per_batch;
  int batches = 0;
  int pauses = 0;
  CheckpointHooks hooks() {
    return {[this] { return now; },
            [this]() -> std::vector<TrainingRecord> {
              now += per_batch;
              ++batches;
              return {{std::string(START_FEN), batches, 1.0f}};
            },
            [this](std::chrono::milliseconds d) {
              EXPECT_EQ(d, 10ms);
              ++pauses;
            }};
  }
};

TEST(DatagenDriver, CheckpointPlaysBatchesUntilItsTimeIsUp) {
  struct Case {
    std::chrono::seconds duration, per_batch;
    int batches;
  };
  const Case cases[] = {
      {600s, 100s, 6},
      {300s, 100s, 3},
      {1500s, 100s, 6},  // one checkpoint is at most 600 s
      {600s, 599s, 2},   // the batch in progress at the end still counts
      {600s, 700s, 1},   // at least one batch
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration.count());
    const fs::path path = dir.path / ("data-" + std::to_string(c.duration.count()) + "-" +
                                      std::to_string(c.per_batch.count()) + ".txt");
    FakeRun run{.per_batch = c.per_batch};
    testing::internal::CaptureStderr();
    const CheckpointResult r = next_checkpoint(path, c.duration, run.hooks());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.lines, c.batches);
    EXPECT_EQ(run.batches, c.batches);
    EXPECT_EQ(run.pauses, c.batches);
    std::string expected;
    for (int i = 1; i <= c.batches; ++i)
      expected += std::string(START_FEN) + " | " + std::to_string(i) + " | 1.0\n";
    EXPECT_EQ(read_file(path), expected);
  }
}

TEST(DatagenDriver, RunIsSplitIntoCheckpointsWithSummaries) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  FakeRun run{.per_batch = 100s};
  std::vector<std::chrono::seconds> asked;
  const CheckpointFn checkpoint = [&](const std::string& p, std::chrono::seconds d) {
    asked.push_back(d);
    return next_checkpoint(p, d, run.hooks());
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string error = gen_data(path, 1500s, checkpoint);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(error, "");
  EXPECT_EQ(asked, (std::vector<std::chrono::seconds>{1500s, 900s, 300s}));
  EXPECT_EQ(run.batches, 6 + 6 + 3) << "checkpoints of 600, 600 and 300 s";
  EXPECT_EQ(out,
            "Checkpoint Entries: 6\nAdded so far: 6\nTime remaining: 900s\n\n"
            "Checkpoint Entries: 6\nAdded so far: 12\nTime remaining: 300s\n\n"
            "Checkpoint Entries: 3\nAdded so far: 15\nTime remaining: 0ns\n\n"
            "Done generating data. 15 entries added in total.\n");
}

TEST(DatagenDriver, RunTotalCountsPastThirtyTwoBits) {
  // Two full checkpoints of 2^31 - 1 lines each: a 32-bit total would wrap.
  const CheckpointFn checkpoint = [](const std::string&, std::chrono::seconds) {
    return CheckpointResult{INT32_MAX, ""};
  };
  testing::internal::CaptureStdout();
  const std::string error = gen_data("unused", 2 * CHECKPOINT_LENGTH, checkpoint);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("Added so far: 4294967294\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Done generating data. 4294967294 entries added in total."), std::string::npos) << out;
}

TEST(DatagenDriver, ZeroDurationOnlyReportsAndNeverOpensTheFile) {
  TempDir dir;
  const fs::path path = dir.path / DATA_FILE_NAME;
  testing::internal::CaptureStdout();
  const std::string error = gen_data(path, 0s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Done generating data. 0 entries added in total.\n");
  EXPECT_EQ(error, "");
  EXPECT_FALSE(fs::exists(path));
}

TEST(DatagenDriver, FileIsCreatedOrAppendedToNeverTruncated) {
  TempDir dir;
  const fs::path fresh = dir.path / "fresh.txt";
  const fs::path old = dir.path / "old.txt";
  const std::string old_line = "8/8/8/8/8/8/8/K6k w - - 0 1 | 0 | 0.5\n";
  std::ofstream(old) << old_line;

  const mode_t saved = ::umask(022);
  testing::internal::CaptureStderr();
  FakeRun a{.per_batch = 400s}, b{.per_batch = 400s};
  const CheckpointResult created = next_checkpoint(fresh, 600s, a.hooks());
  const CheckpointResult appended = next_checkpoint(old, 600s, b.hooks());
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
  const Case cases[] = {
      {dir.path / "missing-dir" / DATA_FILE_NAME, "cannot open "},
      {"/dev/full", "cannot write to /dev/full: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    FakeRun run{.per_batch = 100s};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string error = gen_data(c.path, 1500s, [&](const std::string& p, std::chrono::seconds d) {
      return next_checkpoint(p, d, run.hooks());
    });
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(out, "") << "no summary after a failed checkpoint";
    EXPECT_LE(run.batches, 1);
  }
}

TEST(DatagenDriver, WriteWholeRetriesShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Larger than a pipe's buffer, so the writer sees short writes while the
  // reader drains.
  const std::string data(1 << 20, 'x');
  std::string received;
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

TEST(DatagenProgress, RendersTheTemplate) {
  struct Case {
    std::chrono::seconds elapsed;
    std::uint64_t pos, len;
    std::string line;
  };
  const Case cases[] = {
      {0s, 0, 600, "[00:00:00] " + std::string(40, '-') + "       0/600     "},
      {3725s, 150, 600, "[01:02:05] " + std::string(11, '#') + std::string(29, '-') + "     150/600     "},
      {601s, 601, 600, "[00:10:01] " + std::string(40, '#') + "     601/600     "},
      {360000s, 12345678, 600, "[100:00:00] " + std::string(40, '#') + " 12345678/600     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(render_progress(PROGRESS_TEMPLATE, PROGRESS_CHARS, c.elapsed, c.pos, c.len, "", false), c.line);
  }
  EXPECT_EQ(render_progress(PROGRESS_TEMPLATE, PROGRESS_CHARS, 1s, 300, 600, "", true),
            "[00:00:01] \x1b[36m" + std::string(21, '#') + "\x1b[0m\x1b[34m" + std::string(19, '-') +
                "\x1b[0m     300/600     ");
}

// ---- Real games ---------------------------------------------------------------------------

// The game's searches have time limits, so the same seed need not give the
// same game on a busy machine; what is checked holds for any game, and a
// fixed seed keeps a failure close to reproducible.
TEST(DatagenGame, OneGameGivesConsistentRecords) {
  Rng rng(20261215);
  testing::internal::CaptureStdout();
  const std::vector<TrainingRecord> records = play_one_game(rng);
  testing::internal::GetCapturedStdout();
  for (const TrainingRecord& r : records) {
    SCOPED_TRACE(r.fen);
    std::string line = format_record(r);
    line.pop_back();
    EXPECT_TRUE(parses_as_record(line));
    EXPECT_LE(std::abs(r.score), RECORD_SCORE_BOUND);
    EXPECT_EQ(r.result, records.front().result) << "one game, one result";
    EXPECT_GE(Board::from(r.fen).game_ply(), OPENING_PLIES);
  }
}

// The backtracking pass asks for the best move other than the one played.
// Taking the loose queen is the only good move here, so a search that
// ignored the exclusion would hand it straight back.
TEST(DatagenSearches, SecondChoiceLeavesOutThePlayedMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  Node node = Node::from_position(Board::from("4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1"));
  const Move played = legal_move(node.position, "d2d5");
  node.choice = played;
  node.choose_second(tt);
  ASSERT_TRUE(node.choice);
  EXPECT_NE(*node.choice, played);
  EXPECT_FALSE(node.choice->is_null());
  EXPECT_TRUE(is_legal(node.position, *node.choice));

  // With one legal move there is no second choice.
  Node forced = Node::from_position(Board::from("7k/8/8/8/8/8/6q1/7K w - - 0 1"));
  forced.choice = legal_move(forced.position, "h1g2");
  forced.choose_second(tt);
  EXPECT_EQ(forced.choice, NULL_MOVE);
}

// Opening moves are drawn among those within the margin of the best: with
// one move far ahead every draw picks it, with many equal moves the draws differ.
TEST(DatagenSearches, OpeningChoiceStaysWithinTheMargin) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board lone_best = Board::from("4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1");
  std::vector<std::string> picks;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    Rng rng(seed);
    Node node = Node::from_position(lone_best);
    node.choose_opening_move(tt, rng);
    ASSERT_TRUE(node.choice);
    EXPECT_EQ(node.choice->uci(), "d2d5") << "seed " << seed;
    Node start = Node::from_position(Board::from(START_FEN));
    start.choose_opening_move(tt, rng);
    ASSERT_TRUE(start.choice);
    picks.push_back(start.choice->uci());
  }
  std::sort(picks.begin(), picks.end());
  EXPECT_GE(std::unique(picks.begin(), picks.end()) - picks.begin(), 2) << "the start position has near-equal moves";
}

// The opening searches are bounded by nodes alone: the same seed and a fresh
// table give the same opening on a busy machine as on an idle one (a clock
// deadline cut searches short and took the placeholder for a score).
TEST(DatagenSearches, OpeningDependsOnlyOnTheSeed) {
  const auto opening = [](std::uint64_t seed) {
    TranspositionTable tt = TranspositionTable::in_megabytes(1);
    Rng rng(seed);
    Board b = Board::from(START_FEN);
    std::string moves;
    for (std::uint64_t ply = 0; ply < OPENING_PLIES; ++ply) {
      Node node = Node::from_position(b);
      node.choose_opening_move(tt, rng);
      if (!node.choice || node.choice->is_null())
        break;
      moves += node.choice->uci() + ' ';
      play_unchecked(b, *node.choice);
    }
    return moves;
  };
  for (std::uint64_t seed : {3u, 11u}) {
    const std::string first = opening(seed);
    EXPECT_EQ(first.size() / 5, OPENING_PLIES) << first;
    EXPECT_EQ(opening(seed), first) << "seed " << seed;
  }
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
pid_t spawn_datagen(const std::vector<std::string>& extra_env, const std::string& err_path = "/dev/null") {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (std::string& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string binary = TARVO_BINARY, mode = "datagen";
  char* argv[] = {binary.data(), mode.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

TEST(DatagenProcess, BatchSizeVariableIsReadStrictly) {
  struct Case {
    const char* text;
    std::optional<std::size_t> games;
  };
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
  const pid_t pid = spawn_datagen({std::string(DATA_DIR_VARIABLE) + "=" + dir.path.string(),
                                   std::string(BATCH_GAMES_VARIABLE) + "=0"},
                                  err.string());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(err), "Error: TARVO_DATAGEN_BATCH_GAMES must be a whole number from 1 to 64\n");
  EXPECT_FALSE(fs::exists(dir.path / DATA_FILE_NAME));
}

// Waits until the file at `path` is written to (or `bound` passes); true when it was.
bool wait_for_write(int inotify_fd, const fs::path& path, std::uintmax_t old_size,
                    std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::error_code ec;
    if (fs::file_size(path, ec) > old_size && !ec)
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{inotify_fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) > 0) {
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
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
    const pid_t pid = spawn_datagen({std::string(DATA_DIR_VARIABLE) + "=" + dir.path.string(),
                                     std::string(BATCH_GAMES_VARIABLE) + "=1"});
    ASSERT_GT(pid, 0) << "cannot start " << TARVO_BINARY;
    const bool written = wait_for_write(watch, path, content.size(), WRITE_BOUND);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(watch);
    ASSERT_TRUE(written) << "no record within " << WRITE_BOUND.count() << " s";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before the kill: " << status;

    const std::string now = read_file(path);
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

// Not a test: prints the generator's throughput on one worker (on standard
// error; the search lines go to standard output). Run with
//   TARVO_DATAGEN_BENCH_SECONDS=300 tarvo_tests --gtest_also_run_disabled_tests
//   --gtest_filter=DatagenBenchmark.*
TEST(DatagenBenchmark, DISABLED_Throughput) {
  const char* seconds = std::getenv("TARVO_DATAGEN_BENCH_SECONDS");
  datagen_benchmark(std::chrono::seconds(seconds ? std::atoi(seconds) : 60));
}

}  // namespace
