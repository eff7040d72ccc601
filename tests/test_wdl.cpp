/*
 * Checks the win, draw and loss chances at two levels: wdl_of and wdl_material called directly,
 * over a sweep of scores, then the wdl field of the info lines that the command loop prints. Both
 * levels rest on one rule, that the three numbers add up to 1000.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board.hpp"
#include "score.hpp"
#include "test_util.hpp"
#include "uci/uci.hpp"
#include "wdl.hpp"

using namespace tarvo;

namespace {

TEST(Wdl, ChancesArePerMilleAndFollowTheScore) {
  // 78 fits 16 pawns at 1, 8 minor pieces at 3, 4 rooks at 5 and 2 queens at 9.
  EXPECT_EQ(wdl_material(Board::from(START_FEN)), 78);
  EXPECT_EQ(wdl_material(Board::from("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1")), 1);
  for (int material : {0, 17, 40, 78, 100}) {
    SCOPED_TRACE(material);
    // The worst possible chances, so the first score passes the comparisons below.
    Wdl previous{0, 0, 1000};
    for (std::int32_t score = -3000; score <= 3000; score += 25) {
      const Wdl w = wdl_of(score, material);
      EXPECT_EQ(w.win + w.draw + w.loss, 1000u) << score;
      // A better score never lowers the win or raises the loss.
      EXPECT_GE(w.win, previous.win) << score;
      EXPECT_LE(w.loss, previous.loss) << score;
      // The model is the same for both sides.
      const Wdl mirrored = wdl_of(-score, material);
      EXPECT_EQ(w.win, mirrored.loss) << score;
      previous = w;
    }
    EXPECT_EQ(wdl_of(0, material).win, wdl_of(0, material).loss);
    EXPECT_GT(wdl_of(2000, material).win, 950u);
  }
  const Wdl mating = wdl_of(MATE - 3, 40), mated = wdl_of(-MATE + 4, 40);
  EXPECT_EQ(mating.win, 1000u);
  EXPECT_EQ(mated.loss, 1000u);
}

TEST(Wdl, InfoLinesCarryTheChancesWhenAsked) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    UciState state(1);
    testing::internal::CaptureStdout();
    run_line(state, "setoption name Threads value 1");
    run_line(state, std::string("setoption name UCI_ShowWDL value ") + (show ? "true" : "false"));
    run_line(state, "position startpos");
    run_line(state, "go depth 4");
    const std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (const std::string& l : lines_of(out)) {
      if (l.rfind("info depth ", 0) != 0)
        continue;
      ++lines;
      const auto at = l.find(" wdl ");
      // ASSERT leaves the test on a mismatch, so at + 5 below is never computed from npos.
      ASSERT_EQ(at != std::string::npos, show) << l;
      if (!show)
        continue;
      std::istringstream in(l.substr(at + 5));
      unsigned w = 0, d = 0, loss = 0;
      in >> w >> d >> loss;
      EXPECT_EQ(w + d + loss, 1000u) << l;
      EXPECT_LT(l.find(" score "), at) << "after the score";
    }
    // Without this, output with no info lines would pass the loop untested.
    EXPECT_GE(lines, 4);
  }
}

}  // namespace
