#pragma once
// The network: 768 inputs -> 256 hidden units per perspective -> 1 output.
// The accumulator holds the hidden-layer sums of the current position for
// both points of view and is kept current move by move.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "types.hpp"

struct Board;

constexpr std::size_t NNUE_INPUTS = 768;
constexpr std::size_t NNUE_HIDDEN = 256;

struct Network {
  std::int16_t feature_weights[NNUE_INPUTS * NNUE_HIDDEN];
  std::int16_t feature_biases[NNUE_HIDDEN];
  std::int16_t output_weights[2 * NNUE_HIDDEN];
  std::int16_t output_bias;
};
static_assert(sizeof(Network) == 394754, "the image layout is fixed");

// The network built into the program.
extern const Network& MODEL;

// Row offsets of a piece on a square: White's view first, Black's second.
std::pair<std::size_t, std::size_t> nnue_index(Piece piece, Square sq);

struct Accumulator {
  std::array<std::int16_t, NNUE_HIDDEN> white;
  std::array<std::int16_t, NNUE_HIDDEN> black;

  // Both perspectives equal to the feature biases: the empty board.
  static Accumulator defaults();
  static Accumulator from_board(const Board& board);

  template <bool Add>
  void set(std::pair<std::size_t, std::size_t> offsets);
  template <bool Add>
  void set_weight(Piece piece, Square sq);

  void quiet_update(Piece piece, Square from, Square to);
  void capture_update(Piece piece, Piece victim, Square from, Square to);
  void promotion_update(Piece piece, Piece promotion, Square from, Square to);
  void ep_update(Piece piece, Piece victim, Square from, Square to);
  void castling_update(Piece piece, Square from, Square to);
  // victim and promotion may be NO_PIECE.
  void undo_move(Piece piece, Piece victim, Piece promotion, Square from, Square to);
  void undo_ep(Piece piece, Piece victim, Square from, Square to);
  void undo_castling(Piece piece, Square from, Square to);
  // A normal move, capture or promotion in one pass: the exact reverse of
  // undo_move (victim and promotion may be NO_PIECE).
  void do_move(Piece piece, Piece victim, Piece promotion, Square from, Square to);

  // Network output for `side` to move.
  std::int32_t evaluate(Colour side) const;

  bool operator==(const Accumulator&) const = default;
};

// Activation of one hidden unit: the lane clamped to 0..255, squared.
constexpr std::int32_t clipped_square(std::int16_t lane) {
  std::int32_t c = lane < 0 ? 0 : lane > 255 ? 255 : lane;
  return c * c;
}

namespace nnue {

// The output layer written twice: lane by lane, and with 256-bit vectors
// (the scalar form again when the build has no AVX2). Both must agree bit for
// bit for any network and any accumulator; Accumulator::evaluate is the
// vector form on MODEL.
std::int32_t evaluate_scalar(const Accumulator& acc, Colour side, const Network& net);
std::int32_t evaluate_vector(const Accumulator& acc, Colour side, const Network& net);

// From the weighted activation sum (taken modulo 2^32) to the score:
// /255, +bias, *400, /16320, 32-bit two's-complement throughout.
std::int32_t scale_output(std::uint32_t sum, std::int16_t bias);

// Whether every output weight lies within +-128, so that activation times
// weight fits a signed 16-bit lane and the cheaper vector product is exact.
bool output_weights_fit_16bit(const Network& net);

// Number of bytes of the image built into the program.
std::size_t embedded_image_size();

}  // namespace nnue
