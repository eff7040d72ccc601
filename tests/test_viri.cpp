// Whole games in viriformat: a fixture written byte by byte from the format's
// own description (so the writer and the reader cannot share a mistake), the
// reader's refusals, and the generator's torn-file and short-write handling.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.hpp"
#include "data.hpp"
#include "datagen/driver.hpp"
#include "datagen/options.hpp"
#include "datagen/viri.hpp"
#include "input.hpp"
#include "magic.hpp"
#include "move.hpp"
#include "score.hpp"
#include "text.hpp"

using namespace tarvo;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "91 00 ff" -> the bytes.
std::string hex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    out += char(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Game A, standard chess: "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", a draw.
// Occupancy a1 e1 h1 a8 e8 h8 (0x91 in the first and last byte); pieces in
// square order: unmoved rook 6, king 5, unmoved rook 6, then Black's 14, 13,
// 14; side and en passant 0x40 (White, square 64: none); clocks 0 and 1.
// 1. O-O as e1 takes h1 (4 | 7 << 6 | castling 2 << 14 = 0x81c4), score 0;
// 1... O-O-O as e8 takes a8 (0x8e3c), +32767; 2. Kg2 (0x0386), -32767.
const char* GAME_A =
    "91 00 00 00 00 00 00 91  56 e6 ed 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "40 00 01 00 00 00 01 00"
    "c4 81 00 00  3c 8e ff 7f  86 03 01 80  00 00 00 00";
// Game B, Chess960: king b1 between unmoved rooks a1 (before the king in
// square order: the long side) and h1, Black's king g8; White won.
// 1. O-O-O as b1 takes a1 (1 | 0 << 6 | 2 << 14 = 0x8001), +55; 1... Kf8
// (62 | 61 << 6 = 0x0f7e), -1.
const char* GAME_B =
    "83 00 00 00 00 00 00 40  56 d6 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "40 00 01 00 00 00 02 00"
    "01 80 37 00  7e 0f ff ff  00 00 00 00";
// Game C: "8/1Pp2PPP/8/k2P4/8/8/8/7K b - - 0 1", White won. Occupancy h1,
// a5 d5, b7 c7 f7 g7 h7; pieces K 5, k 13, P 0, P 0, p 8, P 0, P 0, P 0;
// Black to move without en passant: 0x80 | 64.
// 1... c5 (50 | 34 << 6 = 0x08b2) +100; 2. dxc6 en passant (35 | 42 << 6 |
// 1 << 14 = 0x4aa3) +200; 2... Ka4 (0x0620) -5; 3. b8=N (49 | 57 << 6 |
// knight 0 << 12 | 3 << 14 = 0xce71) +300; 3... Ka5 (0x0818) 0; 4. f8=B
// (bishop 1: 0xdf75) +400; 4... Ka4 0; 5. g8=R (rook 2: 0xefb6) +500;
// 5... Ka5 0; 6. h8=Q (queen 3: 0xfff7) +600.
const char* GAME_C =
    "80 00 00 00 09 00 e6 00  d5 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "c0 00 01 00 00 00 02 00"
    "b2 08 64 00  a3 4a c8 00  20 06 fb ff  71 ce 2c 01  18 08 00 00"
    "75 df 90 01  20 06 00 00  b6 ef f4 01  18 08 00 00  f7 ff 58 02  00 00 00 00";

std::string fixture() { return hex(GAME_A) + hex(GAME_B) + hex(GAME_C); }

struct SeenPly {
  std::string fen, move;
  std::int16_t score;
  bool operator==(const SeenPly&) const = default;
};
std::ostream& operator<<(std::ostream& o, const SeenPly& p) {
  return o << p.fen << " " << p.move << " " << p.score;
}

std::vector<SeenPly> read_all(const std::string& bytes, std::vector<float>* results = nullptr) {
  std::stringbuf in(bytes);
  std::vector<SeenPly> seen;
  ViriVisitor visit;
  visit.game_start = [&](const Board&, float r) {
    if (results)
      results->push_back(r);
  };
  visit.ply = [&](const Board& b, Move m, std::int16_t score) { seen.push_back({b.fen(), move_text(m, b), score}); };
  read_viri(in, visit);
  return seen;
}

const std::vector<SeenPly> FIXTURE_PLIES = {
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 0},
    {"r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1", "e8c8", 32767},
    {"2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2", "g1g2", -32767},
    {"6k1/8/8/8/8/8/8/RK5R w KQ - 0 1", "b1a1", 55},
    {"6k1/8/8/8/8/8/8/2KR3R b - - 1 1", "g8f8", -1},
    {"8/1Pp2PPP/8/k2P4/8/8/8/7K b - - 0 1", "c7c5", 100},
    {"8/1P3PPP/8/k1pP4/8/8/8/7K w - c6 0 2", "d5c6", 200},
    {"8/1P3PPP/2P5/k7/8/8/8/7K b - - 0 2", "a5a4", -5},
    {"8/1P3PPP/2P5/8/k7/8/8/7K w - - 1 3", "b7b8n", 300},
    {"1N6/5PPP/2P5/8/k7/8/8/7K b - - 0 3", "a4a5", 0},
    {"1N6/5PPP/2P5/k7/8/8/8/7K w - - 1 4", "f7f8b", 400},
    {"1N3B2/6PP/2P5/k7/8/8/8/7K b - - 0 4", "a5a4", 0},
    {"1N3B2/6PP/2P5/8/k7/8/8/7K w - - 1 5", "g7g8r", 500},
    {"1N3BR1/7P/2P5/8/k7/8/8/7K b - - 0 5", "a4a5", 0},
    {"1N3BR1/7P/2P5/k7/8/8/8/7K w - - 1 6", "h7h8q", 600},
};

struct ViriTest : testing::Test {
  static void SetUpTestSuite() { init_slider_attacks(); }
};

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tarvo_viri_" + std::to_string(::getpid()) + "_" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Move plain(Square from, Square to) { return Move::from_flags(from, to, FLAG_NORMAL); }

}  // namespace

// The reader sees the positions, moves and scores the fixture's bytes were
// written for: castling in both forms, en passant, every promotion piece,
// the extreme scores, and the promotion bits of a plain move left aside.
TEST_F(ViriTest, ReaderSeesTheHandWrittenGames) {
  std::vector<float> results;
  EXPECT_EQ(read_all(fixture(), &results), FIXTURE_PLIES);
  EXPECT_EQ(results, (std::vector<float>{0.5f, 1.0f, 1.0f}));

  // A promotion piece (bits 12-13) on Game C's 3... Ka5, its fifth ply, is
  // ignored, as the format says.
  std::string with_promotion_bits = fixture();
  const std::size_t ka5_high_byte = hex(GAME_A).size() + hex(GAME_B).size() + VIRI_BOARD_BYTES + 4 * VIRI_PLY_BYTES + 1;
  ASSERT_EQ(with_promotion_bits[ka5_high_byte], char(0x08));
  with_promotion_bits[ka5_high_byte] = char(0x38);  // 0x0818 | queen 3 << 12
  EXPECT_EQ(read_all(with_promotion_bits), FIXTURE_PLIES);
}

// The writer, given the engine's own moves (castling as the king's move to
// its destination), writes the fixture's bytes; mate scores are clamped.
TEST_F(ViriTest, WriterWritesTheHandWrittenBytes) {
  const auto promote = [](Square from, Square to, PieceType p) { return Move::from_promotion(from, to, p); };
  const GameRecord a{Board::from("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"),
                     0.5f,
                     {{Move::from_flags(E1, G1, FLAG_CASTLING), 0, true},
                      {Move::from_flags(E8, C8, FLAG_CASTLING), MATE - 3, false},
                      {plain(G1, G2), -(MATE - 5), false}}};
  const GameRecord b{Board::from("6k1/8/8/8/8/8/8/RK5R w HA - 0 1", true),
                     1.0f,
                     {{Move::from_flags(B1, C1, FLAG_CASTLING), 55, true}, {plain(G8, F8), -1, true}}};
  const GameRecord c{Board::from("8/1Pp2PPP/8/k2P4/8/8/8/7K b - - 0 1"),
                     1.0f,
                     {{plain(C7, C5), 100, true},
                      {Move::from_flags(D5, C6, FLAG_EN_PASSANT), 200, true},
                      {plain(A5, A4), -5, true},
                      {promote(B7, B8, Knight), 300, true},
                      {plain(A4, A5), 0, true},
                      {promote(F7, F8, Bishop), 400, true},
                      {plain(A5, A4), 0, true},
                      {promote(G7, G8, Rook), 500, true},
                      {plain(A4, A5), 0, true},
                      {promote(H7, H8, Queen), 600, true}}};
  std::string out;
  for (const GameRecord* g : {&a, &b, &c})
    append_viri_game(*g, out);
  EXPECT_EQ(out, fixture());
}

// Every refusal names what is wrong, the byte offset and the whole games
// read before it.
TEST_F(ViriTest, CutShortOrCorruptGamesAreRefusedWithTheirOffset) {
  const std::string good = fixture();
  const std::size_t a = hex(GAME_A).size(), b = hex(GAME_B).size();
  const auto with = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
    std::string s = good;
    for (unsigned char byte : bytes)
      s[at++] = char(byte);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
    std::uint64_t offset, games;
  };
  const Case cases[] = {
      {"cut inside a board", good.substr(0, a + 20), "ends inside a game's board", a + 20, 1},
      {"cut before the terminator", good.substr(0, good.size() - 4), "before its four zero bytes",
       good.size() - 4, 2},
      {"cut inside a ply", good.substr(0, a + 32 + 2), "before its four zero bytes", a + 32 + 2, 1},
      {"piece code 7", with(8, {0x57}), "piece code 7 on a1 is out of range", 8, 0},
      {"unmoved rook off its rank", with(a + b + 9, {0x06}), "unmoved rook on d5 is off its back rank", a + b + 9, 2},
      {"more than 32 pieces", with(1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), "more than 32 pieces", 0, 0},
      {"result byte 3", with(a + 30, {3}), "result byte 3 is not 0, 1 or 2", a + 30, 1},
      {"an extension in the unused byte", with(31, {1}), "an extension this reader does not know", 31, 0},
      // 2. Kh1 walks into the h8 rook's file.
      {"illegal move", with(32 + 8, {0xc6, 0x01}), "move g1h1 (454) is not legal in 2kr3r/", 32 + 8, 0},
      // Black castles g8 takes h8 without a right or a rook.
      {"castling without the right", with(a + 32 + 4, {0xfe, 0x8f}), "is not legal in", a + 32 + 4, 1},
      {"no kings", hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                       "40 00 01 00 00 00 01 00 00 00 00 00"),
       "the board is no position", 0, 0},
      {"a null move with a score", with(32 + 8, {0, 0}), "a null move with a score", 32 + 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringbuf in(c.bytes);
    try {
      read_viri(in, {});
      ADD_FAILURE() << "accepted";
    } catch (const ViriError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.offset, c.offset) << e.what();
      EXPECT_EQ(e.games, c.games) << e.what();
    }
  }
}

// The framing alone finds where the whole games end, wherever a write was
// torn.
TEST_F(ViriTest, WholeGamesLengthStopsAtTheLastTerminator) {
  const std::string good = fixture();
  const std::size_t a = hex(GAME_A).size(), ab = a + hex(GAME_B).size();
  struct Case {
    std::size_t length, whole;
  };
  for (Case c : {Case{0, 0}, {5, 0}, {a - 1, 0}, {a, a}, {a + 31, a}, {a + 34, a}, {ab, ab}, {good.size(), good.size()}}) {
    SCOPED_TRACE(c.length);
    std::stringbuf in(good.substr(0, c.length));
    EXPECT_EQ(whole_games_length(in), c.whole);
  }
}

// A viri run opening a torn file first cuts it back to its last whole game,
// saying so, then appends whole games.
TEST_F(ViriTest, RunCutsATornFileBackBeforeItAppends) {
  TempDir dir;
  const fs::path path = dir.path / VIRI_FILE_NAME;
  const std::string a = hex(GAME_A), b = hex(GAME_B);
  std::ofstream(path, std::ios::binary) << a << b.substr(0, 40);
  const GameRecord game{Board::from(START_FEN), 1.0f, {{plain(G1, F3), 12, true}}};
  std::chrono::steady_clock::time_point now{};
  const CheckpointHooks hooks{[&] { return now += 1s; },
                              [&](std::uint64_t, std::size_t count) { return std::vector<GameRecord>(count, game); },
                              [](std::chrono::milliseconds) {}};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string error = gen_data(path.string(), 100s, 2, RunPosition{0, 2}, hooks, DataFormat::Viri);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("cut back from " + std::to_string(a.size() + 40) + " to " + std::to_string(a.size()) + " bytes"),
            std::string::npos)
      << out;
  std::string one;
  append_viri_game(game, one);
  EXPECT_EQ(read_file(path), a + one + one);
  EXPECT_NE(out.find("Checkpoint Entries: 2\n"), std::string::npos) << "kept positions count: " << out;
}

// A write that fails part way (here the file-size limit, as a full disk
// would) is cut back to the last whole game before the run stops.
TEST_F(ViriTest, AShortWriteIsCutBackBeforeTheRunStops) {
  TempDir dir;
  const fs::path path = dir.path / VIRI_FILE_NAME;
  // Knights out and back, long enough that the limit falls inside a game.
  GameRecord shuffle = {Board::from(START_FEN), 0.5f, std::vector<PlayedPly>(400, PlayedPly{NULL_MOVE, 0, false})};
  const Move moves[4] = {plain(G1, F3), plain(G8, F6), plain(F3, G1), plain(F6, G8)};
  for (std::size_t i = 0; i < shuffle.plies.size(); ++i)
    shuffle.plies[i].move = moves[i % 4];
  std::string one;
  append_viri_game(shuffle, one);
  std::chrono::steady_clock::time_point now{};
  const CheckpointHooks hooks{[&] { return now += 1s; },
                              [&](std::uint64_t, std::size_t count) { return std::vector<GameRecord>(count, shuffle); },
                              [](std::chrono::milliseconds) {}};
  // Room for two and a half batches of one game.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = rlim_t(one.size() * 5 / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string error = gen_data(path.string(), 100s, 1, RunPosition{0, 10}, hooks, DataFormat::Viri);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error.rfind("cannot write to " + path.string() + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("(cut back to its last whole game)"), std::string::npos) << error;
  EXPECT_EQ(read_file(path), one + one) << "two whole games, nothing of the third";
}

// The viri file's board keeps what the text line's FEN says: the trainer's
// data lines of the fixture are the positions the text filter passes.
TEST_F(ViriTest, DataLinesOfTheFixtureAreTheFilteredPositions) {
  TempDir dir;
  const fs::path path = dir.path / "fixture.vf";
  std::ofstream(path, std::ios::binary) << fixture();
  train::DataInput input(path.string());
  ASSERT_TRUE(train::is_viri_data(path.string(), input));
  std::vector<std::string> lines;
  train::viri_lines(input, path.string(), [&](const std::string& l) {
    lines.push_back(l);
    return true;
  });
  std::vector<std::string> want = {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 | 0 | 0.5",  // ±32767 fail the bound
                                   "6k1/8/8/8/8/8/8/RK5R w KQ - 0 1 | 55 | 1.0",
                                   "6k1/8/8/8/8/8/8/2KR3R b - - 1 1 | -1 | 1.0"};
  for (std::size_t i = 5; i < FIXTURE_PLIES.size(); ++i)
    want.push_back(FIXTURE_PLIES[i].fen + " | " + std::to_string(FIXTURE_PLIES[i].score) + " | 1.0");
  EXPECT_EQ(lines, want);
}

TEST_F(ViriTest, FormatOptionPicksTheFileAndIsChecked) {
  const auto env = [](const char*) -> const char* { return nullptr; };
  const std::vector<std::string_view> viri = {"format", "viri", "dir", "/tmp"};
  const ParsedOptions p = parse_datagen_options(viri, env);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.format, DataFormat::Viri);
  const std::vector<std::string_view> none = {"dir", "/tmp"};
  EXPECT_EQ(parse_datagen_options(none, env).options.format, DataFormat::Text);
  const std::vector<std::string_view> bad = {"format", "binpack"};
  EXPECT_EQ(parse_datagen_options(bad, env).error, "datagen: format must be text or viri, not 'binpack'");
}
