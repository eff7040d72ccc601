// Training records from match games: the trainer's convert reads PGN files
// as fastchess writes them and as OpenBench stores them, keeps the named
// engine's scored moves, and passes over what it cannot use, counting why.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.hpp"
#include "data.hpp"
#include "pgn.hpp"

using namespace tarvo;

namespace {

using namespace tarvo::train;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tarvo_pgn_data_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Every game of `text` through the reader and the record maker.
std::vector<std::string> lines_of_pgn(const std::string& text, PgnRecordStats& stats, PgnCounts* counts = nullptr,
                                      const PgnRecordOptions& options = {}) {
  std::istringstream in(text);
  PgnReader reader(in);
  std::vector<std::string> lines;
  while (const std::optional<PgnGame> game = read_game(reader))
    for (std::string& l : pgn_game_lines(*game, options, stats))
      lines.push_back(std::move(l));
  if (counts)
    *counts = reader.counts;
  return lines;
}

TEST(PgnData, CommentScores) {
  struct Case {
    const char* comment;
    std::optional<std::int32_t> cp;
    bool mate;
  };
  const Case cases[] = {
      {"+1.25/11 0.020s", 125, false},
      {"-0.07/9 0.005s, n=1234, sd=15", -7, false},
      {"0.00/1 0.001s", 0, false},
      {"+12.5/20", 1250, false},
      {"-3/4", -300, false},
      {"+M5/20 0.100s", std::nullopt, true},
      {"-M2/3", std::nullopt, true},
      {"book", std::nullopt, false},
      {"unknown", std::nullopt, false},
      {"", std::nullopt, false},
      {"+1.25 0.020s", std::nullopt, false},  // no depth: not a score
      {"+1.234/5", std::nullopt, false},      // more than centipawns
      {"+a.b/5", std::nullopt, false},
      {"+1.25/x", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    bool mate = true;
    EXPECT_EQ(comment_score(c.comment, &mate), c.cp);
    EXPECT_EQ(mate, c.mate);
  }
}

// Two games of Tarvo against another engine as fastchess wrote them (made
// with fastchess -pgnout; Tarvo is White in the first and Black in the
// second): only Tarvo's scored, quiet moves become records, each with the
// position before the move, the score turned to White's side, and the result.
TEST(PgnData, FastchessGames) {
  std::ifstream in(std::string(TARVO_TEST_DATA) + "/fastchess.pgn");
  ASSERT_TRUE(in) << "missing fixture";
  std::stringstream text;
  text << in.rdbuf();
  PgnRecordStats stats;
  const std::vector<std::string> lines = lines_of_pgn(text.str(), stats);
  EXPECT_EQ(stats.games, 2u);
  EXPECT_EQ(stats.without_engine, 0u);
  EXPECT_GT(stats.records, 20u);
  EXPECT_EQ(stats.records, lines.size());
  EXPECT_EQ(stats.moves, stats.no_score + stats.filtered + stats.records);
  // The first game's first record is 12. Nb5 {+1.36/13}: 9. Rxb1 and
  // 11. cxd5 capture, and 10. Bd2 answers a check.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "rn2k1nr/pp3ppp/8/q2pP3/1b1N4/8/PP1BBPPP/1R1QK2R w Kkq - 0 12 | 136 | 1.0");
  // Tarvo won the first game as White and drew the second as Black: every
  // record has Tarvo to move.
  for (const std::string& l : lines) {
    SCOPED_TRACE(l);
    const Board b = Board::from(l.substr(0, l.find(" | ")));
    EXPECT_EQ(b.checkers, 0u);
    EXPECT_EQ(b.side_to_move, l.ends_with("1.0") ? White : Black);
  }
}

// The form OpenBench stores (its client rewrites fastchess's comments,
// verbose or compact), with book moves, unknown comments, a mate score, a
// game between two other engines and an unfinished one.
TEST(PgnData, OpenBenchGames) {
  const std::string text =
      "[White \"Tarvo-dev\"]\n[Black \"Tarvo-base\"]\n[Result \"1/2-1/2\"]\n"
      "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]\n[SetUp \"1\"]\n"
      "[ScaleFactor \"1.0\"]\n\n"
      "1... e5 {book} 2. Nf3 {book} Nc6 {book} 3. Bb5 {book} a6 {book} 4. Ba4 {+0.31/14 0.210s, n=51234, sd=21} "
      "Nf6 {-0.28/13 0.190s, n=40000, sd=19} 5. O-O {+0.25/15} Be7 {unknown} 6. Re1 {+M9/30} b5 {-0.30/12} 1/2-1/2\n\n"
      "[White \"Stockfish\"]\n[Black \"Ethereal\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/20} e5 {-0.25/20} 1-0\n\n"
      "[White \"Tarvo\"]\n[Black \"Other\"]\n[Result \"*\"]\n\n1. e4 {+0.30/20} *\n\n";
  PgnRecordStats stats;
  PgnRecordOptions options;
  options.skip_plies = 6;
  const std::vector<std::string> lines = lines_of_pgn(text, stats, nullptr, options);
  EXPECT_EQ(stats.games, 3u);
  EXPECT_EQ(stats.without_engine, 1u);
  EXPECT_EQ(stats.unfinished, 1u);
  // Both players are named Tarvo...: every move of the first game counts.
  EXPECT_EQ(stats.moves, 11u);
  EXPECT_EQ(stats.no_score, 6u) << "five book moves and one unknown";
  EXPECT_EQ(stats.filtered, 1u) << "the mate score";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "r1bqkbnr/1ppp1ppp/p1n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4 | 31 | 0.5")
      << "game ply 6 (the FEN starts at ply 1): the first position past the opening";
  EXPECT_EQ(lines[1], "r1bqkbnr/1ppp1ppp/p1n5/4p3/B3P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 1 4 | 28 | 0.5")
      << "Black's -0.28 is White's +0.28";
  EXPECT_EQ(lines[2], "r1bqkb1r/1ppp1ppp/p1n2n2/4p3/B3P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 2 5 | 25 | 0.5");

  options.engine = "tarvo-BASE";
  PgnRecordStats base;
  EXPECT_EQ(lines_of_pgn(text, base, nullptr, options).size(), 2u) << "Black's Nf6 and b5: names match in any case";

  PgnRecordStats later;
  EXPECT_EQ(lines_of_pgn(text, later, nullptr, PgnRecordOptions{"Tarvo", 7}).size(), 3u) << "Ba4 is now opening";
}

// Games the reader cannot use are counted by reason; the games around them
// are still read. Through convert, the counts reach the report.
TEST(PgnData, MalformedGamesAreSkippedAndCounted) {
  const std::string good =
      "[White \"Tarvo\"]\n[Black \"X\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/20} e5 {-0.25/20} "
      "2. Nf3 {+0.30/20} Nc6 3. Bb5 {+0.31/20} a6 4. Ba4 {+0.35/20} Nf6 5. O-O {+0.3/20} 1-0\n\n";
  struct Case {
    const char* name;
    std::string game;
  };
  const Case cases[] = {
      {"illegal move", "[White \"Tarvo\"]\n[Result \"1-0\"]\n\n1. e5 {+0.30/20} 1-0\n\n"},
      {"unreadable move", "[White \"Tarvo\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/20} Zz9 1-0\n\n"},
      {"bad FEN tag", "[White \"Tarvo\"]\n[FEN \"not a position\"]\n[SetUp \"1\"]\n[Result \"1-0\"]\n\n1. e4 1-0\n\n"},
      {"another variant", "[White \"Tarvo\"]\n[Variant \"Chess960\"]\n[Result \"1-0\"]\n\n1. e4 1-0\n\n"},
      {"missing result", "[White \"Tarvo\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/20} e5\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pgn = scratch("games.pgn"), out = scratch("games.bin");
    std::ofstream(pgn) << good << c.game << good;
    ConvertOptions opt{{pgn.string()}, out.string(), false, false, 1, {}, 0, {}};
    opt.pgn.skip_plies = 0;
    const ConvertReport r = convert_files(opt);
    EXPECT_EQ(r.pgn.games, 2u) << "the good games on both sides";
    EXPECT_EQ(r.written, 2 * 5u) << "Tarvo's five quiet scored moves of each";
    EXPECT_NE(r.pgn_skipped.find("1 game"), std::string::npos) << r.pgn_skipped;
  }
  // A truncated file: the game cut short is counted, the one before is kept.
  const fs::path pgn = scratch("cut.pgn"), out = scratch("cut.bin");
  std::ofstream(pgn) << good << "[White \"Tarvo\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/2";
  ConvertOptions opt{{pgn.string()}, out.string(), false, false, 1, {}, 0, {}};
  opt.pgn.skip_plies = 0;
  const ConvertReport r = convert_files(opt);
  EXPECT_EQ(r.written, 5u);
  EXPECT_NE(r.pgn_skipped.find("truncated"), std::string::npos) << r.pgn_skipped;

  // OpenBench's compressed upload is named for what it is.
  const fs::path bz = scratch("games.pgn.bz2");
  std::ofstream(bz) << "BZh91AY&SY";
  ConvertOptions compressed{{bz.string()}, out.string(), false, false, 1, {}, 0, {}};
  try {
    convert_files(compressed);
    ADD_FAILURE() << "no error for a bzip2 file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bzip2 -dc"), std::string::npos) << e.what();
  }
  std::error_code ec;
  fs::remove_all(pgn.parent_path(), ec);
}

}  // namespace
