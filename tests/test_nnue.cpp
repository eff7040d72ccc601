#include <gtest/gtest.h>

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

#include <unistd.h>

#include "board.hpp"
#include "movegen.hpp"
#include "nnue.hpp"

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
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    sum += act(us[i]) * net.output_weights[i];
    sum += act(them[i]) * net.output_weights[NNUE_HIDDEN + i];
  }
  std::int32_t s = wrap32(sum);
  s = s / 255;
  s = wrap32(std::int64_t(s) + net.output_bias);
  s = wrap32(std::int64_t(s) * 400);
  return s / 16320;
}

std::unique_ptr<Network> zero_network() {
  auto net = std::make_unique<Network>();
  std::memset(net.get(), 0, sizeof(Network));
  return net;
}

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
  auto net = zero_network();
  net->output_bias = 7035;
  struct Case {
    std::int16_t lane, weight;
    std::int32_t expected;
  };
  const Case cases[] = {{100, 100, 268}, {100, -500, -308}, {0, 100, 172}, {-300, 100, 172}};
  for (const Case& c : cases) {
    for (Colour side : {White, Black}) {
      Accumulator acc = zero_accumulator();
      (side == White ? acc.white : acc.black)[37] = c.lane;
      net->output_weights[37] = c.weight;
      EXPECT_EQ(nnue::evaluate_scalar(acc, side, *net), c.expected) << c.lane << " " << c.weight;
      EXPECT_EQ(nnue::evaluate_vector(acc, side, *net), c.expected) << c.lane << " " << c.weight;
      // The same lane seen as the other side's uses the other half of the
      // output weights, which are all zero here.
      EXPECT_EQ(nnue::evaluate_scalar(acc, opponent(side), *net), 172);
      EXPECT_EQ(nnue::evaluate_vector(acc, opponent(side), *net), 172);
    }
  }
}

TEST(NnueOutput, ScalarAndVectorAgreeOnRandomNetworks) {
  std::mt19937 rng(20240611);
  auto net = zero_network();
  for (int round = 0; round < 200; ++round) {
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
        ASSERT_EQ(nnue::evaluate_scalar(acc, side, *net), expected) << "round " << round;
        ASSERT_EQ(nnue::evaluate_vector(acc, side, *net), expected) << "round " << round;
      }
    }
  }
}

TEST(NnueOutput, ScalarAndVectorAgreeAtTheExtremes) {
  // Every lane saturated against the largest weights: the 32-bit sum wraps
  // several times over.
  const std::int16_t lanes[] = {255, 32767, -32768, 0};
  const std::int16_t weights[] = {32767, -32768, 128, -128, 127};
  auto net = zero_network();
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
          EXPECT_EQ(nnue::evaluate_scalar(acc, side, *net), expected) << lane << " " << w << " " << bias;
          EXPECT_EQ(nnue::evaluate_vector(acc, side, *net), expected) << lane << " " << w << " " << bias;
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
  EXPECT_EQ(nnue::embedded_image_size(), 394754u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&MODEL) % 64, 0u);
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
  Accumulator out;
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    std::int64_t w = start.white[i], b = start.black[i];
    for (const Placement& p : added) {
      w += MODEL.feature_weights[feature_index(White, p.piece, p.sq) * NNUE_HIDDEN + i];
      b += MODEL.feature_weights[feature_index(Black, p.piece, p.sq) * NNUE_HIDDEN + i];
    }
    for (const Placement& p : removed) {
      w -= MODEL.feature_weights[feature_index(White, p.piece, p.sq) * NNUE_HIDDEN + i];
      b -= MODEL.feature_weights[feature_index(Black, p.piece, p.sq) * NNUE_HIDDEN + i];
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
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    std::int64_t w = start.white[i];
    for (const Placement& p : added)
      w += MODEL.feature_weights[feature_index(White, p.piece, p.sq) * NNUE_HIDDEN + i];
    for (const Placement& p : removed)
      w -= MODEL.feature_weights[feature_index(White, p.piece, p.sq) * NNUE_HIDDEN + i];
    if (w != after.white[i])
      return true;
  }
  return false;
}

}  // namespace

TEST(Accumulator, DefaultsAreTheBiases) {
  Accumulator acc = Accumulator::defaults();
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    EXPECT_EQ(acc.white[i], MODEL.feature_biases[i]);
    EXPECT_EQ(acc.black[i], MODEL.feature_biases[i]);
  }
  Board empty{};
  empty.pieces_array.fill(NO_PIECE);
  EXPECT_EQ(Accumulator::from_board(empty), acc);
}

TEST(Accumulator, EachUpdateMatchesTheRuleIncludingWrap) {
  using Op = void (*)(Accumulator&);
  struct Case {
    const char* name;
    Op op;
    std::vector<Placement> added, removed;
  };
  const Case cases[] = {
      {"quiet_update", [](Accumulator& a) { a.quiet_update(WB, C1, G5); }, {{WB, G5}}, {{WB, C1}}},
      {"do_move capture", [](Accumulator& a) { a.do_move(WN, BR, NO_PIECE, E5, F7); }, {{WN, F7}},
       {{WN, E5}, {BR, F7}}},
      {"do_move promotion", [](Accumulator& a) { a.do_move(BP, NO_PIECE, BN, B2, B1); }, {{BN, B1}}, {{BP, B2}}},
      {"ep_update white", [](Accumulator& a) { a.ep_update(WP, BP, E5, D6); }, {}, {{BP, D5}}},
      {"ep_update black", [](Accumulator& a) { a.ep_update(BP, WP, C4, B3); }, {}, {{WP, B4}}},
      {"castling_update G1", [](Accumulator& a) { a.castling_update(WR, H1, F1); }, {{WR, F1}}, {{WR, H1}}},
      {"castling_update C1", [](Accumulator& a) { a.castling_update(WR, A1, D1); }, {{WR, D1}}, {{WR, A1}}},
      {"castling_update G8", [](Accumulator& a) { a.castling_update(BR, H8, F8); }, {{BR, F8}}, {{BR, H8}}},
      {"castling_update C8", [](Accumulator& a) { a.castling_update(BR, A8, D8); }, {{BR, D8}}, {{BR, A8}}},
      {"undo_move quiet", [](Accumulator& a) { a.undo_move(WQ, NO_PIECE, NO_PIECE, D1, D4); }, {{WQ, D1}},
       {{WQ, D4}}},
      {"undo_move capture", [](Accumulator& a) { a.undo_move(BN, WB, NO_PIECE, C6, D4); }, {{BN, C6}, {WB, D4}},
       {{BN, D4}}},
      {"undo_move promotion", [](Accumulator& a) { a.undo_move(WP, NO_PIECE, WQ, E7, E8); }, {{WP, E7}},
       {{WQ, E8}}},
      {"undo_move capture promotion", [](Accumulator& a) { a.undo_move(WP, BR, WN, G7, H8); },
       {{WP, G7}, {BR, H8}}, {{WN, H8}}},
      {"do_move quiet", [](Accumulator& a) { a.do_move(BK, NO_PIECE, NO_PIECE, E8, E7); }, {{BK, E7}},
       {{BK, E8}}},
      {"do_move capture promotion", [](Accumulator& a) { a.do_move(BP, WR, BQ, G2, H1); }, {{BQ, H1}},
       {{BP, G2}, {WR, H1}}},
      {"undo_ep white", [](Accumulator& a) { a.undo_ep(WP, BP, E5, D6); }, {{BP, D5}}, {}},
      {"undo_ep black", [](Accumulator& a) { a.undo_ep(BP, WP, C4, B3); }, {{WP, B4}}, {}},
      {"undo_castling G1", [](Accumulator& a) { a.undo_castling(WR, H1, F1); }, {{WR, H1}}, {{WR, F1}}},
      {"undo_castling C8", [](Accumulator& a) { a.undo_castling(BR, A8, D8); }, {{BR, A8}}, {{BR, D8}}},
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    bool wrapped = false;
    for (int trial = 0; trial < 8; ++trial) {
      Accumulator start = trial == 0 ? Accumulator::defaults() : edge_accumulator(rng);
      Accumulator acc = start;
      c.op(acc);
      Accumulator expected = expected_after(start, c.added, c.removed);
      ASSERT_EQ(acc, expected) << c.name << " trial " << trial;
      wrapped = wrapped || any_lane_wraps(start, acc, c.added, c.removed);
    }
    // Only meaningful when the rows are not all zero, as in any real network.
    EXPECT_TRUE(wrapped) << c.name << ": no lane crossed the 16-bit range";
  }
}

TEST(Accumulator, BadArgumentsAreInternalErrors) {
  Accumulator acc = Accumulator::defaults();
  EXPECT_THROW(acc.ep_update(WN, BP, E5, D6), InternalError);
  EXPECT_THROW(acc.undo_ep(BQ, WP, C4, B3), InternalError);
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

TEST(Accumulator, FromBoardMatchesRule) {
  for (const char* fen : POSITIONS) {
    Board b = Board::from(fen);
    EXPECT_EQ(b.nnue, rebuilt(b)) << fen;
    EXPECT_EQ(Accumulator::from_board(b), rebuilt(b)) << fen;
  }
}

TEST(Accumulator, IncrementalUpdatesReachTheFromScratchAccumulator) {
  // A short game played with the building blocks, checked against a fresh
  // build of each position it passes through: castling both ways, an
  // en-passant capture, captures, and a promotion with capture.
  struct Step {
    void (*op)(Accumulator&);
    const char* fen_after;
  };
  const char* start = "r3k2r/pPp5/8/3pP3/8/8/P7/R3K2R w KQkq d6 0 1";
  const Step steps[] = {
      {[](Accumulator& a) { a.quiet_update(WP, E5, D6); a.ep_update(WP, BP, E5, D6); },
       "r3k2r/pPp5/3P4/8/8/8/P7/R3K2R b KQkq - 0 1"},
      {[](Accumulator& a) { a.quiet_update(BK, E8, G8); a.castling_update(BR, H8, F8); },
       "r4rk1/pPp5/3P4/8/8/8/P7/R3K2R w KQ - 1 2"},
      {[](Accumulator& a) { a.do_move(WP, BR, WQ, B7, A8); },
       "Q4rk1/p1p5/3P4/8/8/8/P7/R3K2R b KQ - 0 2"},
      {[](Accumulator& a) { a.do_move(BP, WP, NO_PIECE, C7, D6); },
       "Q4rk1/p7/3p4/8/8/8/P7/R3K2R w KQ - 0 3"},
      {[](Accumulator& a) { a.quiet_update(WK, E1, G1); a.castling_update(WR, H1, F1); },
       "Q4rk1/p7/3p4/8/8/8/P7/R4RK1 b - - 1 3"},
      {[](Accumulator& a) { a.quiet_update(BK, G8, H7); }, "Q4r2/p6k/3p4/8/8/8/P7/R4RK1 w - - 2 4"},
  };
  Accumulator acc = Board::from(start).nnue;
  for (const Step& s : steps) {
    s.op(acc);
    EXPECT_EQ(acc, Board::from(s.fen_after).nnue) << s.fen_after;
  }
  // Taking the moves back in reverse order returns to the start.
  acc.undo_move(BK, NO_PIECE, NO_PIECE, G8, H7);
  acc.undo_move(WK, NO_PIECE, NO_PIECE, E1, G1);
  acc.undo_castling(WR, H1, F1);
  acc.undo_move(BP, WP, NO_PIECE, C7, D6);
  acc.undo_move(WP, BR, WQ, B7, A8);
  acc.undo_move(BK, NO_PIECE, NO_PIECE, E8, G8);
  acc.undo_castling(BR, H8, F8);
  acc.undo_move(WP, NO_PIECE, NO_PIECE, E5, D6);
  acc.undo_ep(WP, BP, E5, D6);
  EXPECT_EQ(acc, Board::from(start).nnue);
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

// The image of `net` is its bytes in memory.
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

TEST(NnueLoad, BadImagesAreRefusedAndTheNetworkStays) {
  BuiltInAfterwards restore;
  const auto before = std::make_unique<Network>(MODEL);
  std::vector<std::int32_t> evals;
  for (const char* fen : FENS)
    evals.push_back(Board::from(fen).nnue.evaluate(White));

  // One lane that 32 pieces can push past 16 bits.
  auto wide_lane = std::make_unique<Network>(MODEL);
  for (std::size_t f = 0; f < NNUE_INPUTS; ++f)
    wide_lane->feature_weights[f * NNUE_HIDDEN + 7] = 2000;
  // Activations at their top against large output weights: the 32-bit sum overflows.
  auto wide_sum = std::make_unique<Network>(MODEL);
  for (auto& b : wide_sum->feature_biases)
    b = 255;
  for (auto& w : wide_sum->output_weights)
    w = 30000;
  const std::vector<char> longer = [&] {
    std::vector<char> bytes(sizeof(Network) + 1);
    std::memcpy(bytes.data(), &MODEL, sizeof(Network));
    return bytes;
  }();
  const std::filesystem::path dir = temp_path("dir");
  std::filesystem::create_directories(dir);

  struct Case {
    const char* name;
    std::string path;
    std::string why;  // part of the refusal
  };
  const Case cases[] = {
      {"empty", write_file("empty", "", 0), "is 0 bytes, not a 394754-byte network image"},
      {"too short", write_file("short", &MODEL, 1000), "is 1000 bytes, not a 394754-byte network image"},
      {"too long", write_file("long", longer.data(), longer.size()), "is 394755 or more bytes"},
      {"no such file", temp_path("missing"), "cannot open"},
      {"a directory", dir.string(), "is a directory"},
      {"a lane out of 16 bits", write_file("lane", wide_lane.get(), sizeof(Network)),
       "accumulator lane 7 can reach "},
      {"a sum out of 32 bits", write_file("sum", wide_sum.get(), sizeof(Network)),
       "the weighted activation sum can reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = nnue::load_network(c.path);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(std::memcmp(&MODEL, before.get(), sizeof(Network)), 0) << "the network in use stays";
    EXPECT_TRUE(nnue::builtin_network_in_use());
    for (std::size_t i = 0; i < std::size(FENS); ++i)
      EXPECT_EQ(Board::from(FENS[i]).nnue.evaluate(White), evals[i]) << FENS[i];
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
  EXPECT_EQ(std::memcmp(&MODEL, gen2.get(), sizeof(Network)), 0);
  bool changed = false;
  for (const char* fen : FENS) {
    SCOPED_TRACE(fen);
    Board b = Board::from(fen);
    for (Colour side : {White, Black})
      EXPECT_EQ(b.nnue.evaluate(side), reference_output(Accumulator::from_board(b, *gen2), side, *gen2));
    changed |= b.nnue.evaluate(White) != reference_output(Accumulator::from_board(b, *builtin), White, *builtin);
    // Move by move the accumulator follows the loaded network too.
    for (int ply = 0; ply < 6; ++ply) {
      const MoveList legal = gen_legal(b);
      if (legal.size() == 0)
        break;
      play_unchecked(b, legal.moves[legal.size() / 2]);
      EXPECT_EQ(b.nnue, Accumulator::from_board(b, *gen2)) << b.fen();
    }
  }
  EXPECT_TRUE(changed) << "gen2 and the built-in network disagree somewhere";

  // What the evaluation derives from the weights follows them: output
  // weights too wide for the 16-bit product must take the wide one.
  auto wide = std::make_unique<Network>(MODEL);
  wide->output_weights[3] = 200;
  wide->output_weights[NNUE_HIDDEN + 9] = -300;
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
  EXPECT_EQ(std::memcmp(&MODEL, builtin.get(), sizeof(Network)), 0);
}
