// SAN moves and the PGN reader.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.hpp"
#include "pgn.hpp"
#include "test_util.hpp"

using namespace tarvo;

namespace {

// A refused move gives the empty string, which matches the blank uci column of the refused cases,
// and r.move is looked at only when the parse succeeded.
std::string uci_of(const SanResult& r) { return r.error == SanError::None ? r.move.uci() : ""; }

// Each row is parsed on a freshly built board and checked three ways: the kind of refusal, the
// move found, and the board's FEN afterwards. Checking the error apart from the move matters
// because all refusals look the same once uci_of has turned them into an empty string.
TEST(San, ReadsMovesOfEveryKind) {
  const std::string START(START_FEN);
  const std::string KNIGHTS = "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1";
  // Rooks on a1 and a5 both reach a3. They share the a-file, so "Raa3" stays ambiguous and only
  // the rank, as in "R1a3", can tell them apart.
  const std::string ROOKS = "4k3/8/8/R7/8/8/8/R3K3 w - - 0 1";
  // Queens on a1, a3 and c1 all reach b2. The one on a1 shares its file with a3 and its rank with
  // c1, so neither "Qab2" nor "Q1b2" is enough for it and the full square is needed.
  const std::string QUEENS = "4k3/8/8/8/8/Q7/8/Q1Q4K w - - 0 1";
  // Both knights attack d4, but the one on e2 stands between its king on e1 and the rook on e8.
  // "Nd4" therefore has a single legal reading, while "Ned4" names the pinned knight and is
  // illegal.
  const std::string PINNED = "4r2k/8/8/8/8/8/2N1N3/4K3 w - - 0 1";
  // The pawn on a7 can step to a8 or capture the rook on b8, so one position serves both the plain
  // and the capturing promotions.
  const std::string PROMOTE = "1r5k/P7/8/8/8/8/8/K7 w - - 0 1";
  const std::string CASTLE = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const std::string EN_PASSANT = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
  // The pawn on b2 and the bishop on d2 can both take on c3, so the case of the first letter alone
  // decides between them.
  const std::string PAWN_OR_BISHOP = "4k3/8/8/8/8/2p5/1P1B4/4K3 w - - 0 1";
  struct Case {
    std::string fen, san;
    std::string uci;  // empty when refused
    SanError error;
  };
  // The three refusals mean different things. Unreadable is for text that does not have the shape
  // of a move, such as "N" or "e9"; Illegal is for well-formed text that fits no legal move here;
  // Ambiguous is for text that fits more than one. A new row has to pick its error by that
  // distinction.
  const Case cases[] = {
      {START, "e4", "e2e4", SanError::None},
      {START, "Nf3", "g1f3", SanError::None},
      {START, "Nf3+!?", "g1f3", SanError::None},  // signs are not checked
      {START, "e5", "", SanError::Illegal},
      {START, "Nd2", "", SanError::Illegal},  // its own pawn stands there
      {START, "Ke2", "", SanError::Illegal},
      {START, "O-O", "", SanError::Illegal},
      {START, "", "", SanError::Unreadable},
      {START, "N", "", SanError::Unreadable},
      {START, "e9", "", SanError::Unreadable},
      {START, "Zf3", "", SanError::Unreadable},
      {START, "1.e4", "", SanError::Unreadable},  // move numbers are the reader's business
      {START, "Nbgf3", "", SanError::Unreadable},
      // disambiguation by file, by rank, by both
      {KNIGHTS, "Nd2", "", SanError::Ambiguous},
      {KNIGHTS, "N1d2", "", SanError::Ambiguous},
      {KNIGHTS, "Nbd2", "b1d2", SanError::None},
      {KNIGHTS, "Nfd2", "f1d2", SanError::None},
      {KNIGHTS, "Nb1d2", "b1d2", SanError::None},
      {KNIGHTS, "Ncd2", "", SanError::Illegal},
      {ROOKS, "Ra3", "", SanError::Ambiguous},
      {ROOKS, "Raa3", "", SanError::Ambiguous},
      {ROOKS, "R1a3", "a1a3", SanError::None},
      {ROOKS, "R5a3", "a5a3", SanError::None},
      {QUEENS, "Qb2", "", SanError::Ambiguous},
      {QUEENS, "Qab2", "", SanError::Ambiguous},
      {QUEENS, "Q1b2", "", SanError::Ambiguous},
      {QUEENS, "Qa1b2", "a1b2", SanError::None},
      {QUEENS, "Qa1xb2", "a1b2", SanError::None},
      // only legal moves count: the pinned knight is no rival
      {PINNED, "Nd4", "c2d4", SanError::None},
      {PINNED, "Ned4", "", SanError::Illegal},
      // promotions, plain and capturing
      {PROMOTE, "a8=Q", "a7a8q", SanError::None},
      {PROMOTE, "a8Q+", "a7a8q", SanError::None},
      {PROMOTE, "a8=q", "a7a8q", SanError::None},
      {PROMOTE, "a8=N", "a7a8n", SanError::None},
      {PROMOTE, "axb8=R", "a7b8r", SanError::None},
      {PROMOTE, "a8", "", SanError::Illegal},  // a pawn must become something
      {PROMOTE, "a8=K", "", SanError::Unreadable},
      {PROMOTE, "Ka2=Q", "", SanError::Unreadable},
      // castling, in letters and in digits, each side
      {CASTLE, "O-O", "e1g1", SanError::None},
      {CASTLE, "O-O-O", "e1c1", SanError::None},
      {CASTLE, "0-0", "e1g1", SanError::None},
      {CASTLE, "0-0-0+", "e1c1", SanError::None},
      {CASTLE, "Kg1", "", SanError::Illegal},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O", "e8c8", SanError::None},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "O-O", "", SanError::Illegal},
      // en passant, with and without its square
      {EN_PASSANT, "exd6", "e5d6", SanError::None},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", "exd6", "", SanError::Illegal},
      // a lower-case b is a file, an upper-case B a bishop
      {PAWN_OR_BISHOP, "bxc3", "b2c3", SanError::None},
      {PAWN_OR_BISHOP, "Bxc3", "d2c3", SanError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen + " " + c.san);
    Board b = Board::from(c.fen);
    // Taken as text before the parse, so that a parser that tries moves on the board and fails to
    // restore it is caught, on refusals as well as on successes.
    const std::string before = b.fen();
    const SanResult r = parse_san(c.san, b);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(uci_of(r), c.uci);
    EXPECT_EQ(b.fen(), before) << "the board is only read";
  }
}

TEST(San, WrittenMovesReadBackAsThemselves) {
  // Every legal move along random games from positions rich in special
  // moves: written, then read, it is the same move, and its text is the
  // shortest SAN (the disambiguation no longer than it needs to be).
  const char* starts[] = {
      START_FEN.data(),
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "4k3/8/8/8/8/Q7/8/Q1Q4K w - - 0 1",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  // The fixed seed makes the games the same on each run, so a failing position comes up again.
  std::mt19937 rng(11);
  std::size_t checked = 0;
  for (const char* fen : starts)
    for (int game = 0; game < 6; ++game) {
      Board b = Board::from(fen);
      for (int ply = 0; ply < 40; ++ply) {
        const MoveList legal = gen_legal(b);
        // Mate or stalemate ends the game early. Leaving here also keeps the modulo by
        // legal.size() below from dividing by zero.
        if (legal.size() == 0)
          break;
        for (const Move m : legal) {
          const std::string text = san(b, m);
          const SanResult back = parse_san(text, b);
          ASSERT_EQ(back.error, SanError::None) << text << " in " << b.fen();
          ASSERT_EQ(back.move, m) << text << " in " << b.fen();
          // Without any one of its disambiguation characters it is ambiguous.
          std::string body = text;
          // Check and mate signs come off the copy so that it ends in the destination square,
          // which the length arithmetic below relies on.
          while (body.back() == '+' || body.back() == '#')
            body.pop_back();
          // Pawn moves start with a lower-case file and are left out. Castling starts with a
          // capital O and would pass the letter test, so it is excluded by name.
          if (!m.is_castling() && body[0] >= 'A' && body[0] <= 'Z') {
            // Drops the piece letter and the two characters of the destination: "Qa1xb2" has six
            // characters, so three are kept, "a1x", and removing the capture sign leaves "a1".
            std::string between = body.substr(1, body.size() - 3);
            if (!between.empty() && between.back() == 'x')
              between.pop_back();
            for (std::size_t k = 0; k < between.size(); ++k) {
              std::string shorter = text;
              // The index counts from the start of the full text, past the piece letter. It fits
              // both strings because body was only shortened at its end. For "Qa1b2" the two
              // trials are "Q1b2" and "Qab2".
              shorter.erase(1 + k, 1);
              EXPECT_EQ(parse_san(shorter, b).error, SanError::Ambiguous) << text << " in " << b.fen();
            }
          }
          ++checked;
        }
        // One random legal move carries the game on. It is not taken back, so the returned undo
        // record is dropped.
        play_unchecked(b, legal.moves[rng() % legal.size()]);
        b.trim_history();
      }
    }
  // Guards against a test that passes because it did little: if the games ended at once or the
  // move lists came back short, the loops above would have nothing to fail on.
  EXPECT_GT(checked, 5000u);

  struct Case {
    const char* fen;
    const char* uci;
    const char* san;
  };
  // The round trip cannot see a wrong or missing check sign, since the parser accepts signs
  // without checking them. These rows pin the exact text, for example "#" for the back-rank mate
  // and no "+" for a8=Q.
  const Case cases[] = {
      {"4k3/8/8/8/8/Q7/8/Q1Q4K w - - 0 1", "a1b2", "Qa1b2"},     {"4k3/8/8/8/8/Q7/8/Q1Q4K w - - 0 1", "c1b2", "Qcb2"},
      {"4k3/8/8/8/8/Q7/8/Q1Q4K w - - 0 1", "a3b2", "Q3b2"},      {"4r2k/8/8/8/8/8/2N1N3/4K3 w - - 0 1", "c2d4", "Nd4"},
      {"1r5k/P7/8/8/8/8/8/K7 w - - 0 1", "a7a8q", "a8=Q"},  // the rook shields the king
      {"1r5k/P7/8/8/8/8/8/K7 w - - 0 1", "a7b8n", "axb8=N"},     {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "O-O-O"}, {"6k1/5ppp/8/8/8/8/8/R3K3 w Q - 0 1", "a1a8", "Ra8#"},
  };
  for (const Case& c : cases) {
    Board b = Board::from(c.fen);
    EXPECT_EQ(san(b, legal_move(b, c.uci)), c.san) << c.fen;
  }
}

// ---------------------------------------------------------------- PGN

std::vector<PgnGame> read_all(const std::string& text, PgnCounts* counts = nullptr) {
  std::istringstream in(text);
  PgnReader reader(in);
  std::vector<PgnGame> games;
  // The loop ends at the first empty result, which stands for the end of the stream; a malformed
  // game is passed over inside read_game and does not end it.
  while (auto g = read_game(reader))
    games.push_back(std::move(*g));
  // The reader's totals replace whatever the caller's object held, so one PgnCounts can be used
  // for several calls without adding up.
  if (counts)
    *counts = reader.counts;
  return games;
}

std::vector<std::string> uci_moves(const PgnGame& g) {
  std::vector<std::string> out;
  for (const PgnMove& m : g.moves)
    out.push_back(m.move.uci());
  return out;
}

TEST(Pgn, ReadsGamesWithTheirTagsMovesAndComments) {
  // As match managers write them (move comments with score, depth and time),
  // with the rest of what PGN allows: move numbers glued or apart, black's
  // "...", NAGs, marks, nested variations, comments of both kinds (one over
  // two lines, one inside a variation), escape lines and an escaped quote.
  const std::string text =
      "\xEF\xBB\xBF[Event \"Tarvo \\\"gauntlet\\\"\"]\n"
      "[White \"Tarvo\"]\n"
      "[Black \"Opponent\"]\n"
      "[Result \"1-0\"]\n"
      "\n"
      "% an escape line\n"
      "{a comment before the first move} 1. e4 {+0.35/12 0.123s} 1... e5 {-0.20/11 0.101s}\n"
      "2.Nf3 $1 Nc6!? (2... d6 3. d4 (3. Bc4 {inside} Be7) exd4) 3. Bc4 Nf6?? ; a line comment\n"
      "4. Ng5 {first line\n"
      "second line} d5 5. exd5 Nxd5 6. Nxf7 Kxf7 7. Qf3+ Ke6 8. Nc3 Ncb4 9. O-O c6 10. d4 exd4\n"
      "11. Re1+ Kd7 12. Qf7+ Be7 1-0\n"
      "\n"
      "[White \"A\"]\n"
      "[Black \"B\"]\n"
      "[SetUp \"1\"]\n"
      "[FEN \"4k3/P7/8/8/8/8/8/4K2R w K - 0 40\"]\n"
      "[Result \"*\"]\n"
      "\n"
      "40. a8=Q+ Kd7 41. O-O {+9.99/1 0.001s} *\n"
      "\n"
      "[White \"C\"]\n"
      "[Result \"1/2-1/2\"]\n"
      "\n"
      "1/2-1/2\n";
  PgnCounts counts;
  const std::vector<PgnGame> games = read_all(text, &counts);
  // Must stop the test on failure, because the games are reached by index below.
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(counts.games, 3u);
  EXPECT_EQ(counts.skipped_total(), 0u);
  EXPECT_EQ(counts.skipped_text(), "");

  const PgnGame& g = games[0];
  EXPECT_EQ(g.tag("Event"), "Tarvo \"gauntlet\"");
  EXPECT_EQ(g.tag("White"), "Tarvo");
  EXPECT_EQ(g.tag("Black"), "Opponent");
  EXPECT_EQ(g.tag("Result"), "1-0");
  EXPECT_EQ(g.tag("FEN"), std::nullopt);
  EXPECT_EQ(g.result, "1-0");
  EXPECT_EQ(g.start_fen, START_FEN);
  // Twelve moves by each side, 24 entries. The moves inside the parentheses, such as 2... d6 and
  // 3. Bc4 Be7, must not show up here.
  const std::vector<std::string> expected = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "f3g5", "d7d5",
                                             "e4d5", "f6d5", "g5f7", "e8f7", "d1f3", "f7e6", "b1c3", "c6b4",
                                             "e1g1", "c7c6", "d2d4", "e5d4", "f1e1", "e6d7", "f3f7", "f8e7"};
  EXPECT_EQ(uci_moves(g), expected);
  ASSERT_EQ(g.moves.size(), expected.size());
  // The comment standing before 1. e4 does not end up on that move; only the text that follows it
  // does.
  EXPECT_EQ(g.moves[0].comment, "+0.35/12 0.123s");
  EXPECT_EQ(g.moves[1].comment, "-0.20/11 0.101s");
  EXPECT_EQ(g.moves[2].comment, "");
  EXPECT_EQ(g.moves[5].comment, "a line comment");
  // The line break inside the braces is read as a single space.
  EXPECT_EQ(g.moves[6].comment, "first line second line");
  // The board before each move is the one the move was read on.
  std::size_t i = 0;
  g.replay([&](const Board& before, const PgnMove& m) {
    Board b = before;
    EXPECT_TRUE(gen_legal(b).contains(m.move)) << i;
    // Index 16 is White's ninth move, as 16 / 2 + 1 = 9. The FEN's halfmove clock of 4 counts
    // Qf3+, Ke6, Nc3 and Ncb4 since the capture on f7.
    if (i == 16) {
      EXPECT_EQ(before.fen(), "r1bq1b1r/ppp3pp/4k3/3np3/1nB5/2N2Q2/PPPP1PPP/R1B1K2R w KQ - 4 9") << "before 9. O-O";
    }
    ++i;
  });
  // Shows that the callback ran once for each move; without it a replay that visited nothing would
  // pass the checks inside.
  EXPECT_EQ(i, expected.size());
  EXPECT_EQ(g.final_position().fen(), "r1bq3r/pp1kbQpp/2p5/3n4/1nBp4/2N5/PPP2PPP/R1B1R1K1 w - - 4 13");

  const PgnGame& setup = games[1];
  EXPECT_EQ(setup.start_fen, "4k3/P7/8/8/8/8/8/4K2R w K - 0 40");
  EXPECT_EQ(uci_moves(setup), (std::vector<std::string>{"a7a8q", "e8d7", "e1g1"}));
  EXPECT_EQ(setup.moves[2].comment, "+9.99/1 0.001s");
  EXPECT_EQ(setup.result, "*");

  // A game with a result but no moves is still a game, not a skipped one, and its final position
  // is its starting position.
  EXPECT_TRUE(games[2].moves.empty());
  EXPECT_EQ(games[2].result, "1/2-1/2");
  EXPECT_EQ(games[2].final_position().fen(), START_FEN);
}

TEST(Pgn, MalformedGamesAreCountedAndPassedOver) {
  // Each bad game sits between two good ones: it is counted under its
  // reason, and both neighbours are read whole.
  const std::string GOOD = "[Result \"1-0\"]\n\n1. f3 e5 2. g4 Qh4# 0-1\n\n";
  struct Case {
    std::string name, bad;
    PgnSkip reason;
  };
  // Several rows fix which reason applies when more than one could. An ambiguous move counts as
  // illegal, a SetUp tag without a FEN counts as a bad FEN, and an illegal move wins over a
  // missing result.
  const Case cases[] = {
      {"illegal move", "[Result \"*\"]\n\n1. e4 e5 2. Ke3 Nc6 *\n\n", PgnSkip::IllegalMove},
      {"ambiguous move", "[FEN \"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1\"]\n\n1. Nd2 *\n\n", PgnSkip::IllegalMove},
      {"unreadable move", "[Result \"*\"]\n\n1. e4 e5 2. Xx9 *\n\n", PgnSkip::UnreadableMove},
      {"null move", "1. e4 -- 2. d4 *\n\n", PgnSkip::UnreadableMove},
      {"bad FEN", "[SetUp \"1\"]\n[FEN \"8/8/8 w - - 0 1\"]\n\n1. e4 *\n\n", PgnSkip::BadFen},
      {"SetUp without FEN", "[SetUp \"1\"]\n\n1. e4 *\n\n", PgnSkip::BadFen},
      {"variant", "[Variant \"Chess960\"]\n\n1. e4 *\n\n", PgnSkip::Variant},
      {"no result", "[Result \"*\"]\n\n1. e4 e5 2. Nf3\n\n", PgnSkip::NoResult},
      {"result only in a variation", "1. e4 (1. d4 1-0) e5\n\n", PgnSkip::NoResult},
      {"illegal move and no result", "1. e4 e4\n\n", PgnSkip::IllegalMove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgnCounts counts;
    const auto games = read_all(GOOD + c.bad + GOOD, &counts);
    ASSERT_EQ(games.size(), 2u);
    for (const PgnGame& g : games) {
      EXPECT_EQ(g.moves.size(), 4u);
      // The good game's tag says 1-0 but its moves end in 0-1, so this also pins that the result
      // comes from the move text and not from the tag.
      EXPECT_EQ(g.result, "0-1");
    }
    EXPECT_EQ(counts.games, 2u);
    EXPECT_EQ(counts.skipped_total(), 1u);
    // With the total of one checked above, this means the game was counted under this reason and
    // no other.
    EXPECT_EQ(counts.skipped[std::size_t(c.reason)], 1u) << counts.skipped_text();
  }

  // The stream ends inside a game: in its tags, its moves, a comment or a
  // variation.
  for (const std::string tail : {"[Event \"x\"]\n", "1. e4 e5", "1. e4 {unfinished", "1. e4 (1. d4"}) {
    SCOPED_TRACE(tail);
    PgnCounts counts;
    EXPECT_EQ(read_all(GOOD + tail, &counts).size(), 1u);
    // Unlike the missing-result rows, where another game follows, here the stream itself runs out,
    // and that has its own reason. Tags alone are enough to count as a begun game.
    EXPECT_EQ(counts.skipped[std::size_t(PgnSkip::Truncated)], 1u) << counts.skipped_text();
  }
  PgnCounts counts;
  EXPECT_TRUE(read_all("\n\n  \n", &counts).empty());
  EXPECT_EQ(counts.skipped_total(), 0u) << "blank lines are no game";
  // These three games have no tags or blank lines between them, so the result sign alone must
  // separate them. The summary names the unreadable move first although the illegal one comes
  // first in the stream.
  read_all(GOOD + "1. e4 e4 *\n" + "1. Zz *\n" + "1. e4 *\n", &counts);
  EXPECT_EQ(counts.skipped_text(), "2 games skipped: 1 unreadable move, 1 illegal move");
}

TEST(Pgn, DamagedStreamsNeverStopTheReader) {
  // Bytes of a good stream overwritten, dropped or doubled at random: every
  // game is either handed out whole (its moves replay legally) or counted,
  // and reading always reaches the end.
  const std::string good =
      "[Event \"e\"]\n[FEN \"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n\n1. O-O {c} O-O-O 2. Rab1 (2. Ra8+) Rd2 *\n\n"
      "[Event \"f\"]\n\n1. e4 $2 e5 ; x\n2. Nf3 Nc6 3. Bb5 a6 {a {b} 4. Ba4 1-0\n\n"
      "1. d4 d5 2. c4 dxc4 3. e4 b5 4. a4 c6 5. axb5 cxb5 6. Qf3 1/2-1/2\n";
  // Mostly characters that PGN gives a meaning to, so that an edit is likely to open or close a
  // tag, comment or variation, plus one byte outside ASCII.
  const std::string noise = "[]{}();\"\\.$!?+#=-0123456789abcdefghxKQRBNO \n\r\t\xFF";
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    std::string text = good;
    // One to four edits a round. Each removes at most eight bytes, so the text cannot become empty
    // and the modulo below stays valid.
    for (int k = 0; k < 1 + round % 4; ++k) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = noise[rng() % noise.size()];
          break;
        case 1:
          text.erase(at, 1 + rng() % 8);
          break;
        default:
          // substr makes its copy before the insertion, so a piece of up to eight bytes ends up
          // twice in a row; near the end it is simply shorter.
          text.insert(at, text.substr(at, 1 + rng() % 8));
          break;
      }
    }
    SCOPED_TRACE(text);
    PgnCounts counts;
    const auto games = read_all(text, &counts);
    ASSERT_EQ(counts.games, games.size());
    // The undamaged stream holds three games and edits can split them into more. The bound catches
    // a reader that counts the same stretch of text again and again.
    ASSERT_LE(games.size() + counts.skipped_total(), 12u);
    for (const PgnGame& g : games)
      g.replay([](const Board& before, const PgnMove& m) {
        // A failed ASSERT in a lambda leaves only the lambda, so the replay goes on to the next
        // move and the test itself is not stopped.
        Board b = before;
        ASSERT_TRUE(gen_legal(b).contains(m.move));
      });
  }
}

}  // namespace
