#include "nnue/nnue.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "board.hpp"
#include "move.hpp"

#ifdef __AVX2__
#include <immintrin.h>
#endif

#ifndef TARVO_NET_FILE
#error "TARVO_NET_FILE must name the network image to build in"
#endif

namespace tarvo {

// The image goes straight from the file into the program's data; the
// assembler refuses an image of the wrong size, so a truncated file fails the
// build. The section is writable because an EvalFile network is loaded over
// it: the evaluation reads one network at one fixed address either way.
asm(".pushsection .data\n"
    ".balign 64\n"
    ".globl tarvo_net_image\n"
    ".type tarvo_net_image, @object\n"
    "tarvo_net_image:\n"
    ".incbin \"" TARVO_NET_FILE
    "\"\n"
    ".globl tarvo_net_image_end\n"
    "tarvo_net_image_end:\n"
    ".size tarvo_net_image, tarvo_net_image_end - tarvo_net_image\n"
    ".if tarvo_net_image_end - tarvo_net_image - 394754\n"
    ".error \"the network image must be 394754 bytes\"\n"
    ".endif\n"
    ".popsection\n");

extern "C" unsigned char tarvo_net_image[];
extern "C" const unsigned char tarvo_net_image_end[];

// The image is little-endian int16 with the fields back to back, which is
// exactly the in-memory layout of Network on x86-64.
const Network& MODEL = *reinterpret_cast<const Network*>(tarvo_net_image);

namespace {

using Row = const std::int16_t*;
// Derived from MODEL's weights; set again whenever another network is loaded.
bool model_fits_16bit = nnue::output_weights_fit_16bit(MODEL);
// The built-in image, saved before the first network is loaded over it.
std::unique_ptr<Network> builtin_copy;

inline Row row(const Network& net, std::size_t feature) { return net.feature_weights + feature * NNUE_HIDDEN; }

// out = in + the added rows - the subtracted rows, modulo 2^16, in one pass
// so that each lane is loaded and stored once.
template <std::size_t A, std::size_t S>
inline void apply_rows(const std::int16_t* in, std::int16_t* out, const std::array<Row, A>& adds,
                       const std::array<Row, S>& subs) {
#ifdef __AVX2__
#pragma GCC unroll 16
  for (std::size_t v = 0; v < NNUE_HIDDEN; v += 16) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + v));
    for (Row a : adds)
      x = _mm256_add_epi16(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + v)));
    for (Row s : subs)
      x = _mm256_sub_epi16(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v), x);
  }
#else
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    // A few int16 terms cannot overflow int; the conversion back is modulo 2^16.
    int x = in[i];
    for (Row a : adds)
      x += a[i];
    for (Row s : subs)
      x -= s[i];
    out[i] = std::int16_t(x);
  }
#endif
}

// out = in with A pieces put down and S lifted, both perspectives.
template <std::size_t A, std::size_t S>
inline void apply_changes(const Accumulator& in, Accumulator& out, const PieceChanges& c) {
  std::array<Row, A> white_adds, black_adds;
  std::array<Row, S> white_subs, black_subs;
  for (std::size_t i = 0; i < A; ++i) {
    white_adds[i] = row(MODEL, feature_index(White, c.added[i].piece, c.added[i].square));
    black_adds[i] = row(MODEL, feature_index(Black, c.added[i].piece, c.added[i].square));
  }
  for (std::size_t i = 0; i < S; ++i) {
    white_subs[i] = row(MODEL, feature_index(White, c.removed[i].piece, c.removed[i].square));
    black_subs[i] = row(MODEL, feature_index(Black, c.removed[i].piece, c.removed[i].square));
  }
  apply_rows(in.white.data(), out.white.data(), white_adds, white_subs);
  apply_rows(in.black.data(), out.black.data(), black_adds, black_subs);
}

#ifdef __AVX2__
inline __m256i clamp_lanes(__m256i x) {
  return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(nnue::QA));
}

inline std::uint32_t horizontal_sum(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return std::uint32_t(_mm_cvtsi128_si32(x));
}

// Sum of squared_crelu(lane) * weight over 256 lanes, modulo 2^32.
// Narrow: every weight within +-128, so c * w (|c * w| <= 32,640) is exact in
// 16 bits and one multiply-add forms c * (c * w) for two lanes at a time.
// Otherwise the lanes are widened and c * w * c is formed in 32 bits, which
// is exact for any 16-bit weight (at most 65,025 * 32,768 in magnitude).
template <bool Narrow>
inline std::uint32_t weighted_sum(const std::int16_t* lanes, const std::int16_t* weights) {
  __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 16
  for (std::size_t v = 0; v < 16; ++v) {
    __m256i c = clamp_lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16 * v)));
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * v));
    if constexpr (Narrow) {
      __m256i cw = _mm256_mullo_epi16(c, w);
      sums[v % 4] = _mm256_add_epi32(sums[v % 4], _mm256_madd_epi16(c, cw));
    } else {
      __m256i c_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(c));
      __m256i c_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(c, 1));
      __m256i w_lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(w));
      __m256i w_hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(w, 1));
      // On widened lanes the multiply-add pairs each c with its w and a zero.
      __m256i p_lo = _mm256_mullo_epi32(_mm256_madd_epi16(c_lo, w_lo), c_lo);
      __m256i p_hi = _mm256_mullo_epi32(_mm256_madd_epi16(c_hi, w_hi), c_hi);
      sums[v % 4] = _mm256_add_epi32(sums[v % 4], _mm256_add_epi32(p_lo, p_hi));
    }
  }
  return horizontal_sum(_mm256_add_epi32(_mm256_add_epi32(sums[0], sums[1]), _mm256_add_epi32(sums[2], sums[3])));
}

template <bool Narrow>
inline std::int32_t evaluate_avx2(const Accumulator& acc, Colour side, const Network& net) {
  const std::int16_t* us = side == White ? acc.white.data() : acc.black.data();
  const std::int16_t* them = side == White ? acc.black.data() : acc.white.data();
  std::uint32_t sum =
      weighted_sum<Narrow>(us, net.output_weights) + weighted_sum<Narrow>(them, net.output_weights + NNUE_HIDDEN);
  return nnue::scale_output(sum, net.output_bias);
}
#endif

}  // namespace

Accumulator Accumulator::defaults() {
  Accumulator acc;
  std::memcpy(acc.white.data(), MODEL.feature_biases, sizeof(acc.white));
  std::memcpy(acc.black.data(), MODEL.feature_biases, sizeof(acc.black));
  return acc;
}

Accumulator Accumulator::from_board(const Board& board, const Network& net) {
  // A composed position may hold more than 32 pieces.
  std::array<std::uint16_t, 64> white, black;
  std::size_t n = 0;
  Bitboard occupied = board.occupancies[2];
  while (occupied) {
    const Square sq = pop_lsb(occupied);
    white[n] = std::uint16_t(feature_index(White, board.pieces_array[sq], sq));
    black[n] = std::uint16_t(feature_index(Black, board.pieces_array[sq], sq));
    ++n;
  }
  Accumulator acc;
  nnue::accumulate(net, {white.data(), n}, acc.white.data());
  nnue::accumulate(net, {black.data(), n}, acc.black.data());
  return acc;
}

PieceChanges piece_changes(const Board& b, Move m) {
  PieceChanges c;
  const Square from = m.square_from(), to = m.square_to();
  const Piece piece = b.pieces_array[from];
  if (m.is_castling()) {
    // In Chess960 one piece may land where the other stood: the rows are
    // summed, so the order of the terms does not matter.
    const CastlingRook hop = castling_rook(b, to);
    c.added = {PieceSquare{piece, to}, PieceSquare{hop.rook, hop.to}};
    c.removed = {PieceSquare{piece, from}, PieceSquare{hop.rook, hop.from}};
    c.adds = c.removes = 2;
    return c;
  }
  const Colour mover = piece_colour(piece);
  c.added[0] = {m.is_promotion() ? make_piece(mover, m.promoted_piece()) : piece, to};
  c.removed[0] = {piece, from};
  c.adds = c.removes = 1;
  if (const Piece victim = b.pieces_array[to]; victim != NO_PIECE) {
    c.removed[c.removes++] = {victim, to};
  } else if (m.is_en_passant()) {
    if (piece_type(piece) != Pawn) [[unlikely]]
      internal_error("en passant by a piece that is not a pawn");
    c.removed[c.removes++] = {make_piece(opponent(mover), Pawn), en_passant_victim(to, mover)};
  }
  return c;
}

void Accumulator::apply(const Accumulator& parent, const PieceChanges& c) {
  switch (c.adds * 4 + c.removes) {
    case 0:
      *this = parent;
      return;
    case 1 * 4 + 1:
      apply_changes<1, 1>(parent, *this, c);
      return;
    case 1 * 4 + 2:
      apply_changes<1, 2>(parent, *this, c);
      return;
    case 2 * 4 + 2:
      apply_changes<2, 2>(parent, *this, c);
      return;
    default:
      internal_error("a move that changes no such set of pieces");
  }
}

void AccumulatorStack::reset(const Board& position, std::size_t ply) {
  if (ply >= entries.size()) [[unlikely]]
    internal_error("accumulator stack overflow");
  entries[ply].acc = Accumulator::from_board(position);
  entries[ply].ready = true;
}

const Accumulator& AccumulatorStack::catch_up(std::size_t ply) {
  if (ply >= entries.size()) [[unlikely]]
    internal_error("accumulator stack overflow");
  // The nearest position above that is up to date: the root at worst.
  std::size_t q = ply;
  while (!entries[q].ready) {
    if (q == 0) [[unlikely]]
      internal_error("accumulator stack without a root");
    --q;
  }
  for (++q; q <= ply; ++q) {
    entries[q].acc.apply(entries[q - 1].acc, entries[q].changes);
    entries[q].ready = true;
  }
  return entries[ply].acc;
}

std::int32_t Accumulator::evaluate(Colour side) const {
#ifdef __AVX2__
  return model_fits_16bit ? evaluate_avx2<true>(*this, side, MODEL) : evaluate_avx2<false>(*this, side, MODEL);
#else
  return nnue::evaluate_scalar(*this, side, MODEL);
#endif
}

namespace nnue {

void accumulate(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes) {
#ifdef __AVX2__
  // The whole perspective in registers: 16 vectors, one per 16 lanes.
  __m256i sums[16];
#pragma GCC unroll 16
  for (std::size_t v = 0; v < 16; ++v)
    sums[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(net.feature_biases + 16 * v));
  for (std::uint16_t f : features) {
    const Row r = row(net, f);
#pragma GCC unroll 16
    for (std::size_t v = 0; v < 16; ++v)
      sums[v] = _mm256_add_epi16(sums[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 16 * v)));
  }
#pragma GCC unroll 16
  for (std::size_t v = 0; v < 16; ++v)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 16 * v), sums[v]);
#else
  std::array<int, NNUE_HIDDEN> sums;
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i)
    sums[i] = net.feature_biases[i];
  for (std::uint16_t f : features) {
    const Row r = row(net, f);
    // Up to 64 pieces of int16 rows: no overflow of int.
    for (std::size_t i = 0; i < NNUE_HIDDEN; ++i)
      sums[i] += r[i];
  }
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i)
    lanes[i] = std::int16_t(sums[i]);
#endif
}

std::int32_t scale_output(std::uint32_t sum, std::int16_t bias) {
  // Wrap-around is done in unsigned arithmetic; converting back to int32_t
  // is modulo 2^32, so nothing here can overflow.
  std::int32_t quotient = std::int32_t(sum) / QA;
  std::uint32_t biased = std::uint32_t(quotient) + std::uint32_t(std::int32_t(bias));
  return std::int32_t(biased * std::uint32_t(SCORE_SCALE)) / (QA * QB);
}

std::int32_t evaluate_scalar(const Accumulator& acc, Colour side, const Network& net) {
  const auto& us = side == White ? acc.white : acc.black;
  const auto& them = side == White ? acc.black : acc.white;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    sum += std::uint32_t(squared_crelu(us[i])) * std::uint32_t(std::int32_t(net.output_weights[i]));
    sum += std::uint32_t(squared_crelu(them[i])) * std::uint32_t(std::int32_t(net.output_weights[NNUE_HIDDEN + i]));
  }
  return scale_output(sum, net.output_bias);
}

std::int32_t evaluate_vector(const Accumulator& acc, Colour side, const Network& net) {
#ifdef __AVX2__
  return output_weights_fit_16bit(net) ? evaluate_avx2<true>(acc, side, net) : evaluate_avx2<false>(acc, side, net);
#else
  return evaluate_scalar(acc, side, net);
#endif
}

bool output_weights_fit_16bit(const Network& net) {
  for (std::int16_t w : net.output_weights)
    if (w < -128 || w > 128)
      return false;
  return true;
}

std::size_t embedded_image_size() { return std::size_t(tarvo_net_image_end - tarvo_net_image); }

Bounds check_bounds(const Network& net) {
  Bounds b;
  constexpr std::size_t SHOWN_LANES = 4;
  b.lane_max = INT64_MIN;
  b.lane_min = INT64_MAX;
  std::array<std::int64_t, NNUE_HIDDEN> hi, lo;
  std::array<std::int64_t, 64> up, down;
  for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
    // One piece per square, so per square the largest rise (fall) any piece
    // can give; a position picks at most BOUNDS_MAX_PIECES squares.
    for (std::size_t s = 0; s < 64; ++s) {
      std::int64_t best = 0, worst = 0;
      const bool edge_rank = s < 8 || s >= 56;
      for (std::size_t p = 0; p < 12; ++p) {
        if (edge_rank && (p == WP || p == BP))
          continue;  // never an active row
        const std::int64_t w = net.feature_weights[(p * 64 + s) * NNUE_HIDDEN + i];
        best = std::max(best, w);
        worst = std::min(worst, w);
      }
      up[s] = best;
      down[s] = worst;
    }
    std::partial_sort(up.begin(), up.begin() + BOUNDS_MAX_PIECES, up.end(), std::greater<>());
    std::partial_sort(down.begin(), down.begin() + BOUNDS_MAX_PIECES, down.end());
    hi[i] = lo[i] = net.feature_biases[i];
    for (std::size_t k = 0; k < BOUNDS_MAX_PIECES; ++k) {
      hi[i] += up[k];
      lo[i] += down[k];
    }
    b.lane_max = std::max(b.lane_max, hi[i]);
    b.lane_min = std::min(b.lane_min, lo[i]);
    if ((hi[i] > INT16_MAX || lo[i] < INT16_MIN) && ++b.lanes_outside <= SHOWN_LANES)
      b.violations.push_back("accumulator lane " + std::to_string(i) + " can reach " +
                             std::to_string(hi[i] > INT16_MAX ? hi[i] : lo[i]) + ", outside the 16-bit range");
  }

  for (std::size_t half = 0; half < 2; ++half)
    for (std::size_t i = 0; i < NNUE_HIDDEN; ++i) {
      const std::int64_t chi = std::clamp<std::int64_t>(hi[i], 0, QA);
      const std::int64_t clo = std::clamp<std::int64_t>(lo[i], 0, QA);
      const std::int64_t w = net.output_weights[half * NNUE_HIDDEN + i];
      const std::int64_t a = w * clo * clo, c = w * chi * chi;
      b.sum_max += std::max(a, c);
      b.sum_min += std::min(a, c);
    }
  if (b.lanes_outside > SHOWN_LANES)
    b.violations.push_back(std::to_string(b.lanes_outside - SHOWN_LANES) + " more lanes likewise");
  if (b.sum_max > INT32_MAX || b.sum_min < INT32_MIN)
    b.violations.push_back("the weighted activation sum can reach " +
                           std::to_string(b.sum_max > INT32_MAX ? b.sum_max : b.sum_min) +
                           ", outside the 32-bit range");
  b.scaled_max = (b.sum_max / QA + net.output_bias) * SCORE_SCALE;
  b.scaled_min = (b.sum_min / QA + net.output_bias) * SCORE_SCALE;
  if (b.scaled_max > INT32_MAX || b.scaled_min < INT32_MIN)
    b.violations.push_back("(sum / 255 + output bias) * 400 can reach " +
                           std::to_string(b.scaled_max > INT32_MAX ? b.scaled_max : b.scaled_min) +
                           ", outside the 32-bit range");
  return b;
}

std::string read_image(const std::string& path, Network& net) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return path + " is a directory, not a network image";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "cannot open " + path;
  // One byte more than an image, so that a longer file shows as one.
  static_assert(std::endian::native == std::endian::little, "the image is read as it lies in memory");
  auto bytes = std::make_unique<char[]>(sizeof(Network) + 1);
  in.read(bytes.get(), sizeof(Network) + 1);
  if (in.bad())
    return "cannot read " + path;
  const std::size_t got = std::size_t(in.gcount());
  if (got != sizeof(Network))
    return path + " is " + std::to_string(got) + (got > sizeof(Network) ? " or more" : "") + " bytes, not a " +
           std::to_string(sizeof(Network)) + "-byte network image";
  std::memcpy(&net, bytes.get(), sizeof(Network));
  return {};
}

std::string use_network(const Network& net) {
  const Bounds b = check_bounds(net);
  if (!b.violations.empty())
    return "the engine's arithmetic could overflow: " + b.violations.front();
  if (!builtin_copy)
    builtin_copy = std::make_unique<Network>(MODEL);
  std::memcpy(tarvo_net_image, &net, sizeof(Network));
  model_fits_16bit = output_weights_fit_16bit(MODEL);
  return {};
}

std::string load_network(const std::string& path) {
  auto net = std::make_unique<Network>();
  if (std::string why = read_image(path, *net); !why.empty())
    return why;
  return use_network(*net);
}

void use_builtin_network() {
  if (!builtin_copy)
    return;
  std::memcpy(tarvo_net_image, builtin_copy.get(), sizeof(Network));
  model_fits_16bit = output_weights_fit_16bit(MODEL);
}

bool builtin_network_in_use() { return !builtin_copy || std::memcmp(builtin_copy.get(), &MODEL, sizeof(Network)) == 0; }

}  // namespace nnue

}  // namespace tarvo
