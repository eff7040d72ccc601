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

#include "nnue/simd.hpp"

#ifndef TARVO_NET_FILE
#error "TARVO_NET_FILE must name the network image to build in"
#endif

namespace tarvo {

// The image goes straight from the file into the program's read-only data;
// the assembler refuses an image of neither width's size, so a truncated file
// fails the build. It is parsed into MODEL's storage at start-up, which is
// what EvalFile loads over, so the image itself is never written.
// Windows executables (PE) name the read-only section .rdata, and their
// assembler knows no ELF symbol types or sizes and no section stack (the
// compiler names the section of everything it emits after, so the text
// section it is left in does no harm); the rest is the same for both.
#ifdef _WIN32
#define TARVO_NET_SECTION ".section .rdata,\"dr\"\n"
#define TARVO_NET_TYPE ""
#define TARVO_NET_SIZE ""
#define TARVO_NET_SECTION_END ".text\n"
#else
#define TARVO_NET_SECTION ".pushsection .rodata\n"
#define TARVO_NET_TYPE ".type tarvo_net_image, @object\n"
#define TARVO_NET_SIZE ".size tarvo_net_image, tarvo_net_image_end - tarvo_net_image\n"
#define TARVO_NET_SECTION_END ".popsection\n"
#endif
asm(TARVO_NET_SECTION
    ".balign 64\n"
    ".globl tarvo_net_image\n" TARVO_NET_TYPE
    "tarvo_net_image:\n"
    ".incbin \"" TARVO_NET_FILE
    "\"\n"
    ".globl tarvo_net_image_end\n"
    "tarvo_net_image_end:\n" TARVO_NET_SIZE
    ".if (tarvo_net_image_end - tarvo_net_image - 394754) * (tarvo_net_image_end - tarvo_net_image - 789506)\n"
    ".error \"the network image must be 394754 bytes (256 hidden units) or 789506 (512)\"\n"
    ".endif\n" TARVO_NET_SECTION_END);

extern "C" const unsigned char tarvo_net_image[];
extern "C" const unsigned char tarvo_net_image_end[];

Network::Network(std::size_t hidden) : storage((NNUE_INPUTS + 3) * hidden, 0) {
  if (!is_network_width(hidden)) [[unlikely]]
    internal_error("a network of a width that is neither 256 nor 512");
  bind();
}
Network::Network(const Network& other) : output_bias(other.output_bias), storage(other.storage) { bind(); }
Network::Network(Network&& other) noexcept : output_bias(other.output_bias), storage(std::move(other.storage)) {
  bind();
  other.bind();
}
Network& Network::operator=(const Network& other) {
  if (this != &other) {
    storage = other.storage;
    output_bias = other.output_bias;
    bind();
  }
  return *this;
}
Network& Network::operator=(Network&& other) noexcept {
  if (this != &other) {
    storage = std::move(other.storage);
    output_bias = other.output_bias;
    bind();
    other.bind();
  }
  return *this;
}

void Network::bind() {
  const std::size_t hidden = storage.size() / (NNUE_INPUTS + 3);
  std::int16_t* p = storage.data();
  feature_weights = {p, NNUE_INPUTS * hidden};
  feature_biases = {p + NNUE_INPUTS * hidden, hidden};
  output_weights = {p + (NNUE_INPUTS + 1) * hidden, 2 * hidden};
}

bool Network::operator==(const Network& other) const {
  return output_bias == other.output_bias && storage == other.storage;
}

namespace {

Network builtin_network() {
  Network net;
  const std::string why = nnue::parse_image({tarvo_net_image, tarvo_net_image_end}, "the built-in image", net);
  if (!why.empty()) [[unlikely]]
    internal_error("the built-in network image is not one");
  return net;
}

// The network in use, at a fixed address (so MODEL is bound before any code
// runs, and the evaluation finds the weights with one load). Never
// destroyed, as the image it stands for was not: nothing that still
// evaluates while the program ends can read freed weights.
union Forever {
  Network net;
  Forever() : net(builtin_network()) {}
  ~Forever() {}
};
Forever in_use;

}  // namespace

const Network& MODEL = in_use.net;

namespace {

using Row = const std::int16_t*;
// Derived from MODEL's weights; set again whenever another network is loaded.
bool model_fits_16bit = nnue::output_weights_fit_16bit(MODEL);

// The wide form is called, not inlined: the narrow form's code in the search
// stays as compact as it was with one width, and the instruction cache holds
// what it held.
template <typename F>
[[gnu::noinline]] decltype(auto) call_wide(F& f) {
  return f.template operator()<NNUE_WIDE>();
}

// Calls f.template operator()<H>() with H the width `hidden`, a constant, so
// that each width gets loops of its own fixed length: the check is made once
// per update or evaluation, not per lane.
template <typename F>
inline decltype(auto) with_width(std::size_t hidden, F&& f) {
  if (hidden == NNUE_WIDE)
    return call_wide(f);
  return f.template operator()<NNUE_NARROW>();
}

template <std::size_t H>
inline Row row(const Network& net, std::size_t feature) {
  return net.feature_weights.data() + feature * H;
}

// out = in + the added rows - the subtracted rows, modulo 2^16, in one pass
// so that each lane is loaded and stored once.
template <std::size_t H, std::size_t A, std::size_t S>
inline void apply_rows_scalar(const std::int16_t* in, std::int16_t* out, const std::array<Row, A>& adds,
                              const std::array<Row, S>& subs) {
  for (std::size_t i = 0; i < H; ++i) {
    // A few int16 terms cannot overflow int; the conversion back is modulo 2^16.
    int x = in[i];
    for (Row a : adds)
      x += a[i];
    for (Row s : subs)
      x -= s[i];
    out[i] = std::int16_t(x);
  }
}

template <std::size_t H, std::size_t A, std::size_t S>
inline void apply_rows(const std::int16_t* in, std::int16_t* out, const std::array<Row, A>& adds,
                       const std::array<Row, S>& subs) {
#ifdef TARVO_SIMD
#pragma GCC unroll 16
  for (std::size_t v = 0; v < H; v += simd::LANES) {
    simd::Vec x = simd::load(in + v);
    for (Row a : adds)
      x = simd::add16(x, simd::load(a + v));
    for (Row s : subs)
      x = simd::sub16(x, simd::load(s + v));
    simd::store(out + v, x);
  }
#else
  apply_rows_scalar<H>(in, out, adds, subs);
#endif
}

// out = in with A pieces put down and S lifted, both perspectives.
template <std::size_t H, bool Scalar, std::size_t A, std::size_t S>
inline void apply_changes(const Network& net, const Accumulator& in, Accumulator& out, const PieceChanges& c) {
  std::array<Row, A> white_adds, black_adds;
  std::array<Row, S> white_subs, black_subs;
  for (std::size_t i = 0; i < A; ++i) {
    white_adds[i] = row<H>(net, feature_index(White, c.added[i].piece, c.added[i].square));
    black_adds[i] = row<H>(net, feature_index(Black, c.added[i].piece, c.added[i].square));
  }
  for (std::size_t i = 0; i < S; ++i) {
    white_subs[i] = row<H>(net, feature_index(White, c.removed[i].piece, c.removed[i].square));
    black_subs[i] = row<H>(net, feature_index(Black, c.removed[i].piece, c.removed[i].square));
  }
  if constexpr (Scalar) {
    apply_rows_scalar<H>(in.white.data(), out.white.data(), white_adds, white_subs);
    apply_rows_scalar<H>(in.black.data(), out.black.data(), black_adds, black_subs);
  } else {
    apply_rows<H>(in.white.data(), out.white.data(), white_adds, white_subs);
    apply_rows<H>(in.black.data(), out.black.data(), black_adds, black_subs);
  }
}

template <std::size_t H, bool Scalar = false>
inline void apply_all(const Network& net, const Accumulator& parent, Accumulator& out, const PieceChanges& c) {
  switch (c.adds * 4 + c.removes) {
    case 0:
      // Only the lanes in use: a narrow network copies what it always did.
      std::memcpy(out.white.data(), parent.white.data(), H * sizeof(std::int16_t));
      std::memcpy(out.black.data(), parent.black.data(), H * sizeof(std::int16_t));
      return;
    case 1 * 4 + 1:
      apply_changes<H, Scalar, 1, 1>(net, parent, out, c);
      return;
    case 1 * 4 + 2:
      apply_changes<H, Scalar, 1, 2>(net, parent, out, c);
      return;
    case 2 * 4 + 2:
      apply_changes<H, Scalar, 2, 2>(net, parent, out, c);
      return;
    default:
      internal_error("a move that changes no such set of pieces");
  }
}

template <std::size_t H>
inline std::int32_t evaluate_lanes(const Accumulator& acc, Colour side, const Network& net) {
  const auto& us = side == White ? acc.white : acc.black;
  const auto& them = side == White ? acc.black : acc.white;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < H; ++i) {
    sum += std::uint32_t(squared_crelu(us[i])) * std::uint32_t(std::int32_t(net.output_weights[i]));
    sum += std::uint32_t(squared_crelu(them[i])) * std::uint32_t(std::int32_t(net.output_weights[H + i]));
  }
  return nnue::scale_output(sum, net.output_bias);
}

#ifdef TARVO_SIMD
// Sum of squared_crelu(lane) * weight over H lanes, modulo 2^32.
// Narrow: every weight within +-128, so c * w (|c * w| <= 32,640) is exact in
// 16 bits and one multiply-add forms c * (c * w) for two lanes at a time.
// Otherwise c * w * c is formed in 32 bits, which is exact for any 16-bit
// weight (at most 65,025 * 32,768 in magnitude).
template <std::size_t H, bool Narrow>
inline std::uint32_t weighted_sum(const std::int16_t* lanes, const std::int16_t* weights) {
  simd::Vec sums[4] = {simd::zero(), simd::zero(), simd::zero(), simd::zero()};
#pragma GCC unroll 16
  for (std::size_t v = 0; v < H / simd::LANES; ++v) {
    const simd::Vec c = simd::clip16(simd::load(lanes + simd::LANES * v), nnue::QA);
    const simd::Vec w = simd::load(weights + simd::LANES * v);
    if constexpr (Narrow)
      sums[v % 4] = simd::add32(sums[v % 4], simd::madd16(c, simd::mullo16(c, w)));
    else
      sums[v % 4] = simd::add32(sums[v % 4], simd::square_weight32(c, w));
  }
  return simd::sum32(simd::add32(simd::add32(sums[0], sums[1]), simd::add32(sums[2], sums[3])));
}

template <std::size_t H, bool Narrow>
inline std::int32_t evaluate_simd(const Accumulator& acc, Colour side, const Network& net) {
  const std::int16_t* us = side == White ? acc.white.data() : acc.black.data();
  const std::int16_t* them = side == White ? acc.black.data() : acc.white.data();
  const std::int16_t* w = net.output_weights.data();
  std::uint32_t sum = weighted_sum<H, Narrow>(us, w) + weighted_sum<H, Narrow>(them, w + H);
  return nnue::scale_output(sum, net.output_bias);
}
#endif

// The vector output layer on `net`, with `fits_16bit` its weights' range.
template <std::size_t H>
inline std::int32_t evaluate_width(const Accumulator& acc, Colour side, const Network& net, bool fits_16bit) {
#ifdef TARVO_SIMD
  if (fits_16bit)
    return evaluate_simd<H, true>(acc, side, net);
  if constexpr (simd::HAS_WIDE_PRODUCT)
    return evaluate_simd<H, false>(acc, side, net);
#endif
  (void)fits_16bit;
  return evaluate_lanes<H>(acc, side, net);
}

template <std::size_t H>
inline void accumulate_lanes(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes) {
  std::array<int, H> sums;
  for (std::size_t i = 0; i < H; ++i)
    sums[i] = net.feature_biases[i];
  for (std::uint16_t f : features) {
    const Row r = row<H>(net, f);
    // Up to 64 pieces of int16 rows: no overflow of int.
    for (std::size_t i = 0; i < H; ++i)
      sums[i] += r[i];
  }
  for (std::size_t i = 0; i < H; ++i)
    lanes[i] = std::int16_t(sums[i]);
}

// lanes = the feature biases plus the rows of `features`, modulo 2^16.
template <std::size_t H>
inline void accumulate_width(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes) {
#ifdef TARVO_SIMD
  // A block of lanes at a time in 16 registers (all the 128- and 256-bit
  // sets have; the 512-bit set's block is the whole narrow width).
  constexpr std::size_t REGS = std::min<std::size_t>(16, H / simd::LANES);
  constexpr std::size_t BLOCK = REGS * simd::LANES;
  static_assert(H % BLOCK == 0);
  for (std::size_t base = 0; base < H; base += BLOCK) {
    simd::Vec sums[REGS];
#pragma GCC unroll 16
    for (std::size_t v = 0; v < REGS; ++v)
      sums[v] = simd::load(net.feature_biases.data() + base + simd::LANES * v);
    for (std::uint16_t f : features) {
      const Row r = row<H>(net, f) + base;
#pragma GCC unroll 16
      for (std::size_t v = 0; v < REGS; ++v)
        sums[v] = simd::add16(sums[v], simd::load(r + simd::LANES * v));
    }
#pragma GCC unroll 16
    for (std::size_t v = 0; v < REGS; ++v)
      simd::store(lanes + base + simd::LANES * v, sums[v]);
  }
#else
  accumulate_lanes<H>(net, features, lanes);
#endif
}

}  // namespace

// Fresh accumulators have the lanes a narrow network leaves alone zeroed, so
// that two of them compare equal as whole arrays.
Accumulator Accumulator::defaults() {
  Accumulator acc{};
  const std::size_t bytes = MODEL.feature_biases.size_bytes();
  std::memcpy(acc.white.data(), MODEL.feature_biases.data(), bytes);
  std::memcpy(acc.black.data(), MODEL.feature_biases.data(), bytes);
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
  Accumulator acc{};
  nnue::accumulate(net, {white.data(), n}, acc.white.data());
  nnue::accumulate(net, {black.data(), n}, acc.black.data());
  return acc;
}

bool same_lanes(const Accumulator& a, const Accumulator& b, std::size_t hidden) {
  const std::size_t bytes = std::min(hidden, NNUE_MAX_HIDDEN) * sizeof(std::int16_t);
  return std::memcmp(a.white.data(), b.white.data(), bytes) == 0 &&
         std::memcmp(a.black.data(), b.black.data(), bytes) == 0;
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
  with_width(MODEL.hidden(), [&]<std::size_t H>() { apply_all<H>(MODEL, parent, *this, c); });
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
  return with_width(MODEL.hidden(),
                    [&]<std::size_t H>() { return evaluate_width<H>(*this, side, MODEL, model_fits_16bit); });
}

namespace nnue {

void accumulate(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes) {
  with_width(net.hidden(), [&]<std::size_t H>() { accumulate_width<H>(net, features, lanes); });
}

void accumulate_scalar(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes) {
  with_width(net.hidden(), [&]<std::size_t H>() { accumulate_lanes<H>(net, features, lanes); });
}

void apply(const Network& net, const Accumulator& parent, Accumulator& out, const PieceChanges& changes) {
  with_width(net.hidden(), [&]<std::size_t H>() { apply_all<H>(net, parent, out, changes); });
}

void apply_scalar(const Network& net, const Accumulator& parent, Accumulator& out, const PieceChanges& changes) {
  with_width(net.hidden(), [&]<std::size_t H>() { apply_all<H, true>(net, parent, out, changes); });
}

const char* simd_name() {
#ifdef TARVO_SIMD
  return TARVO_SIMD;
#else
  return "scalar";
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
  return with_width(net.hidden(), [&]<std::size_t H>() { return evaluate_lanes<H>(acc, side, net); });
}

std::int32_t evaluate_vector(const Accumulator& acc, Colour side, const Network& net) {
  const bool fits = output_weights_fit_16bit(net);
  return with_width(net.hidden(), [&]<std::size_t H>() { return evaluate_width<H>(acc, side, net, fits); });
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
  const std::size_t hidden = net.hidden();
  b.lane_max = INT64_MIN;
  b.lane_min = INT64_MAX;
  std::vector<std::int64_t> hi(hidden), lo(hidden);
  std::array<std::int64_t, 64> up, down;
  for (std::size_t i = 0; i < hidden; ++i) {
    // One piece per square, so per square the largest rise (fall) any piece
    // can give; a position picks at most BOUNDS_MAX_PIECES squares.
    for (std::size_t s = 0; s < 64; ++s) {
      std::int64_t best = 0, worst = 0;
      const bool edge_rank = s < 8 || s >= 56;
      for (std::size_t p = 0; p < 12; ++p) {
        if (edge_rank && (p == WP || p == BP))
          continue;  // never an active row
        const std::int64_t w = net.feature_weights[(p * 64 + s) * hidden + i];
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
    for (std::size_t i = 0; i < hidden; ++i) {
      const std::int64_t chi = std::clamp<std::int64_t>(hi[i], 0, QA);
      const std::int64_t clo = std::clamp<std::int64_t>(lo[i], 0, QA);
      const std::int64_t w = net.output_weights[half * hidden + i];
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

std::string parse_image(std::span<const unsigned char> bytes, const std::string& name, Network& net) {
  static_assert(std::endian::native == std::endian::little, "the image is read as it lies in memory");
  const std::size_t got = bytes.size();
  std::size_t hidden = 0;
  for (std::size_t h : {NNUE_NARROW, NNUE_WIDE})
    if (got == image_bytes(h))
      hidden = h;
  if (!hidden)
    return name + " is " + std::to_string(got) + (got > image_bytes(NNUE_MAX_HIDDEN) ? " or more" : "") +
           " bytes, not a " + std::to_string(image_bytes(NNUE_NARROW)) + "-byte (" + std::to_string(NNUE_NARROW) +
           " hidden units) or " + std::to_string(image_bytes(NNUE_WIDE)) + "-byte (" + std::to_string(NNUE_WIDE) +
           ") network image";
  Network parsed(hidden);
  // The three arrays lie back to back in the image as in the storage; the
  // output bias is the last two bytes.
  const std::size_t arrays = got - sizeof(std::int16_t);
  std::memcpy(parsed.feature_weights.data(), bytes.data(), arrays);
  std::memcpy(&parsed.output_bias, bytes.data() + arrays, sizeof(std::int16_t));
  net = std::move(parsed);
  return {};
}

std::string read_image(const std::string& path, Network& net) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return path + " is a directory, not a network image";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "cannot open " + path;
  // One byte more than the wider image, so that a longer file shows as one.
  const std::size_t most = image_bytes(NNUE_MAX_HIDDEN) + 1;
  std::vector<unsigned char> bytes(most);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(most));
  if (in.bad())
    return "cannot read " + path;
  bytes.resize(std::size_t(in.gcount()));
  return parse_image(bytes, path, net);
}

std::string use_network(const Network& net) {
  const Bounds b = check_bounds(net);
  if (!b.violations.empty())
    return "the engine's arithmetic could overflow: " + b.violations.front();
  in_use.net = net;
  model_fits_16bit = output_weights_fit_16bit(MODEL);
  return {};
}

std::string load_network(const std::string& path) {
  Network net;
  if (std::string why = read_image(path, net); !why.empty())
    return why;
  return use_network(net);
}

void use_builtin_network() {
  in_use.net = builtin_network();
  model_fits_16bit = output_weights_fit_16bit(MODEL);
}

bool builtin_network_in_use() { return MODEL == builtin_network(); }

}  // namespace nnue

}  // namespace tarvo
