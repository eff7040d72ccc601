// The network trainer: packed records, the two points of view, quantisation
// bounds, agreement with the engine's evaluation, and the gradients.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board.hpp"
#include "data.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "network.hpp"
#include "nnue/nnue.hpp"
#include "trainer.hpp"
#include "verify.hpp"

using namespace tarvo;

namespace {

using namespace train;

// Most cases here are made on the narrow network; these name its layout.
constexpr Layout NARROW = layout_of(NNUE_NARROW);
constexpr std::size_t HIDDEN = NARROW.hidden;
constexpr std::size_t W1_OFFSET = NARROW.w1, B1_OFFSET = NARROW.b1, W2_OFFSET = NARROW.w2, B2_OFFSET = NARROW.b2;
constexpr std::size_t PARAM_COUNT = NARROW.count;
constexpr float W2_SUM_LIMIT = w2_sum_limit(HIDDEN);

// Positions with both sides to move, few and many pieces, promotions near,
// castling rights and en passant squares (which the records drop).
const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "8/8/8/8/8/8/8/k6K w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2R b K - 7 40",
};

std::vector<std::string> random_play_fens(std::uint64_t seed, std::size_t count) {
  SplitMix64 rng(seed);
  std::vector<std::string> fens;
  while (fens.size() < count) {
    Board b = Board::from(START_FEN);
    for (int ply = 0; ply < 120 && fens.size() < count; ++ply) {
      MoveList moves = gen_legal(b);
      std::size_t n = moves.size();
      if (n == 0)
        break;
      if (ply % 3 == 0)
        fens.push_back(b.fen());
      play_unchecked(b, moves.moves[rng.below(n)]);
    }
  }
  return fens;
}

std::string line_of(const std::string& fen, int score, const char* result) {
  return fen + " | " + std::to_string(score) + " | " + result;
}

// A network of random 16-bit values in the given ranges.
std::unique_ptr<Network> random_network(std::uint64_t seed, int w1, int b1, int w2, int b2,
                                        std::size_t hidden = NNUE_NARROW) {
  SplitMix64 rng(seed);
  auto pick = [&](int r) { return std::int16_t(int(rng.below(2 * std::uint64_t(r) + 1)) - r); };
  auto net = std::make_unique<Network>(hidden);
  for (auto& x : net->feature_weights)
    x = pick(w1);
  for (auto& x : net->feature_biases)
    x = pick(b1);
  for (auto& x : net->output_weights)
    x = pick(w2);
  net->output_bias = pick(b2);
  return net;
}

std::filesystem::path temp_path(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tarvo_training_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Random-play positions labelled with the built-in network's scores, packed
// and shuffled into `bin`.
void write_labelled_data(const std::filesystem::path& text, const std::filesystem::path& bin, std::uint64_t seed,
                         std::size_t count) {
  {
    std::ofstream out(text);
    for (const std::string& fen : random_play_fens(seed, count)) {
      Board b = Board::from(fen);
      int score = Accumulator::from_board(b).evaluate(b.side_to_move);
      out << line_of(fen, b.side_to_move == White ? score : -score, "0.5") << '\n';
    }
  }
  convert_files(ConvertOptions{{text.string()}, bin.string(), true, true, 9, {}, 0, {}});
}

// ---- Records ---------------------------------------------------------------

TEST(TrainingRecord, EveryFieldSurvivesTextPackAndUnpack) {
  struct Case {
    const char* fen;
    int score;
    const char* result;
    Result expected;
  };
  const Case cases[] = {
      {FENS[0], 0, "0.5", Result::Draw},         {FENS[1], -32768, "1.0", Result::WhiteWin},
      {FENS[2], 32767, "0.0", Result::BlackWin}, {FENS[4], -35, "0.5", Result::Draw},
      {FENS[5], 1234, "1.0", Result::WhiteWin},  {FENS[6], -1, "0.0", Result::BlackWin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    ParsedLine parsed = parse_line(line_of(c.fen, c.score, c.result));
    ASSERT_TRUE(parsed.position);
    Board board = Board::from(c.fen);
    const Position& pos = *parsed.position;
    EXPECT_EQ(pos.occupancy, board.occupancies[2]);
    Bitboard occ = board.occupancies[2];
    for (std::size_t i = 0; occ; ++i) {
      Square s = pop_lsb(occ);
      EXPECT_EQ(pos.pieces[i], board.pieces_array[s]) << "square " << int(s);
    }
    EXPECT_EQ(pos.side_to_move, board.side_to_move);
    EXPECT_EQ(pos.score, c.score);
    EXPECT_EQ(pos.result, c.expected);

    PackedRecord rec = pack(pos);
    auto back = unpack(rec.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pos);
    // The documented byte positions of the scalar fields.
    EXPECT_EQ(std::int16_t(rec[24] | (rec[25] << 8)), c.score);
    EXPECT_EQ(rec[26], std::uint8_t(c.expected));
    EXPECT_EQ(rec[27], std::uint8_t(board.side_to_move));
    for (std::size_t i = 28; i < RECORD_BYTES; ++i)
      EXPECT_EQ(rec[i], 0);
  }
}

TEST(TrainingRecord, RefusesBytesNoConvertCouldWrite) {
  Position pos = *parse_line(line_of(FENS[4], 10, "0.5")).position;  // 10 pieces
  struct Corruption {
    const char* what;
    std::size_t byte;
    std::uint8_t value;
  };
  const Corruption corruptions[] = {
      {"piece code 12", 8, 0x0C},
      {"piece code 15 in a high nibble", 8, 0xF0},
      {"a piece in an unused nibble", 13, 0x01},  // pieces 10 and 11 are unused
      {"result 3", 26, 3},
      {"side to move 2", 27, 2},
      {"padding", 30, 1},
      {"more than 32 pieces", 0, 0xFF},  // every square occupied
  };
  for (const Corruption& c : corruptions) {
    PackedRecord rec = pack(pos);
    if (c.byte == 0)
      for (std::size_t i = 0; i < 8; ++i)
        rec[i] = 0xFF;  // 64 pieces
    else
      rec[c.byte] = c.value;
    EXPECT_FALSE(unpack(rec.data())) << c.what;
  }
}

TEST(TrainingRecord, MalformedLinesAreRefusedWithTheirReason) {
  struct Case {
    std::string line;
    RecordError error;
  };
  const std::string start = FENS[0];
  const Case cases[] = {
      {start + " | 12", RecordError::Format},
      {start + " | 12 | 0.5 | 7", RecordError::Format},
      {"", RecordError::Format},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1 | 0 | 0.5", RecordError::Fen},
      {"8/8/8/8/8/8/8/8 w - - 0 1 | 0 | 0.5", RecordError::Fen},
      {start + " | 32768 | 0.5", RecordError::Score},
      {start + " | 1e3 | 0.5", RecordError::Score},
      {start + " |  | 0.5", RecordError::Score},
      {start + " | 5 | 0.7", RecordError::Result},
      {start + " | 5 | draw", RecordError::Result},
  };
  for (const Case& c : cases) {
    ParsedLine p = parse_line(c.line);
    EXPECT_FALSE(p.position) << c.line;
    EXPECT_EQ(p.error, c.error) << c.line;
  }
  // Line ends from another system and the short result forms are accepted.
  EXPECT_TRUE(parse_line(start + " | -3 | 1\r").position);
}

TEST(TrainingConvert, DedupShuffleAndCountsOverSeveralFiles) {
  auto a = temp_path("a.txt"), b = temp_path("b.txt"), out1 = temp_path("1.bin"), out2 = temp_path("2.bin");
  std::vector<std::string> fens = random_play_fens(5, 60);
  {
    std::ofstream fa(a), fb(b);
    for (std::size_t i = 0; i < fens.size(); ++i)
      fa << line_of(fens[i], int(i), "0.5") << '\n';
    fa << "not a record\n";
    // The same positions again with other labels, and castling rights that
    // the network cannot see: duplicates of the first file.
    fb << line_of(fens[0], 999, "1.0") << '\n' << line_of(fens[1], 998, "0.0") << '\n';
    fb << "\n" << fens[2] << " | x | 0.5\n";
    fb << "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1 | 1 | 0.5\n";
    fb << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 | 2 | 0.5\n";
  }
  ConvertOptions opt{{a.string(), b.string()}, out1.string(), true, true, 42, {}, 0, {}};
  ConvertReport r = convert_files(opt);
  std::size_t distinct = 0;
  {
    std::vector<std::string> seen;
    for (const std::string& f : fens) {
      Board bd = Board::from(f);
      std::string key = bd.fen().substr(0, bd.fen().find(' ', bd.fen().find(' ') + 1));
      if (std::find(seen.begin(), seen.end(), key) == seen.end())
        seen.push_back(key);
    }
    distinct = seen.size();
  }
  EXPECT_EQ(r.lines, fens.size() + 1 + 5);
  EXPECT_EQ(r.malformed, 2u);
  EXPECT_EQ(r.by_error[std::size_t(RecordError::Format)], 1u);
  EXPECT_EQ(r.by_error[std::size_t(RecordError::Score)], 1u);
  EXPECT_EQ(r.written, distinct + 1);
  EXPECT_EQ(r.duplicates, r.lines - r.malformed - r.written);

  RecordFile file = RecordFile::open(out1.string());
  std::vector<PackedRecord> recs;
  ASSERT_EQ(file.read(0, 1000, recs), r.written);
  // The first occurrence of a position keeps its label.
  std::vector<int> scores;
  for (const PackedRecord& rec : recs) {
    auto pos = unpack(rec.data());
    ASSERT_TRUE(pos);
    scores.push_back(pos->score);
  }
  EXPECT_EQ(std::count(scores.begin(), scores.end(), 999), 0);
  EXPECT_EQ(std::count(scores.begin(), scores.end(), 0), 1);
  EXPECT_FALSE(std::is_sorted(scores.begin(), scores.end()));

  // The same seed gives the same file; without shuffling the order is the input's.
  convert_files(opt);
  std::vector<PackedRecord> again;
  RecordFile::open(out1.string()).read(0, 1000, again);
  EXPECT_EQ(again, recs);
  opt.output = out2.string();
  opt.shuffle = false;
  convert_files(opt);
  std::vector<PackedRecord> ordered;
  RecordFile::open(out2.string()).read(0, 1000, ordered);
  std::vector<int> ordered_scores;
  for (const PackedRecord& rec : ordered)
    ordered_scores.push_back(unpack(rec.data())->score);
  EXPECT_TRUE(std::is_sorted(ordered_scores.begin(), ordered_scores.end() - 1));
  std::filesystem::remove_all(a.parent_path());
}

// ---- Points of view ------------------------------------------------------------

TEST(TrainingFeatures, ExamplesAreTurnedToTheSideToMove) {
  std::vector<std::string> fens(std::begin(FENS), std::end(FENS));
  for (const std::string& f : random_play_fens(11, 40))
    fens.push_back(f);
  for (const std::string& fen : fens) {
    SCOPED_TRACE(fen);
    Board board = Board::from(fen);
    Position pos = *parse_line(line_of(fen, 120, "1.0")).position;
    Example ex = make_example(pos);
    Example direct;
    decode_example(pack(pos).data(), direct);
    bool black = board.side_to_move == Black;

    // The rows the engine's accumulator adds for the side to move and the other side.
    std::vector<std::uint16_t> engine_us, engine_them, us(ex.us.begin(), ex.us.begin() + ex.count),
        them(ex.them.begin(), ex.them.begin() + ex.count);
    Bitboard occ = board.occupancies[2];
    while (occ) {
      Square s = pop_lsb(occ);
      const auto w = std::uint16_t(feature_index(White, board.pieces_array[s], s));
      const auto b = std::uint16_t(feature_index(Black, board.pieces_array[s], s));
      engine_us.push_back(black ? b : w);
      engine_them.push_back(black ? w : b);
    }
    EXPECT_EQ(us, engine_us);
    EXPECT_EQ(them, engine_them);
    EXPECT_EQ(std::vector<std::uint16_t>(direct.us.begin(), direct.us.begin() + direct.count), engine_us);
    // Score and result are stored for White and turned for Black.
    EXPECT_EQ(ex.score, black ? -120.0f : 120.0f);
    EXPECT_EQ(ex.result, black ? 0.0f : 1.0f);
  }
}

TEST(TrainingFeatures, MirroredExampleIsTheReflectedPosition) {
  // Reflect the board field of a FEN left to right; castling and en passant
  // are dropped since the network does not see them.
  auto reflect = [](const std::string& fen) {
    std::istringstream in(fen);
    std::string field, side, out;
    in >> field >> side;
    std::size_t start = 0;
    while (start <= field.size()) {
      std::size_t end = std::min(field.find('/', start), field.size());
      std::string rank = field.substr(start, end - start);
      out += std::string(rank.rbegin(), rank.rend());
      if (end < field.size())
        out += '/';
      start = end + 1;
    }
    return out + " " + side + " - - 0 1";
  };
  auto rows = [](const std::array<std::uint16_t, MAX_PIECES>& r, std::uint32_t n) {
    std::vector<std::uint16_t> v(r.begin(), r.begin() + n);
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const std::string& fen : random_play_fens(5, 20)) {
    SCOPED_TRACE(fen);
    Example ex = make_example(*parse_line(line_of(fen, -40, "0.0")).position);
    Example mirrored = ex;
    mirror_files(mirrored);
    Example want = make_example(*parse_line(line_of(reflect(fen), -40, "0.0")).position);
    EXPECT_EQ(rows(mirrored.us, mirrored.count), rows(want.us, want.count));
    EXPECT_EQ(rows(mirrored.them, mirrored.count), rows(want.them, want.count));
    EXPECT_EQ(mirrored.score, want.score);
    EXPECT_EQ(mirrored.result, want.result);
  }
}

// ---- Quantisation and bounds ----------------------------------------------------

TEST(TrainingBounds, ImagesThatCouldOverflowAreRefused) {
  struct Case {
    const char* name;
    void (*setup)(Network&);
    const char* violation;  // nullptr: accepted
  };
  const Case cases[] = {
      {"all zero", [](Network&) {}, nullptr},
      {"a lane of bias 767 and 32 squares of 999",
       [](Network& n) {
         n.feature_biases[5] = 767;
         for (std::size_t s = 0; s < 32; ++s)
           n.feature_weights[(std::size_t(WQ) * 64 + s) * HIDDEN + 5] = 999;
       },
       nullptr},
      {"a bias of 800 with them reaches 32768",
       [](Network& n) {
         n.feature_biases[5] = 800;
         for (std::size_t s = 0; s < 32; ++s)
           n.feature_weights[(std::size_t(WQ) * 64 + s) * HIDDEN + 5] = 999;
       },
       "accumulator lane 5"},
      {"a 33rd square of 999 cannot be used: 32 pieces at most",
       [](Network& n) {
         n.feature_biases[5] = 767;
         for (std::size_t s = 0; s < 33; ++s)
           n.feature_weights[(std::size_t(WQ) * 64 + s) * HIDDEN + 5] = 999;
       },
       nullptr},
      {"the lower bound counts too: -801 - 32 * 999",
       [](Network& n) {
         n.feature_biases[200] = -801;  // -32769
         for (std::size_t s = 0; s < 32; ++s)
           n.feature_weights[(std::size_t(BR) * 64 + s) * HIDDEN + 200] = -999;
       },
       "accumulator lane 200"},
      {"two pieces on one square count once",
       [](Network& n) {
         for (std::size_t s = 0; s < 32; ++s)
           for (std::size_t p : {WN, BN})
             n.feature_weights[(p * 64 + s + 8) * HIDDEN] = -1000;
       },
       nullptr},
      {"pawns on the first and last ranks never count",
       [](Network& n) {
         for (std::size_t s : {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 61, 62, 63})
           for (std::size_t p : {WP, BP})
             n.feature_weights[(p * 64 + s) * HIDDEN + 9] = 32767;
       },
       nullptr},
      {"every lane at 255 and output weights of 64: the times-400 step overflows",
       [](Network& n) {
         for (auto& b : n.feature_biases)
           b = 255;
         for (auto& w : n.output_weights)
           w = 64;
       },
       "* 400"},
      {"output weights of 130: the sum itself overflows",
       [](Network& n) {
         for (auto& b : n.feature_biases)
           b = 300;
         for (auto& w : n.output_weights)
           w = 130;
       },
       "weighted activation sum"},
      {"big output weights on lanes that stay at or below 0 are harmless",
       [](Network& n) {
         for (auto& b : n.feature_biases)
           b = -10;
         for (auto& w : n.output_weights)
           w = 32767;
       },
       nullptr},
  };
  auto path = temp_path("refused.nnue");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto net = std::make_unique<Network>();
    c.setup(*net);
    std::filesystem::remove(path);
    std::vector<std::string> refused = write_image(path.string(), *net);
    if (!c.violation) {
      EXPECT_TRUE(refused.empty()) << (refused.empty() ? "" : refused[0]);
      EXPECT_EQ(std::filesystem::file_size(path), 394754u);
      auto back = read_image(path.string());
      EXPECT_TRUE(*back == *net);
    } else {
      ASSERT_FALSE(refused.empty());
      bool named = false;
      for (const std::string& why : refused)
        named |= why.find(c.violation) != std::string::npos;
      EXPECT_TRUE(named) << refused[0];
      EXPECT_FALSE(std::filesystem::exists(path)) << "a refused image must not be written";
    }
  }
  std::filesystem::remove_all(path.parent_path());
}

TEST(TrainingBounds, AnyNetWithinTheTrainingLimitsExports) {
  // The limits the trainer keeps to are what makes every trained net
  // exportable: the worst signs at the limits must pass. Lanes pushed to their
  // largest, output weights and bias of either sign; the output budget spent
  // evenly, or on one weight.
  for (int sign : {1, -1})
    for (bool one_weight : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sign " << sign << (one_weight ? ", one weight" : ", even"));
      FloatNet f;
      for (std::size_t i = 0; i < PARAM_COUNT; ++i)
        f.params[i] = i < W2_OFFSET ? 1e9f : float(sign) * 1e9f;
      if (one_weight)
        std::fill(f.params.begin() + W2_OFFSET + 1, f.params.begin() + B2_OFFSET, 0.0f);
      clamp_params(NARROW, f.params.data(), 0, PARAM_COUNT);
      limit_output_weights(NARROW, f.params.data());
      EXPECT_EQ(f.params[W1_OFFSET], W1_LIMIT);
      double w2_sum = 0;
      for (std::size_t i = W2_OFFSET; i < B2_OFFSET; ++i)
        w2_sum += std::fabs(f.params[i]);
      EXPECT_LE(w2_sum, double(W2_SUM_LIMIT));
      EXPECT_GT(w2_sum, 0.999 * double(W2_SUM_LIMIT));
      Quantised q = quantise(f);
      EXPECT_EQ(q.clipped, 0u);
      EXPECT_EQ(q.net->feature_weights[0], W1_LIMIT_Q);
      EXPECT_EQ(q.net->feature_biases[0], W1_LIMIT_Q);
      EXPECT_EQ(q.net->output_bias, sign * B2_LIMIT_Q);
      Bounds b = check_bounds(*q.net);
      EXPECT_TRUE(b.violations.empty()) << b.violations[0];
      EXPECT_EQ(b.lane_max, std::int64_t(W1_LIMIT_Q) * 33);
    }
}

TEST(TrainingBounds, BuiltInImageFitsTheTrainingLimitsUnchanged) {
  // Fine-tuning starts from an image; the limits must not bend the net it
  // starts from.
  FloatNet f = dequantise(MODEL);
  FloatNet limited = f;
  clamp_params(NARROW, limited.params.data(), 0, PARAM_COUNT);
  limit_output_weights(NARROW, limited.params.data());
  EXPECT_EQ(limited.params, f.params);
}

TEST(TrainingBounds, RoundedNetIsExactlyItsImage) {
  FloatNet f;
  init_random(f, 5);
  for (std::size_t i = W2_OFFSET; i < PARAM_COUNT; ++i)
    f.params[i] *= 7.3f;  // output weights and bias off their steps too
  FloatNet rounded;
  round_to_image(f, rounded);
  EXPECT_EQ(rounded.params, dequantise(*quantise(f).net).params);
  EXPECT_NE(rounded.params, f.params);
}

TEST(TrainingBounds, QuantisationRoundsToTheEngineScalesAndClips) {
  FloatNet f;
  f.params[W1_OFFSET + 3] = 0.5f;     // 127.5 -> 128
  f.params[W1_OFFSET + 4] = -1.0f;    // -255
  f.params[B1_OFFSET + 1] = 0.1f;     // 25.500000380 -> 26
  f.params[W2_OFFSET + 7] = 0.25f;    // 16
  f.params[B2_OFFSET] = 0.5f;         // 255 * 64 / 2
  f.params[W1_OFFSET + 5] = 1000.0f;  // clipped to 32767
  Quantised q = quantise(f);
  EXPECT_EQ(q.net->feature_weights[3], 128);
  EXPECT_EQ(q.net->feature_weights[4], -255);
  EXPECT_EQ(q.net->feature_biases[1], 26);
  EXPECT_EQ(q.net->output_weights[7], 16);
  EXPECT_EQ(q.net->output_bias, 8160);
  EXPECT_EQ(q.net->feature_weights[5], 32767);
  EXPECT_EQ(q.clipped, 1u);
  f.params[W2_OFFSET] = std::nanf("");
  EXPECT_THROW(quantise(f), std::runtime_error);
}

// ---- Agreement with the engine ------------------------------------------------------

TEST(TrainingVerify, QuantisedForwardPassEqualsTheEngine) {
  std::vector<std::string> lines;
  for (const char* fen : FENS)
    lines.push_back(line_of(fen, 0, "0.5"));
  for (const std::string& fen : random_play_fens(3, 150))
    lines.push_back(line_of(fen, 0, "0.5"));
  lines.push_back("a line that is not a position");

  // Ranges that put lanes below 0, inside 0..255 and above it; the last
  // network wraps lanes past 16 bits, which the engine and the trainer must
  // do alike.
  struct NetCase {
    const char* name;
    int w1, b1, w2, b2;
  };
  const NetCase nets[] = {
      {"moderate", 60, 100, 127, 8000},
      {"wide output weights", 40, 200, 32767, 32767},
      {"wrapping lanes", 3000, 30000, 300, -20000},
  };
  for (std::size_t hidden : {NNUE_NARROW, NNUE_WIDE})
    for (const NetCase& c : nets) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(hidden) + " units");
      auto net = random_network(17, c.w1, c.b1, c.w2, c.b2, hidden);
      VerifyReport r = verify_lines(*net, lines, nullptr);
      EXPECT_EQ(r.positions, lines.size() - 1);
      EXPECT_EQ(r.skipped, 1u);
      EXPECT_FALSE(r.builtin);
      EXPECT_EQ(r.mismatches(), 0u) << (r.first_mismatches.empty() ? "" : r.first_mismatches[0]);
    }

  // The network in use through the engine's own accumulator and evaluate:
  // the built-in one, then a wide one loaded as EvalFile would load it.
  auto model = std::make_unique<Network>(MODEL);
  VerifyReport r = verify_lines(*model, lines, nullptr);
  EXPECT_TRUE(r.builtin);
  EXPECT_EQ(r.mismatches(), 0u) << (r.first_mismatches.empty() ? "" : r.first_mismatches[0]);
  auto wide = random_network(19, 60, 100, 16, 8000, NNUE_WIDE);
  ASSERT_EQ(nnue::use_network(*wide), "");
  r = verify_lines(*wide, lines, nullptr);
  nnue::use_builtin_network();
  EXPECT_TRUE(r.builtin);
  EXPECT_EQ(r.mismatches(), 0u) << (r.first_mismatches.empty() ? "" : r.first_mismatches[0]);
}

TEST(TrainingVerify, AWidenedImageEvaluatesAsTheNarrowOne) {
  // Each unit split in two: the lanes, the sums and so the evaluation of
  // every position are the narrow network's, while every lane of the wide
  // one is read (a half left out would halve the output weights).
  const Network wide = widen(MODEL);
  ASSERT_EQ(wide.hidden(), NNUE_WIDE);
  EXPECT_TRUE(check_bounds(wide).violations.empty());
  std::size_t odd_weights = 0;
  for (std::int16_t w : MODEL.output_weights)
    odd_weights += w % 2 != 0;
  EXPECT_GT(odd_weights, 0u) << "the split of an odd weight is uneven, which only a whole sum makes good";
  for (const std::string& fen : random_play_fens(5, 100)) {
    const Board b = Board::from(fen);
    for (Colour side : {White, Black})
      ASSERT_EQ(nnue::evaluate_vector(Accumulator::from_board(b, wide), side, wide),
                nnue::evaluate_vector(Accumulator::from_board(b), side, MODEL))
          << fen;
  }
  EXPECT_THROW(widen(wide), std::runtime_error);
}

TEST(TrainingVerify, FloatAndQuantisedPassesAgreeWithinRounding) {
  // A float net already on the quantisation grid differs from its image only
  // by the integer divisions: a few centipawns at most.
  auto net = random_network(23, 40, 120, 40, 4000);
  FloatNet f = dequantise(*net);
  std::vector<std::string> lines;
  for (const std::string& fen : random_play_fens(8, 60))
    lines.push_back(line_of(fen, 0, "0.5"));
  VerifyReport r = verify_lines(*net, lines, &f);
  EXPECT_EQ(r.float_positions, lines.size());
  EXPECT_LT(r.float_max_error, 2.0);
}

// ---- Gradients ----------------------------------------------------------------------

// Each case on a net of each width.
struct TrainingGradient : ::testing::TestWithParam<std::size_t> {
  FloatNet net{GetParam()};
  const Layout& l = net.layout;
  std::vector<Example> batch;
  LossSettings ls{0.6f, 400.0f};

  void SetUp() override {
    init_random(net, 99);
    // Larger than the starting weights so that lanes fall below 0, inside
    // 0..1 and above 1, and every part of the activation is exercised.
    for (std::size_t i = l.w1; i < l.w2; ++i)
      net.params[i] *= 5.0f;
    for (std::size_t i = l.w2; i < l.b2; ++i)
      net.params[i] *= 4.0f;
    net.params[l.b2] = 0.1f;
    const char* results[] = {"1.0", "0.5", "0.0"};
    // Lopsided positions of both sides to move, so that rows appear in one
    // view only and a mix-up of the views shows.
    std::vector<std::string> fens = random_play_fens(31, 40);
    fens.erase(fens.begin(), fens.end() - 4);
    for (int i : {1, 2, 4, 5, 7})
      fens.push_back(FENS[i]);
    for (std::size_t i = 0; i < fens.size(); ++i)
      batch.push_back(make_example(*parse_line(line_of(fens[i], int(i * 97) - 300, results[i % 3])).position));
  }

  // Whether moving lane j of any example by +-h would cross a kink of the
  // activation (0 or 1), where a finite difference means nothing.
  bool near_kink(std::size_t j, float h) const {
    for (const Example& ex : batch)
      for (const auto* rows : {&ex.us, &ex.them}) {
        float lane = net.b1()[j];
        for (std::uint32_t k = 0; k < ex.count; ++k)
          lane += net.w1()[std::size_t((*rows)[k]) * l.hidden + j];
        if (std::fabs(lane) < 2 * h || std::fabs(lane - 1.0f) < 2 * h)
          return true;
      }
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Widths, TrainingGradient, testing::Values(NNUE_NARROW, NNUE_WIDE),
                         [](const testing::TestParamInfo<std::size_t>& p) { return std::to_string(p.param); });

TEST_P(TrainingGradient, BackwardPassMatchesFiniteDifferences) {
  std::vector<float> grad = batch_gradient(net, batch, ls, 2);
  const float h = 1e-2f;
  // Rows that the batch uses only from the side to move's view, rows it uses
  // only from the other view, the biases, the output weights of both halves
  // and the output bias.
  std::set<std::size_t> in_us, in_them;
  for (const Example& ex : batch)
    for (std::uint32_t k = 0; k < ex.count; ++k) {
      in_us.insert(ex.us[k]);
      in_them.insert(ex.them[k]);
    }
  std::vector<std::size_t> rows;
  for (std::size_t r : in_us)
    if (!in_them.count(r) && rows.size() < 2)
      rows.push_back(r);
  for (std::size_t r : in_them)
    if (!in_us.count(r) && rows.size() < 4)
      rows.push_back(r);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::size_t> params;
  // Every 7th unit: on the wide net that reaches into the upper half.
  for (std::size_t j = 0; j < l.hidden; j += 7) {
    for (std::size_t r : rows)
      params.push_back(l.w1 + r * l.hidden + j);
    params.push_back(l.b1 + j);
    params.push_back(l.w2 + j);
    params.push_back(l.w2 + l.hidden + j);
  }
  params.push_back(l.b2);
  params.push_back(l.w1 + 0 * l.hidden + 3);  // a pawn on a1: never active, gradient 0

  std::size_t checked = 0, nonzero = 0;
  for (std::size_t i : params) {
    std::size_t lane = i < l.w2 ? (i - l.w1) % l.hidden : 0;
    if (i < l.w2 && near_kink(lane, h))
      continue;
    float saved = net.params[i];
    net.params[i] = saved + h;
    double up = mean_loss(net, batch, ls);
    net.params[i] = saved - h;
    double down = mean_loss(net, batch, ls);
    net.params[i] = saved;
    double numeric = (up - down) / (2.0 * h);
    double analytic = grad[i];
    EXPECT_NEAR(analytic, numeric, 2e-3 * std::fabs(numeric) + 2e-6) << "parameter " << i;
    ++checked;
    nonzero += std::fabs(analytic) > 1e-5;
  }
  EXPECT_GT(checked, params.size() / 2);
  EXPECT_GT(nonzero, checked / 2);
  EXPECT_EQ(grad[l.w1 + 3], 0.0f);
}

TEST_P(TrainingGradient, ThreadCountDoesNotChangeTheGradient) {
  std::vector<float> one = batch_gradient(net, batch, ls, 1);
  std::vector<float> three = batch_gradient(net, batch, ls, 3);
  ASSERT_EQ(one.size(), l.count);
  for (std::size_t i = 0; i < l.count; ++i)
    ASSERT_NEAR(one[i], three[i], 1e-6f * (1.0f + std::fabs(one[i]))) << "parameter " << i;
}

// ---- The optimiser --------------------------------------------------------------------

TEST(TrainingOptimiser, OneAdamWStepMatchesHandWorkedValues) {
  // lr 0.01, output weights at twice that; beta1 0.9, beta2 0.999, eps 1e-8.
  // On a first step m = 0.1 g and v = 0.001 g^2, so the corrected ratio
  // m^ / sqrt(v^) is exactly the sign of g: every parameter moves by its rate.
  struct Start {
    std::size_t index;
    float param, grad, m = 0, v = 0;
  };
  struct Want {
    std::size_t index;
    float param;
  };
  struct Case {
    const char* name;
    std::uint64_t steps_before;
    float weight_decay;
    float all_output_weights;  // every output weight starts here, before `start`
    std::vector<Start> start;
    std::vector<Want> want;
  };
  const float at_budget = 322.953125f / 512;  // (20925 - 256) / 64 shared by 512 weights: 0.630767822
  const std::size_t W2_THEM = W2_OFFSET + HIDDEN;
  const Case cases[] = {
      {"first step: weights decay, biases do not, each moves by its rate against the gradient",
       0,
       0.1f,
       0.0f,
       {{W1_OFFSET + 5, 0.5f, 0.2f},
        {B1_OFFSET + 7, 0.5f, -0.3f},
        {W2_OFFSET + 3, 0.5f, 0.05f},
        {W2_THEM + 3, -0.5f, -0.05f},
        {B2_OFFSET, 0.5f, 1.0f}},
       {{W1_OFFSET + 5, 0.4895f},  // 0.5 * (1 - 0.01 * 0.1) - 0.01
        {B1_OFFSET + 7, 0.51f},    // 0.5 + 0.01
        {W2_OFFSET + 3, 0.479f},   // 0.5 * (1 - 0.02 * 0.1) - 0.02
        {W2_THEM + 3, -0.479f},    // -0.5 * 0.998 + 0.02
        {B2_OFFSET, 0.49f}}},      // 0.5 - 0.01
      {"no gradient: a weight only decays, a bias stays",
       0,
       0.1f,
       0.0f,
       {{W1_OFFSET + 9, 0.5f, 0.0f}, {B1_OFFSET + 9, 0.5f, 0.0f}, {W2_OFFSET + 9, -0.25f, 0.0f}},
       {{W1_OFFSET + 9, 0.4995f}, {B1_OFFSET + 9, 0.5f}, {W2_OFFSET + 9, -0.2495f}}},
      {"second step, the gradient repeated: the corrections keep the move at the rate",
       // m = 0.9 * 0.01 + 0.1 * 0.1 = 0.019, m^ = 0.019 / 0.19 = 0.1;
       // v = 0.999e-5 + 1e-5 = 1.999e-5, v^ = 1.999e-5 / 0.001999 = 0.01
       1,
       0.0f,
       0.0f,
       {{B1_OFFSET + 1, 0.5f, 0.1f, 0.01f, 1e-5f}},
       {{B1_OFFSET + 1, 0.49f}}},
      {"second step, the gradient reversed: the momentum all but cancels it",
       // m = 0.009 - 0.01 = -0.001, m^ = -1 / 190; sqrt(v^) = 0.1: a move of 0.01 / 19
       1,
       0.0f,
       0.0f,
       {{B1_OFFSET + 2, 0.5f, -0.1f, 0.01f, 1e-5f}},
       {{B1_OFFSET + 2, 0.50052632f}}},
      {"limits: a feature weight stops at 992 / 255, the output bias at 32767 / 16320",
       0,
       0.1f,
       0.0f,
       {{W1_OFFSET, 3.89f, -1.0f}, {B1_OFFSET, -3.885f, 1.0f}, {B2_OFFSET, 2.0f, -1.0f}},
       {{W1_OFFSET, 3.8901961f},    // 3.89 * 0.999 + 0.01 = 3.89611, over
        {B1_OFFSET, -3.8901961f},   // -3.895, under
        {B2_OFFSET, 2.0077819f}}},  // 2.01, over
      {"budget: output weights over the total are all scaled by one factor",
       // 512 * 0.7 * 0.998 = 357.68 > 322.95: each ends at 322.953125 / 512
       0,
       0.1f,
       0.7f,
       {},
       {{W2_OFFSET, at_budget}, {W2_OFFSET + 100, at_budget}, {W2_THEM + 511 - HIDDEN, at_budget}}},
      {"budget: a weight pushed at the budget still moves ahead of the rest",
       // w2[0] gains 0.02: the sum is 322.973125, the factor 322.953125 / 322.973125
       // = 0.99993808, so w2[0] = 0.65076782 * 0.99993808, the rest 0.63076782 * it
       0,
       0.0f,
       at_budget,
       {{W2_OFFSET, at_budget, -1.0f}},
       {{W2_OFFSET, 0.6507275f}, {W2_OFFSET + 1, 0.6307288f}, {W2_THEM, 0.6307288f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrainOptions opt;
    opt.weight_decay = c.weight_decay;
    opt.output_lr = 2.0f;
    FloatNet net;
    std::fill(net.params.begin() + W2_OFFSET, net.params.begin() + B2_OFFSET, c.all_output_weights);
    AdamState adam(NARROW);
    adam.step = c.steps_before;
    std::vector<float> grad(PARAM_COUNT, 0.0f);
    for (const Start& s : c.start) {
      net.params[s.index] = s.param;
      grad[s.index] = s.grad;
      adam.m[s.index] = s.m;
      adam.v[s.index] = s.v;
    }
    adamw_step(net, adam, grad, 0.01f, opt);
    for (const Want& w : c.want)
      EXPECT_NEAR(net.params[w.index], w.param, 1e-6f) << "parameter " << w.index;
    EXPECT_EQ(adam.step, c.steps_before + 1);
    EXPECT_EQ(std::count(grad.begin(), grad.end(), 0.0f), std::ptrdiff_t(PARAM_COUNT)) << "gradient not cleared";
  }
}

// ---- Starting points -----------------------------------------------------------------

// An image laid out like the bootstrap network: a third of the units in use,
// with output weights for the side to move only, the rest all zero.
std::unique_ptr<Network> image_with_dead_units() {
  auto net = random_network(41, 60, 100, 40, 0);
  for (std::size_t j = 0; j < HIDDEN; ++j) {
    net->output_weights[HIDDEN + j] = 0;
    if (j % 3 == 0) {
      if (net->output_weights[j] == 0)
        net->output_weights[j] = 1;
      continue;
    }
    for (std::size_t r = 0; r < INPUTS; ++r)
      net->feature_weights[r * HIDDEN + j] = 0;
    net->feature_biases[j] = 0;
    net->output_weights[j] = 0;
  }
  return net;
}

TEST(TrainingStart, DeadUnitsWakeReproduciblyAndLiveOnesAreKept) {
  FloatNet image = dequantise(*image_with_dead_units());
  FloatNet a = image, b = image, c = image;
  EXPECT_EQ(wake_dead_units(a, 7), 170u);
  wake_dead_units(b, 7);
  wake_dead_units(c, 8);
  EXPECT_EQ(a.params, b.params);
  EXPECT_NE(a.params, c.params);
  EXPECT_EQ(wake_dead_units(a, 7), 0u) << "a woken unit is no longer dead";
  for (std::size_t j = 0; j < HIDDEN; ++j) {
    SCOPED_TRACE(testing::Message() << "unit " << j);
    std::vector<std::size_t> unit = {B1_OFFSET + j, W2_OFFSET + j, W2_OFFSET + HIDDEN + j};
    for (std::size_t r = 0; r < INPUTS; ++r)
      unit.push_back(W1_OFFSET + r * HIDDEN + j);
    if (j % 3 == 0) {
      for (std::size_t i : unit)
        ASSERT_EQ(a.params[i], image.params[i]) << "a unit in use was changed";
    } else {
      // Both output weights survive rounding to the image, so under --qat the
      // unit's feature weights get gradient from the first step.
      EXPECT_GE(std::fabs(a.w2()[j]) * QB, 1.0f);
      EXPECT_GE(std::fabs(a.w2()[HIDDEN + j]) * QB, 1.0f);
      EXPECT_NE(a.b1()[j], 0.0f);
    }
  }
  // A fresh net starts the same way, both halves of its output weights included.
  FloatNet fresh;
  init_random(fresh, 3);
  for (std::size_t i = W2_OFFSET; i < B2_OFFSET; ++i)
    ASSERT_GE(std::fabs(fresh.params[i]) * QB, 1.0f) << "output weight " << i - W2_OFFSET;
}

TEST(TrainingStart, EveryUnitAndEveryOutputWeightLearns) {
  // A few small steps, weight decay off so that any change is a gradient's.
  // The image's dead units and the zero half of its output weights must
  // learn as well as the rest.
  auto text = temp_path("data.txt"), bin = temp_path("data.bin"), image_path = temp_path("start.nnue");
  write_labelled_data(text, bin, 61, 1200);
  auto image = image_with_dead_units();
  ASSERT_TRUE(write_image(image_path.string(), *image).empty());
  struct Case {
    const char* name;
    bool from_image;
    bool qat;
  };
  const Case cases[] = {
      {"image with dead units, rounded passes", true, true},
      {"image with dead units, float passes", true, false},
      {"random weights, rounded passes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrainOptions opt;
    opt.data = bin.string();
    opt.out_dir = (text.parent_path() / "run").string();
    opt.init = c.from_image ? image_path.string() : "";
    opt.qat = c.qat;
    opt.epochs = 1;
    opt.batch = 256;
    opt.epoch_size = 3 * opt.batch;
    opt.lr = 0.0003f;
    opt.weight_decay = 0.0f;
    opt.progress = false;
    testing::internal::CaptureStdout();
    run_training(opt, {});
    testing::internal::GetCapturedStdout();
    FloatNet before;
    if (c.from_image)
      before = dequantise(*image);
    else
      init_random(before, opt.seed);
    FloatNet after = load_checkpoint((std::filesystem::path(opt.out_dir) / "epoch-1.ckpt").string()).net;

    std::vector<std::string> frozen;
    for (std::size_t j = 0; j < HIDDEN; ++j) {
      bool w1_moved = false;
      for (std::size_t r = 0; r < INPUTS && !w1_moved; ++r)
        w1_moved = after.w1()[r * HIDDEN + j] != before.w1()[r * HIDDEN + j];
      const char* what = !w1_moved                                           ? "feature weights"
                         : after.b1()[j] == before.b1()[j]                   ? "bias"
                         : after.w2()[j] == before.w2()[j]                   ? "side to move's output weight"
                         : after.w2()[HIDDEN + j] == before.w2()[HIDDEN + j] ? "other side's output weight"
                                                                             : nullptr;
      if (what)
        frozen.push_back("unit " + std::to_string(j) + ": " + what);
    }
    EXPECT_TRUE(frozen.empty()) << frozen.size() << " frozen, first " << frozen[0];
    if (c.from_image && c.qat) {
      // Three steps of the output weights' rate (0.0003 * 255 / 64) stay
      // under half an image step (1/128): the image of the units in use is
      // unchanged, yet the float weights kept every update.
      FloatNet rounded;
      round_to_image(after, rounded);
      for (std::size_t j = 0; j < HIDDEN; j += 3)
        EXPECT_EQ(rounded.w2()[j], before.w2()[j]) << "unit " << j;
    }
  }
  std::filesystem::remove_all(text.parent_path());
}

// ---- The loop ------------------------------------------------------------------------

TEST(TrainingLoop, ShortRunLowersTheLossAndWritesCheckpointsAndCsv) {
  // Learn the built-in network's scores on random-play positions.
  auto text = temp_path("data.txt"), bin = temp_path("data.bin");
  write_labelled_data(text, bin, 77, 3000);

  TrainOptions opt;
  opt.data = bin.string();
  opt.out_dir = (text.parent_path() / "run").string();
  opt.epochs = 3;
  opt.batch = 256;
  opt.lr = 0.003f;
  opt.val_fraction = 0.1;
  opt.progress = false;
  opt.chunk = 1000;  // several chunks per epoch, and a short last batch
  std::vector<EpochStats> hist = run_training(opt, {});
  ASSERT_EQ(hist.size(), 3u);
  EXPECT_LT(hist[2].train_loss, hist[0].train_loss);
  EXPECT_LT(hist[2].val_loss, hist[0].val_loss);

  std::ifstream csv(std::filesystem::path(opt.out_dir) / "loss.csv");
  std::string header, row;
  std::getline(csv, header);
  EXPECT_EQ(header, "epoch,train_loss,val_loss");
  int rows = 0;
  while (std::getline(csv, row))
    ++rows;
  EXPECT_EQ(rows, 3);

  // The last checkpoint resumes where the run stopped and exports.
  Checkpoint c = load_checkpoint((std::filesystem::path(opt.out_dir) / "epoch-3.ckpt").string());
  EXPECT_EQ(c.epoch, 3u);
  EXPECT_EQ(c.m.size(), PARAM_COUNT);
  Quantised q = quantise(c.net);
  EXPECT_TRUE(write_image((text.parent_path() / "net.nnue").string(), *q.net).empty());
  opt.resume = (std::filesystem::path(opt.out_dir) / "epoch-3.ckpt").string();
  opt.epochs = 4;
  hist = run_training(opt, {});
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].epoch, 4u);

  // Held-out games in a file of their own: every record of it is scored, and
  // all of the data file is trained on.
  TrainOptions sep = opt;
  sep.resume.clear();
  sep.val_data = bin.string();
  sep.epochs = 1;
  sep.out_dir = (text.parent_path() / "run2").string();
  sep.qat = true;
  hist = run_training(sep, {});
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].positions, RecordFile::open(bin.string()).records);
  RecordFile file = RecordFile::open(bin.string());
  std::vector<PackedRecord> records;
  file.read(0, std::size_t(file.records), records);
  std::vector<Example> all;
  for (const PackedRecord& r : records)
    all.push_back(make_example(*unpack(r.data())));
  // With rounded training the reported loss is the image's, not the float net's.
  FloatNet trained = load_checkpoint((std::filesystem::path(sep.out_dir) / "epoch-1.ckpt").string()).net;
  FloatNet rounded;
  round_to_image(trained, rounded);
  EXPECT_NEAR(hist[0].val_loss, mean_loss(rounded, all, sep.loss), 1e-6);
  std::filesystem::remove_all(text.parent_path());
}

TEST(TrainingLoop, AWideNetKeepsItsWidthThroughCheckpointsResumeAndExport) {
  auto text = temp_path("data.txt"), bin = temp_path("data.bin");
  write_labelled_data(text, bin, 78, 1500);
  const std::filesystem::path run = text.parent_path() / "run";
  TrainOptions opt;
  opt.data = bin.string();
  opt.out_dir = run.string();
  opt.epochs = 1;
  opt.batch = 256;
  opt.val_fraction = 0.1;
  opt.progress = false;
  opt.qat = true;
  opt.hidden = NNUE_WIDE;
  testing::internal::CaptureStdout();
  run_training(opt, {});
  testing::internal::GetCapturedStdout();
  Checkpoint c = load_checkpoint((run / "epoch-1.ckpt").string());
  EXPECT_EQ(c.net.hidden(), NNUE_WIDE);
  EXPECT_EQ(c.net.params.size(), layout_of(NNUE_WIDE).count);
  EXPECT_EQ(c.m.size(), layout_of(NNUE_WIDE).count);
  // Every unit of the upper half was given weights and trained.
  for (std::size_t j = NNUE_NARROW; j < NNUE_WIDE; ++j)
    ASSERT_NE(c.net.w2()[j], 0.0f) << "unit " << j;

  // Resumed without --hidden, the checkpoint's width goes on; asked for
  // another width, the run is refused before anything is written.
  opt.resume = (run / "epoch-1.ckpt").string();
  opt.epochs = 2;
  opt.hidden = NNUE_NARROW;
  try {
    run_training(opt, {});
    ADD_FAILURE() << "a 512-unit checkpoint resumed as 256";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), opt.resume + " has 512 hidden units, not the 256 of --hidden");
  }
  EXPECT_FALSE(std::filesystem::exists(run / "epoch-2.ckpt"));
  opt.hidden = 0;
  testing::internal::CaptureStdout();
  run_training(opt, {});
  testing::internal::GetCapturedStdout();
  c = load_checkpoint((run / "epoch-2.ckpt").string());
  EXPECT_EQ(c.net.hidden(), NNUE_WIDE);
  EXPECT_EQ(c.epoch, 2u);

  // The image is the wide size, reads back as itself and the engine
  // evaluates it as the trainer's integer pass does.
  const std::string image = (text.parent_path() / "wide.nnue").string();
  Quantised q = quantise(c.net);
  ASSERT_TRUE(write_image(image, *q.net).empty());
  EXPECT_EQ(std::filesystem::file_size(image), image_bytes(NNUE_WIDE));
  auto back = read_image(image);
  EXPECT_TRUE(*back == *q.net);
  std::vector<std::string> lines;
  for (const std::string& fen : random_play_fens(12, 200))
    lines.push_back(line_of(fen, 0, "0.5"));
  FloatNet f = c.net;
  VerifyReport r = verify_lines(*back, lines, &f);
  EXPECT_EQ(r.mismatches(), 0u) << (r.first_mismatches.empty() ? "" : r.first_mismatches[0]);
  EXPECT_LT(r.float_max_error, 20.0);
  std::filesystem::remove_all(text.parent_path());
}

}  // namespace
