#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "nnue/nnue.hpp"
#include "test_util.hpp"

using namespace tarvo;

namespace {

// The output layer by the letter of its definition, in 64-bit arithmetic
// with every wrap-around made explicit; a reference for both real forms.
std::int32_t wrap32(std::int64_t x) {
  std::uint64_t u = std::uint64_t(x) & 0xFFFFFFFFu;
  return u >= 0x80000000u ? std::int32_t(std::int64_t(u) - (std::int64_t(1) << 32)) : std::int32_t(u);
}

std::int32_t reference_output(const Accumulator& acc, Colour side, const Network& net) {
  const auto& us = side == White ? acc.white : acc.black;
  const auto& them = side == White ? acc.black : acc.white;
  auto act = [](std::int16_t v) -> std::int64_t {
    std::int64_t c = v < 0 ? 0 : v > 255 ? 255 : v;
    return c * c;
  };
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < net.hidden(); ++i) {
    sum += act(us[i]) * net.output_weights[i];
    sum += act(them[i]) * net.output_weights[net.hidden() + i];
  }
  std::int32_t s = wrap32(sum);
  s = s / 255;
  s = wrap32(std::int64_t(s) + net.output_bias);
  s = wrap32(std::int64_t(s) * 400);
  return s / 16320;
}

std::unique_ptr<Network> zero_network(std::size_t hidden = NNUE_NARROW) { return std::make_unique<Network>(hidden); }

// Random weights of every kind that the overflow bounds accept: lanes that
// fall below 0, inside 0..255 and above it, output weights of both signs.
std::unique_ptr<Network> bounded_random_network(std::size_t hidden, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::int16_t(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  auto net = zero_network(hidden);
  for (auto& w : net->feature_weights)
    w = pick(-60, 60);
  for (auto& b : net->feature_biases)
    b = pick(-150, 400);
  for (auto& w : net->output_weights)
    w = pick(-16, 16);
  net->output_bias = pick(-1000, 1000);
  return net;
}

constexpr std::size_t WIDTHS[] = {NNUE_NARROW, NNUE_WIDE};

Accumulator zero_accumulator() {
  Accumulator acc;
  acc.white.fill(0);
  acc.black.fill(0);
  return acc;
}

std::int16_t random_lane(std::mt19937& rng) {
  // Mostly the interesting range of the activation, sometimes anything,
  // sometimes the very ends of the 16-bit range.
  switch (rng() % 4) {
    case 0:
      return std::int16_t(std::uniform_int_distribution<int>(-32768, 32767)(rng));
    case 1: {
      static constexpr std::int16_t ENDS[] = {-32768, -32767, -1, 0, 1, 254, 255, 256, 32766, 32767};
      return ENDS[rng() % std::size(ENDS)];
    }
    default:
      return std::int16_t(std::uniform_int_distribution<int>(-40, 300)(rng));
  }
}

std::int16_t random_weight(std::mt19937& rng, bool narrow) {
  if (narrow)
    return std::int16_t(std::uniform_int_distribution<int>(-128, 128)(rng));
  if (rng() % 4 == 0)
    return rng() % 2 ? std::int16_t(32767) : std::int16_t(-32768);
  return std::int16_t(std::uniform_int_distribution<int>(-32768, 32767)(rng));
}

}  // namespace

TEST(NnueOutput, ScaleOutputWorkedNumbers) {
  struct Case {
    std::int64_t sum;
    std::int16_t bias;
    std::int32_t expected;
  };
  const Case cases[] = {
      {1'000'000, 7035, 268},
      {-5'000'000, 7035, -308},
      {0, 7035, 172},
      {0, 0, 0},
      // Truncation toward zero at both divisions.
      {-254, 0, 0},
      {-255 * 41, 0, -1},
      // /255 then *400 wraps past 2^31: 2,147,483,647 / 255 = 8,421,504;
      // * 400 = 3,368,601,600, which wraps to -926,365,696; / 16,320 = -56,762.6.
      {std::numeric_limits<std::int32_t>::max(), 0, -56762},
      // -2,147,483,648 / 255 = -8,421,504; - 32,768 = -8,454,272; * 400 =
      // -3,381,708,800, which wraps to 913,258,496; / 16,320 = 55,959.5.
      {std::numeric_limits<std::int32_t>::min(), -32768, 55959},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nnue::scale_output(std::uint32_t(wrap32(c.sum)), c.bias), c.expected) << "sum " << c.sum;
}

TEST(NnueOutput, WorkedNumbersThroughTheNetwork) {
  // One active lane of 100 (activation 10,000) and one output weight give
  // the sums 1,000,000 and -5,000,000; no active lane gives 0.
  // Either width, with the lane near the start and at the very end, so a
  // wide network's upper lanes and its second half of weights are read.
  struct Case {
    std::int16_t lane, weight;
    std::int32_t expected;
  };
  const Case cases[] = {{100, 100, 268}, {100, -500, -308}, {0, 100, 172}, {-300, 100, 172}};
  for (std::size_t hidden : WIDTHS)
    for (std::size_t index : {std::size_t(37), hidden - 1}) {
      SCOPED_TRACE(std::to_string(hidden) + " units, lane " + std::to_string(index));
      auto net = zero_network(hidden);
      net->output_bias = 7035;
      for (const Case& c : cases) {
        for (Colour side : {White, Black}) {
          Accumulator acc = zero_accumulator();
          (side == White ? acc.white : acc.black)[index] = c.lane;
          net->output_weights[index] = c.weight;
          EXPECT_EQ(nnue::evaluate_scalar(acc, side, *net), c.expected) << c.lane << " " << c.weight;
          EXPECT_EQ(nnue::evaluate_vector(acc, side, *net), c.expected) << c.lane << " " << c.weight;
          // The same lane seen as the other side's uses the other half of the
          // output weights, which are all zero here.
          EXPECT_EQ(nnue::evaluate_scalar(acc, opponent(side), *net), 172);
          EXPECT_EQ(nnue::evaluate_vector(acc, opponent(side), *net), 172);
        }
      }
    }
}

TEST(NnueOutput, ScalarAndVectorAgreeOnRandomNetworks) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    auto net = zero_network(WIDTHS[round / 2 % 2]);
    // Alternate between networks the narrow vector product may serve and
    // networks that need the wide one.
    bool narrow = round % 2 == 0;
    for (auto& w : net->output_weights)
      w = random_weight(rng, narrow);
    net->output_bias = std::int16_t(rng());
    ASSERT_EQ(nnue::output_weights_fit_16bit(*net), narrow);
    for (int a = 0; a < 10; ++a) {
      Accumulator acc;
      for (auto& v : acc.white)
        v = random_lane(rng);
      for (auto& v : acc.black)
        v = random_lane(rng);
      for (Colour side : {White, Black}) {
        std::int32_t expected = reference_output(acc, side, *net);
        ASSERT_EQ(nnue::evaluate_scalar(acc, side, *net), expected) << "round " << round << ", " << net->hidden();
        ASSERT_EQ(nnue::evaluate_vector(acc, side, *net), expected) << "round " << round << ", " << net->hidden();
      }
    }
  }
}

TEST(NnueOutput, ScalarAndVectorAgreeAtTheExtremes) {
  // Every lane saturated against the largest weights: the 32-bit sum wraps
  // several times over.
  const std::int16_t lanes[] = {255, 32767, -32768, 0};
  const std::int16_t weights[] = {32767, -32768, 128, -128, 127};
  for (std::size_t hidden : WIDTHS) {
    auto net = zero_network(hidden);
    for (std::int16_t lane : lanes) {
      for (std::int16_t w : weights) {
        for (std::int16_t bias : {std::int16_t(32767), std::int16_t(-32768), std::int16_t(0)}) {
          for (auto& x : net->output_weights)
            x = w;
          net->output_weights[3] = std::int16_t(-w / 2);
          net->output_bias = bias;
          Accumulator acc;
          acc.white.fill(lane);
          acc.black.fill(lane);
          acc.black[0] = 200;
          for (Colour side : {White, Black}) {
            std::int32_t expected = reference_output(acc, side, *net);
            EXPECT_EQ(nnue::evaluate_scalar(acc, side, *net), expected)
                << hidden << ": " << lane << " " << w << " " << bias;
            EXPECT_EQ(nnue::evaluate_vector(acc, side, *net), expected)
                << hidden << ": " << lane << " " << w << " " << bias;
          }
        }
      }
    }
  }
}

TEST(NnueOutput, BuiltInNetworkMatchesReference) {
  std::mt19937 rng(7);
  for (int a = 0; a < 100; ++a) {
    Accumulator acc;
    for (auto& v : acc.white)
      v = random_lane(rng);
    for (auto& v : acc.black)
      v = random_lane(rng);
    for (Colour side : {White, Black})
      ASSERT_EQ(acc.evaluate(side), reference_output(acc, side, MODEL));
  }
}

TEST(NnueIndex, TableAndMirror) {
  struct Case {
    Piece piece;
    Square sq;
    std::size_t white_idx, black_idx;
  };
  const Case cases[] = {
      {WP, E2, 12, 436}, {BK, E8, 764, 324}, {WR, H1, 199, 639}, {WP, A1, 0, 6 * 64 + 56}, {BK, H8, 767, 5 * 64 + 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feature_index(White, c.piece, c.sq), c.white_idx) << int(c.piece) << " " << int(c.sq);
    EXPECT_EQ(feature_index(Black, c.piece, c.sq), c.black_idx) << int(c.piece) << " " << int(c.sq);
  }
  // Black's view of a piece is White's view of the colour-swapped piece on
  // the mirrored square, and every row lies inside the weights.
  for (int p = WP; p <= BK; ++p) {
    Piece swapped = Piece(p < 6 ? p + 6 : p - 6);
    for (int s = A1; s <= H8; ++s) {
      EXPECT_EQ(feature_index(Black, Piece(p), Square(s)), feature_index(White, swapped, flip_rank(Square(s))));
      EXPECT_LT(feature_index(White, Piece(p), Square(s)), NNUE_INPUTS);
      EXPECT_LT(feature_index(Black, Piece(p), Square(s)), NNUE_INPUTS);
    }
  }
}

TEST(NnueImage, EmbeddedImageIsWholeAndAligned) {
  EXPECT_EQ(nnue::embedded_image_size(), image_bytes(MODEL.hidden()));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(MODEL.feature_weights.data()) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Network(NNUE_WIDE).feature_weights.data()) % 64, 0u);
}

// ---------------------------------------------------------------------------
// Accumulator updates, against a lane-by-lane model of the defined rule.

namespace {

struct Placement {
  Piece piece;
  Square sq;
};

// lanes + rows added - rows removed, each lane modulo 2^16.
Accumulator expected_after(const Accumulator& start, const std::vector<Placement>& added,
                           const std::vector<Placement>& removed) {
  Accumulator out{};
  const std::size_t hidden = MODEL.hidden();
  for (std::size_t i = 0; i < hidden; ++i) {
    std::int64_t w = start.white[i], b = start.black[i];
    for (const Placement& p : added) {
      w += MODEL.feature_weights[feature_index(White, p.piece, p.sq) * MODEL.hidden() + i];
      b += MODEL.feature_weights[feature_index(Black, p.piece, p.sq) * MODEL.hidden() + i];
    }
    for (const Placement& p : removed) {
      w -= MODEL.feature_weights[feature_index(White, p.piece, p.sq) * MODEL.hidden() + i];
      b -= MODEL.feature_weights[feature_index(Black, p.piece, p.sq) * MODEL.hidden() + i];
    }
    out.white[i] = std::int16_t(std::uint16_t(std::uint64_t(w) & 0xFFFF));
    out.black[i] = std::int16_t(std::uint16_t(std::uint64_t(b) & 0xFFFF));
  }
  return out;
}

// Lanes at or next to both ends of the range, so that almost any change
// toward the nearer end wraps.
Accumulator edge_accumulator(std::mt19937& rng) {
  Accumulator acc;
  for (auto* lanes : {&acc.white, &acc.black})
    for (auto& v : *lanes) {
      int r = int(rng() % 2);
      v = std::int16_t(rng() % 2 ? 32767 - r : -32768 + r);
    }
  return acc;
}

bool any_lane_wraps(const Accumulator& start, const Accumulator& after, const std::vector<Placement>& added,
                    const std::vector<Placement>& removed) {
  for (std::size_t i = 0; i < MODEL.hidden(); ++i) {
    std::int64_t w = start.white[i];
    for (const Placement& p : added)
      w += MODEL.feature_weights[feature_index(White, p.piece, p.sq) * MODEL.hidden() + i];
    for (const Placement& p : removed)
      w -= MODEL.feature_weights[feature_index(White, p.piece, p.sq) * MODEL.hidden() + i];
    if (w != after.white[i])
      return true;
  }
  return false;
}

// Each case with a network of each width in use: the built-in one for 256
// units, random weights within the bounds for 512.
class AccumulatorWidth : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (GetParam() != MODEL.hidden()) {
      ASSERT_EQ(nnue::use_network(*bounded_random_network(GetParam(), 41)), "");
    }
    ASSERT_EQ(MODEL.hidden(), GetParam());
  }
  void TearDown() override { nnue::use_builtin_network(); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Widths, AccumulatorWidth, testing::ValuesIn(WIDTHS),
                         [](const testing::TestParamInfo<std::size_t>& p) { return std::to_string(p.param); });

TEST_P(AccumulatorWidth, DefaultsAreTheBiases) {
  Accumulator acc = Accumulator::defaults();
  for (std::size_t i = 0; i < MODEL.hidden(); ++i) {
    EXPECT_EQ(acc.white[i], MODEL.feature_biases[i]);
    EXPECT_EQ(acc.black[i], MODEL.feature_biases[i]);
  }
  Board empty{};
  empty.pieces_array.fill(NO_PIECE);
  EXPECT_TRUE(same_lanes(Accumulator::from_board(empty), acc));
}

TEST_P(AccumulatorWidth, EachKindOfMoveChangesTheRightRowsIncludingWrap) {
  struct Case {
    const char* name;
    const char* fen;
    const char* move;
    std::vector<Placement> added, removed;
  };
  const Case cases[] = {
      {"quiet", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", "c1g5", {{WB, G5}}, {{WB, C1}}},
      {"capture", "4k3/5r2/8/4N3/8/8/8/4K3 w - - 0 1", "e5f7", {{WN, F7}}, {{WN, E5}, {BR, F7}}},
      {"promotion", "4k3/8/8/8/8/8/1p6/4K3 b - - 0 1", "b2b1n", {{BN, B1}}, {{BP, B2}}},
      {"capture promotion", "4k3/8/8/8/8/8/6p1/4K2R b - - 0 1", "g2h1q", {{BQ, H1}}, {{BP, G2}, {WR, H1}}},
      {"en passant, White", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", {{WP, D6}}, {{WP, E5}, {BP, D5}}},
      {"en passant, Black", "4k3/8/8/8/1Pp5/8/8/4K3 b - b3 0 1", "c4b3", {{BP, B3}}, {{BP, C4}, {WP, B4}}},
      {"castling short", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", {{WK, G1}, {WR, F1}}, {{WK, E1}, {WR, H1}}},
      {"castling long", "r3k3/8/8/8/8/8/8/4K3 b q - 0 1", "e8c8", {{BK, C8}, {BR, D8}}, {{BK, E8}, {BR, A8}}},
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = Board::from(c.fen);
    const PieceChanges changes = piece_changes(b, legal_move(b, c.move));
    bool wrapped = false;
    for (int trial = 0; trial < 8; ++trial) {
      const Accumulator start = trial == 0 ? Accumulator::from_board(b) : edge_accumulator(rng);
      Accumulator acc;
      acc.apply(start, changes);
      ASSERT_TRUE(same_lanes(acc, expected_after(start, c.added, c.removed))) << "trial " << trial;
      wrapped = wrapped || any_lane_wraps(start, acc, c.added, c.removed);
    }
    // Only meaningful when the rows are not all zero, as in any real network.
    EXPECT_TRUE(wrapped) << "no lane crossed the 16-bit range";
  }
  // A null move changes nothing.
  const Accumulator start = edge_accumulator(rng);
  Accumulator acc;
  acc.apply(start, PieceChanges{});
  EXPECT_TRUE(same_lanes(acc, start));
}

TEST(Accumulator, BadArgumentsAreInternalErrors) {
  // An en-passant flag on a knight's move: no such move can be made.
  const Board b = Board::from("4k3/8/8/3pN3/8/8/8/4K3 w - d6 0 1");
  EXPECT_THROW(piece_changes(b, Move::from_flags(E5, D6, FLAG_EN_PASSANT)), InternalError);
  PieceChanges three_added;
  three_added.adds = 3;
  Accumulator acc;
  EXPECT_THROW(acc.apply(Accumulator::defaults(), three_added), InternalError);
  AccumulatorStack stack;
  EXPECT_THROW(stack.at(3), InternalError) << "no root was set";
}

// ---------------------------------------------------------------------------
// Whole positions.

namespace {

// Naive from-scratch accumulator of a board's placement.
Accumulator rebuilt(const Board& b) {
  std::vector<Placement> pieces;
  for (int s = A1; s <= H8; ++s)
    if (b.pieces_array[s] != NO_PIECE)
      pieces.push_back({b.pieces_array[s], Square(s)});
  return expected_after(Accumulator::defaults(), pieces, {});
}

const char* const POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/8/8/8/8/8/8/4K3 b - - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
};

}  // namespace

TEST_P(AccumulatorWidth, FromBoardMatchesRule) {
  for (const char* fen : POSITIONS) {
    Board b = Board::from(fen);
    EXPECT_TRUE(same_lanes(Accumulator::from_board(b), rebuilt(b))) << fen;
  }
}

TEST_P(AccumulatorWidth, StackFollowsALineAndItsSideLinesLazily) {
  // A short game: castling both ways, an en-passant capture, captures, and
  // a promotion with capture; then a null move and a side line from the
  // middle of it. Every accumulator the stack hands out is the fresh one of
  // its position, whether it was asked for at each ply or only at the end.
  const char* start = "r3k2r/pPp5/8/3pP3/8/8/P7/R3K2R w KQkq d6 0 1";
  const char* line[] = {"e5d6", "e8g8", "b7a8q", "c7d6", "e1c1", "g8g7"};
  for (bool every_ply : {true, false}) {
    SCOPED_TRACE(every_ply ? "asked at every ply" : "asked at the end");
    AccumulatorStack stack;
    Board b = Board::from(start);
    stack.reset(b);
    std::vector<Board> boards{b};
    for (std::size_t ply = 0; ply < std::size(line); ++ply) {
      const Move m = legal_move(b, line[ply]);
      stack.push(ply, piece_changes(b, m));
      play_unchecked(b, m);
      boards.push_back(b);
      if (every_ply) {
        EXPECT_TRUE(same_lanes(stack.at(ply + 1), Accumulator::from_board(b))) << b.fen();
      }
    }
    EXPECT_TRUE(same_lanes(stack.at(std::size(line)), Accumulator::from_board(b))) << b.fen();
    // Back to ply 2 (taking moves back touches no accumulator), a null
    // move, then another move: the entries beyond are rebuilt, not reused.
    Board side = boards[2];
    EXPECT_TRUE(same_lanes(stack.at(2), Accumulator::from_board(side)));
    stack.push(2, PieceChanges{});
    make_null_move(side);
    EXPECT_TRUE(same_lanes(stack.at(3), Accumulator::from_board(side))) << side.fen();
    const Move m = legal_move(side, "g8g7");
    stack.push(3, piece_changes(side, m));
    play_unchecked(side, m);
    EXPECT_TRUE(same_lanes(stack.at(4), Accumulator::from_board(side))) << side.fen();
  }
}

// ---------------------------------------------------------------------------
// Networks loaded at run time (the EvalFile option).

namespace {

// Puts the built-in network back however a test ends.
struct BuiltInAfterwards {
  ~BuiltInAfterwards() { nnue::use_builtin_network(); }
};

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "tarvo_nnue_" + std::to_string(::getpid()) + "_" + name;
}

// The bytes of `net`'s image: the arrays back to back, then the bias.
std::vector<char> image_of(const Network& net) {
  std::vector<char> bytes(image_bytes(net.hidden()));
  const std::size_t arrays = bytes.size() - 2;
  std::memcpy(bytes.data(), net.feature_weights.data(), arrays);
  std::memcpy(bytes.data() + arrays, &net.output_bias, 2);
  return bytes;
}

std::string write_file(const std::string& name, const void* bytes, std::size_t size) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(bytes), std::streamsize(size));
  return path;
}

const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp2ppbp/2n3p1/2p5/2BPP3/2P1B3/P3NPPP/R2Q1RK1 b - - 5 10",
    "8/5pk1/6p1/8/2Q5/8/5PPP/6K1 w - - 0 40",
};

}  // namespace

TEST(NnueLoad, TheBuiltInNetworkIsWithinTheBounds) {
  const nnue::Bounds b = nnue::check_bounds(MODEL);
  EXPECT_TRUE(b.violations.empty()) << b.violations.front();
  EXPECT_TRUE(nnue::builtin_network_in_use());
}

TEST(NnueLoad, ImagesOfEitherWidthLoadAndBadOnesAreRefused) {
  BuiltInAfterwards restore;
  const auto before = std::make_unique<Network>(MODEL);
  std::vector<std::int32_t> evals;
  for (const char* fen : FENS)
    evals.push_back(Accumulator::from_board(Board::from(fen)).evaluate(White));

  Network gen2;
  ASSERT_EQ(nnue::read_image(TARVO_NETS_DIR "/gen2.nnue", gen2), "");
  const auto wide = bounded_random_network(NNUE_WIDE, 8);
  // One lane that 32 pieces can push past 16 bits.
  auto wide_lane = std::make_unique<Network>(MODEL);
  for (std::size_t f = 0; f < NNUE_INPUTS; ++f)
    wide_lane->feature_weights[f * wide_lane->hidden() + 7] = 2000;
  // Activations at their top against large output weights: the 32-bit sum overflows.
  auto wide_sum = std::make_unique<Network>(MODEL);
  for (auto& b : wide_sum->feature_biases)
    b = 255;
  for (auto& w : wide_sum->output_weights)
    w = 30000;
  // The same faults in a 512-unit image, the lane in its upper half.
  auto wide_net_lane = std::make_unique<Network>(*wide);
  for (std::size_t f = 0; f < NNUE_INPUTS; ++f)
    wide_net_lane->feature_weights[f * NNUE_WIDE + 300] = 2000;
  // Output weights of 25 are safe for 256 units at their top but not for
  // 512: the bounds sum over every lane of the width.
  auto wide_net_sum = std::make_unique<Network>(*wide);
  for (auto& b : wide_net_sum->feature_biases)
    b = 255;
  for (auto& w : wide_net_sum->output_weights)
    w = 25;
  ASSERT_TRUE(nnue::check_bounds([] {
                Network n(NNUE_NARROW);
                for (auto& b : n.feature_biases)
                  b = 255;
                for (auto& w : n.output_weights)
                  w = 25;
                return n;
              }())
                  .violations.empty());
  std::vector<char> longer = image_of(MODEL);
  longer.push_back(0);
  const std::vector<char> wide_bytes = image_of(*wide);
  std::vector<char> wide_longer = wide_bytes;
  wide_longer.push_back(0);
  const std::vector<char> lane_image = image_of(*wide_lane), sum_image = image_of(*wide_sum);
  const std::vector<char> wide_lane_image = image_of(*wide_net_lane), wide_sum_image = image_of(*wide_net_sum);
  const std::filesystem::path dir = temp_path("dir");
  std::filesystem::create_directories(dir);

  struct Case {
    const char* name;
    std::string path;
    const Network* loads;  // the network it holds, or null: refused
    std::string why;       // part of the refusal
  };
  const Case cases[] = {
      {"256 units", TARVO_NETS_DIR "/gen2.nnue", &gen2, ""},
      {"512 units", write_file("wide", wide_bytes.data(), wide_bytes.size()), wide.get(), ""},
      {"empty", write_file("empty", "", 0), nullptr,
       "is 0 bytes, not a 394754-byte (256 hidden units) or 789506-byte (512) network image"},
      {"too short", write_file("short", longer.data(), 1000), nullptr, "is 1000 bytes, not a 394754-byte"},
      {"too long for 256", write_file("long", longer.data(), longer.size()), nullptr,
       "is 394755 bytes, not a 394754-byte"},
      {"too short for 512", write_file("wide short", wide_bytes.data(), wide_bytes.size() - 1), nullptr,
       "is 789505 bytes, not a 394754-byte"},
      {"too long for 512", write_file("wide long", wide_longer.data(), wide_longer.size()), nullptr,
       "is 789507 or more bytes, not a 394754-byte"},
      {"no such file", temp_path("missing"), nullptr, "cannot open"},
      {"a directory", dir.string(), nullptr, "is a directory"},
      {"a lane out of 16 bits", write_file("lane", lane_image.data(), lane_image.size()), nullptr,
       "accumulator lane 7 can reach "},
      {"a sum out of 32 bits", write_file("sum", sum_image.data(), sum_image.size()), nullptr,
       "the weighted activation sum can reach"},
      {"512 units, a lane out of 16 bits", write_file("wide lane", wide_lane_image.data(), wide_lane_image.size()),
       nullptr, "accumulator lane 300 can reach "},
      {"512 units, a sum out of 32 bits", write_file("wide sum", wide_sum_image.data(), wide_sum_image.size()), nullptr,
       "* 400 can reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = nnue::load_network(c.path);
    if (c.loads) {
      EXPECT_EQ(why, "");
      EXPECT_TRUE(MODEL == *c.loads);
      EXPECT_EQ(MODEL.hidden(), c.loads->hidden());
      EXPECT_FALSE(nnue::builtin_network_in_use());
      for (const char* fen : FENS) {
        const Board b = Board::from(fen);
        EXPECT_EQ(Accumulator::from_board(b).evaluate(White),
                  reference_output(Accumulator::from_board(b, *c.loads), White, *c.loads))
            << fen;
      }
      nnue::use_builtin_network();
      continue;
    }
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_TRUE(MODEL == *before) << "the network in use stays";
    EXPECT_TRUE(nnue::builtin_network_in_use());
    for (std::size_t i = 0; i < std::size(FENS); ++i)
      EXPECT_EQ(Accumulator::from_board(Board::from(FENS[i])).evaluate(White), evals[i]) << FENS[i];
    if (c.path.rfind(TARVO_NETS_DIR, 0) != 0)
      std::remove(c.path.c_str());
  }
  std::filesystem::remove(dir);
}

TEST(NnueLoad, AGoodImageIsEvaluatedAsItsOwnAndTheBuiltInComesBack) {
  BuiltInAfterwards restore;
  const auto builtin = std::make_unique<Network>(MODEL);
  auto gen2 = std::make_unique<Network>();
  ASSERT_EQ(nnue::read_image(TARVO_NETS_DIR "/gen2.nnue", *gen2), "");
  ASSERT_EQ(nnue::load_network(TARVO_NETS_DIR "/gen2.nnue"), "");
  EXPECT_FALSE(nnue::builtin_network_in_use());
  EXPECT_TRUE(MODEL == *gen2);
  bool changed = false;
  for (const char* fen : FENS) {
    SCOPED_TRACE(fen);
    Board b = Board::from(fen);
    AccumulatorStack stack;
    stack.reset(b);
    for (Colour side : {White, Black})
      EXPECT_EQ(stack.at(0).evaluate(side), reference_output(Accumulator::from_board(b, *gen2), side, *gen2));
    changed |= stack.at(0).evaluate(White) != reference_output(Accumulator::from_board(b, *builtin), White, *builtin);
    // Move by move the accumulators follow the loaded network too.
    for (std::size_t ply = 0; ply < 6; ++ply) {
      const MoveList legal = gen_legal(b);
      if (legal.size() == 0)
        break;
      const Move m = legal.moves[legal.size() / 2];
      stack.push(ply, piece_changes(b, m));
      play_unchecked(b, m);
      EXPECT_TRUE(same_lanes(stack.at(ply + 1), Accumulator::from_board(b, *gen2))) << b.fen();
    }
  }
  EXPECT_TRUE(changed) << "gen2 and the built-in network disagree somewhere";

  // What the evaluation derives from the weights follows them: output
  // weights too wide for the 16-bit product must take the wide one.
  auto wide = std::make_unique<Network>(MODEL);
  wide->output_weights[3] = 200;
  wide->output_weights[wide->hidden() + 9] = -300;
  ASSERT_EQ(nnue::use_network(*wide), "");
  std::mt19937 rng(5);
  for (int a = 0; a < 50; ++a) {
    Accumulator acc;
    for (auto& v : acc.white)
      v = std::int16_t(rng() % 400);
    for (auto& v : acc.black)
      v = std::int16_t(rng() % 400);
    for (Colour side : {White, Black})
      ASSERT_EQ(acc.evaluate(side), reference_output(acc, side, *wide));
  }

  nnue::use_builtin_network();
  EXPECT_TRUE(nnue::builtin_network_in_use());
  EXPECT_TRUE(MODEL == *builtin);
}

// ---------------------------------------------------------------------------
// The target's vector forms against the scalar forms, which every build
// compiles. CMake builds this file once more for each other x86-64 level the
// machine runs (tarvo_nnue_tests_<level>), so each vector set is held to the
// same bits.

TEST(NnueSimd, VectorAndScalarFormsAgreeOnRandomGamesAndWrappingNetworks) {
  std::mt19937 rng(51);
  for (std::size_t hidden : WIDTHS) {
    SCOPED_TRACE(std::to_string(hidden) + " units on " + nnue::simd_name());
    // Any 16-bit weight, so that lanes wrap around as well as stay inside.
    auto net = zero_network(hidden);
    for (auto& w : net->feature_weights)
      w = std::int16_t(rng() % 8 == 0 ? std::uniform_int_distribution<int>(-32768, 32767)(rng)
                                      : std::uniform_int_distribution<int>(-300, 300)(rng));
    for (auto& b : net->feature_biases)
      b = random_lane(rng);
    for (int game = 0; game < 8; ++game) {
      Board b = Board::from("r3k2r/pppq1ppp/2n2n2/3pp3/1b1PP1b1/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 1");
      Accumulator vector_acc = Accumulator::from_board(b, *net), scalar_acc = vector_acc;
      for (int ply = 0; ply < 60; ++ply) {
        const MoveList legal = gen_legal(b);
        if (legal.size() == 0)
          break;
        const Move m = legal.moves[rng() % legal.size()];
        const PieceChanges changes = piece_changes(b, m);
        Accumulator v, s;
        nnue::apply(*net, vector_acc, v, changes);
        nnue::apply_scalar(*net, scalar_acc, s, changes);
        play_unchecked(b, m);
        ASSERT_TRUE(same_lanes(v, s, hidden)) << "after " << m.uci() << " in game " << game;
        vector_acc = v;
        scalar_acc = s;
        // From scratch, both forms give the lanes the updates reached.
        std::array<std::uint16_t, 64> features;
        std::size_t n = 0;
        for (Bitboard occ = b.occupancies[2]; occ;) {
          const Square sq = pop_lsb(occ);
          features[n++] = std::uint16_t(feature_index(White, b.pieces_array[sq], sq));
        }
        Accumulator fresh_v{}, fresh_s{};
        nnue::accumulate(*net, {features.data(), n}, fresh_v.white.data());
        nnue::accumulate_scalar(*net, {features.data(), n}, fresh_s.white.data());
        ASSERT_EQ(0, std::memcmp(fresh_v.white.data(), fresh_s.white.data(), hidden * 2)) << b.fen();
        ASSERT_EQ(0, std::memcmp(fresh_v.white.data(), v.white.data(), hidden * 2)) << b.fen();
      }
    }
  }
}

TEST(NnueSimd, TheBuildUsesTheVectorSetItsTargetHas) {
  const std::string name = nnue::simd_name();
#if defined(__AVX512F__) && defined(__AVX512BW__)
  EXPECT_EQ(name, "AVX-512");
#elif defined(__AVX2__)
  EXPECT_EQ(name, "AVX2");
#elif defined(__SSE4_1__)
  EXPECT_EQ(name, "SSE4.1");
#elif defined(__SSE2__)
  EXPECT_EQ(name, "SSE2");
#elif defined(__aarch64__)
  EXPECT_EQ(name, "NEON");
#else
  EXPECT_EQ(name, "scalar");
#endif
}
