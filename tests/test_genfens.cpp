// Opening positions for testing frameworks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datagen/genfens.hpp"
#include "movegen.hpp"
#include "search.hpp"
#include "test_util.hpp"

using namespace tarvo;

namespace {

std::vector<std::string> generate(const GenfensRequest& r) {
  std::vector<std::string> fens;
  generate_fens(r, [&](const std::string& fen) { fens.push_back(fen); });
  return fens;
}

GenfensRequest request(std::uint64_t count, std::uint64_t seed, std::string book = "") {
  GenfensRequest r;
  r.count = count;
  r.seed = seed;
  r.book = std::move(book);
  return r;
}

// A position a GUI can start a game from: it reads back, both sides have
// moves, nobody is in check.
void expect_playable(const std::string& fen) {
  SCOPED_TRACE(fen);
  Board b;
  ASSERT_NO_THROW(b = Board::from(fen));
  EXPECT_EQ(b.fen(), fen);
  EXPECT_EQ(b.checkers, 0u);
  EXPECT_GT(gen_legal(b).size(), 0u);
  make_null_move(b);
  EXPECT_GT(gen_legal(b).size(), 0u);
}

TEST(Genfens, ReadsItsLine) {
  EXPECT_EQ(parse_genfens("genfens 10 seed 123 book None"), request(10, 123));
  // Words after the book are passed over, as OpenBench may add settings of
  // its own; a book whose name holds spaces is the rest of the line.
  GenfensRequest with_words = request(4, 12345);
  with_words.ignored = "depth 10";
  EXPECT_EQ(parse_genfens("genfens 4 seed 12345 book None depth 10"), with_words);
  with_words.book = "/tmp/book.epd";
  EXPECT_EQ(parse_genfens("genfens 4 seed 12345 book /tmp/book.epd depth 10"), with_words);
  const std::string spaced = testing::TempDir() + "tarvo book " + std::to_string(::getpid()) + ".epd";
  std::ofstream(spaced) << "\n";
  EXPECT_EQ(parse_genfens("genfens 2 seed 0 book " + spaced), request(2, 0, spaced));
  std::remove(spaced.c_str());
  const char* bad[] = {"genfens",
                       "genfens 10",
                       "genfens x seed 1 book None",
                       "genfens 10 seed -1 book None",
                       "genfens 10 seed 1 book",
                       "genfens 10 sed 1 book None"};
  for (const char* line : bad)
    EXPECT_THROW(parse_genfens(line), ParseError) << line;
}

TEST(Genfens, FromTheStartPositionTheSameForTheSameSeed) {
  const auto a = generate(request(12, 7));
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(generate(request(12, 7)), a);
  EXPECT_NE(generate(request(12, 8)), a);
  // A shorter run is the start of a longer one: each position depends only
  // on the seed and the ones before it.
  EXPECT_EQ(generate(request(5, 7)), std::vector<std::string>(a.begin(), a.begin() + 5));
  bool white = false, black = false;
  for (const std::string& fen : a) {
    expect_playable(fen);
    const Board b = Board::from(fen);
    white |= b.side_to_move == White;
    black |= b.side_to_move == Black;
    // A few random moves: at most a few pieces can have gone.
    EXPECT_GE(count(b.all()), 28u) << fen;
    EXPECT_LE(b.game_ply(), GENFENS_PLIES_FROM_START + 1) << fen;
    EXPECT_GE(b.game_ply(), GENFENS_PLIES_FROM_START) << fen;
  }
  EXPECT_TRUE(white && black) << "either side may be to move";
}

// Positions a short search calls lost are left out.
TEST(Genfens, DecidedPositionsAreLeftOut) {
  const std::string path = testing::TempDir() + "tarvo_genfens_" + std::to_string(::getpid()) + ".epd";
  // Three queens and two rooks against a bare king, in EPD (four fields) and in FEN.
  std::ofstream(path) << "4k3/8/8/8/8/8/8/RQQQK2R w K - bm e1g1;\n"
                         "4k3/8/8/8/8/8/8/RQQQK2R b K - 0 1\n";
  std::vector<std::string> fens;
  EXPECT_EQ(generate_fens(request(1, 1, path), [&](const std::string& f) { fens.push_back(f); }), 0u);
  EXPECT_TRUE(fens.empty());
  std::remove(path.c_str());
}

TEST(Genfens, FromABook) {
  const std::string path = testing::TempDir() + "tarvo_book_" + std::to_string(::getpid()) + ".epd";
  // Queenless lines, one EPD and one FEN with its counters, and a line that is no position.
  std::ofstream(path) << "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - c0 \"no queens\";\n"
                         "not a position at all\n"
                         "\n"
                         "rnb1kbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNB1KBNR w KQkq - 0 12\n";
  const auto book = read_book(path);
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[0], "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1");
  EXPECT_EQ(book[2], "rnb1kbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNB1KBNR w KQkq - 0 12");
  const auto fens = generate(request(8, 3, path));
  ASSERT_EQ(fens.size(), 8u);
  EXPECT_EQ(generate(request(8, 3, path)), fens);
  for (const std::string& fen : fens) {
    expect_playable(fen);
    const Board b = Board::from(fen);
    EXPECT_EQ(b.pieces(White, Queen) | b.pieces(Black, Queen), 0u) << "from the queenless book: " << fen;
  }
  std::remove(path.c_str());

  EXPECT_THROW(generate(request(1, 1, path)), ParseError) << "a book that cannot be read";
  std::ofstream(path) << "nothing here\n";
  EXPECT_THROW(generate(request(1, 1, path)), ParseError) << "a book without a position";
  std::remove(path.c_str());
}

// Chess960 books name their rooks in X-FEN or Shredder-FEN, and the rights
// are read in either whatever UCI_Chess960 says: each position printed keeps
// the rights still held after its random moves, in the book's notation.
TEST(Genfens, Chess960BooksKeepTheirCastlingRights) {
  struct Case {
    std::string name, line;
    std::string letters;  // the rights each position may print
  };
  const Case cases[] = {
      {"X-FEN, outer rooks", "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w KQkq - 0 1", "KQkq"},
      {"X-FEN, inner rooks", "rrnkqbbn/pppppppp/8/8/8/8/PPPPPPPP/NBBQKNRR w Gb - 0 1", "Gb"},
      {"Shredder, corner rooks", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", "HAha"},
      {"Shredder, inner rooks", "nrbqkbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBRN w GBgb - 0 1", "GBgb"},
      {"X-FEN, some rights", "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w Kq - 0 1", "Kq"},
      {"Shredder, some rights", "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w Fh - 0 1", "Fh"},
  };
  const std::string path = testing::TempDir() + "tarvo_960_" + std::to_string(::getpid()) + ".epd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << c.line << "\n";
    const auto fens = generate(request(8, 5, path));
    ASSERT_EQ(fens.size(), 8u);
    std::size_t with_rights = 0;
    for (const std::string& fen : fens) {
      SCOPED_TRACE(fen);
      std::istringstream words(fen);
      std::string field;
      words >> field >> field >> field;  // the third field
      with_rights += field != "-";
      for (const char r : field)
        EXPECT_TRUE(field == "-" || c.letters.find(r) != std::string::npos) << "the book's own notation";
      // Only rights the position still has: reading the FEN back drops none.
      Board b;
      ASSERT_NO_THROW(b = Board::from(fen, true));
      const bool shredder = c.letters.find_first_of("KQkq") == std::string::npos;
      EXPECT_EQ(b.fen(shredder ? CastlingStyle::Shredder : CastlingStyle::XFen), fen);
      EXPECT_EQ(b.checkers, 0u);
    }
    // Two or three random plies seldom touch both kings and every rook.
    EXPECT_GE(with_rights, fens.size() / 2) << "rights survive";
  }
  std::remove(path.c_str());
}

TEST(Genfens, FromAPgnBook) {
  // Each game's final position is an opening of the book; games that are
  // not usable are passed over. Named .pgn, or told by its first tag.
  const std::string pgn =
      "[Event \"Queen's Gambit\"]\n[Result \"*\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 {book} *\n\n"
      "[Event \"Sicilian\"]\n\n1. e4 c5 2. Nf3 (2. Nc3 Nc6) d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 *\n\n"
      "[Event \"broken\"]\n\n1. e4 e5 2. Ke3 *\n\n";
  const std::string QGD = "rnbqkb1r/ppp2ppp/4pn2/3p4/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 2 4";
  const std::string NAJDORF = "rnbqkb1r/1p2pppp/p2p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R w KQkq - 0 6";
  for (const std::string name : {"openings.pgn", "openings.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = testing::TempDir() + "tarvo_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path) << pgn;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_book(path), (std::vector<std::string>{QGD, NAJDORF}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "genfens: book: 1 games skipped: 1 illegal move\n");
    testing::internal::CaptureStderr();
    const auto fens = generate(request(6, 9, path));
    ASSERT_EQ(fens.size(), 6u);
    EXPECT_EQ(generate(request(6, 9, path)), fens) << "the same seed and book, the same positions";
    testing::internal::GetCapturedStderr();
    for (const std::string& fen : fens) {
      expect_playable(fen);
      // Two or three plies after move 4 or 6.
      const std::uint64_t ply = Board::from(fen).game_ply();
      EXPECT_TRUE((ply >= 8 && ply <= 9) || (ply >= 12 && ply <= 13)) << fen;
    }
    std::remove(path.c_str());
  }
}

}  // namespace
