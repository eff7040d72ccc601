#pragma once
// The float network the trainer optimises, its forward and backward passes,
// and the way to the engine's 16-bit image: quantisation, the overflow bounds
// and an integer forward pass that mirrors the engine's arithmetic.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data.hpp"
#include "nnue/nnue.hpp"

namespace tarvo::train {

constexpr std::size_t INPUTS = NNUE_INPUTS;

// The engine's quantisation: hidden activations live on 0..QA (one float
// unit = QA), output weights on QB per unit, and the output is turned into
// centipawns with SCORE_SCALE.
using nnue::QA;
using nnue::QB;
using nnue::SCORE_SCALE;

// All parameters in one flat float array, so the optimiser and the gradient
// buffers are plain loops over one range: where each array of a network of
// `hidden` units starts, and the number of parameters.
struct Layout {
  std::size_t hidden, w1, b1, w2, b2, count;
};
constexpr Layout layout_of(std::size_t hidden) {
  return {hidden, 0, INPUTS * hidden, (INPUTS + 1) * hidden, (INPUTS + 3) * hidden, (INPUTS + 3) * hidden + 1};
}
// The width of a parameter count, 0 for a count that is neither width's: a
// checkpoint's count tells its width as an image's size does.
constexpr std::size_t width_of_count(std::size_t count) {
  for (std::size_t h : {NNUE_NARROW, NNUE_WIDE})
    if (layout_of(h).count == count)
      return h;
  return 0;
}

// Limits the trainer keeps the float weights within, chosen so that any net it
// writes passes the export bounds for every position of at most 32 pieces:
//  - an accumulator lane is a bias plus at most 32 feature weights, so
//    33 * W1_LIMIT_Q <= 32767 keeps every lane inside 16 bits;
//  - the output sum is at most 65025 * sum(|w2|); after /255 and the bias it
//    is multiplied by 400, which must stay inside 32 bits. That bounds the sum
//    of the output weights' magnitudes, not each one: a net may lean on a few
//    large weights (the bootstrap net does) as long as the total fits.
//    Rounding to the image can add half a step per weight, which the float
//    budget leaves room for.
static_assert(MAX_PIECES == nnue::BOUNDS_MAX_PIECES, "the limits are made for the positions the bounds cover");
constexpr int W1_LIMIT_Q = 32767 / (MAX_PIECES + 1);
constexpr int B2_LIMIT_Q = 32767;
constexpr int W2_SUM_LIMIT_Q = int((std::int64_t(INT32_MAX) / SCORE_SCALE - B2_LIMIT_Q) / QA);
static_assert(std::int64_t(MAX_PIECES + 1) * W1_LIMIT_Q <= 32767);
static_assert((std::int64_t(QA) * QA * W2_SUM_LIMIT_Q / QA + B2_LIMIT_Q) * SCORE_SCALE <= INT32_MAX);
static_assert(W2_SUM_LIMIT_Q <= 32767);  // so every single weight fits 16 bits too
constexpr float W1_LIMIT = float(W1_LIMIT_Q) / QA;
// 2 * hidden weights, half a step each; the wider net has less room per weight.
constexpr float w2_sum_limit(std::size_t hidden) { return float(W2_SUM_LIMIT_Q - int(hidden)) / QB; }
constexpr float B2_LIMIT = float(B2_LIMIT_Q) / (QA * QB);

struct FloatNet {
  Layout layout = layout_of(NNUE_NARROW);
  std::vector<float> params = std::vector<float>(layout.count, 0.0f);

  FloatNet() = default;
  // Every parameter zero.
  explicit FloatNet(std::size_t hidden) : layout(layout_of(hidden)), params(layout.count, 0.0f) {}

  std::size_t hidden() const { return layout.hidden; }
  float* w1() { return params.data() + layout.w1; }
  float* b1() { return params.data() + layout.b1; }
  float* w2() { return params.data() + layout.w2; }
  float& b2() { return params[layout.b2]; }
  const float* w1() const { return params.data() + layout.w1; }
  const float* b1() const { return params.data() + layout.b1; }
  const float* w2() const { return params.data() + layout.w2; }
  float b2() const { return params[layout.b2]; }
};

// Small random weights for every unit; both halves of the output weights.
void init_random(FloatNet& net, std::uint64_t seed);
// Gives small random weights (as init_random would) to every dead unit: one
// whose feature weights, bias and both output weights are all zero. Such a
// unit has a zero lane, so a zero activation and a zero slope, and a zero
// output weight: every gradient into it is zero and training alone can never
// bring it back. Returns how many were woken; the same seed wakes them alike.
std::size_t wake_dead_units(FloatNet& net, std::uint64_t seed);
// Keeps every parameter of [begin, end) of a net laid out as `layout` inside
// its own export limit (above).
void clamp_params(const Layout& layout, float* params, std::size_t begin, std::size_t end);
// Scales the output weights down, all by the same factor, when the sum of
// their magnitudes is over w2_sum_limit; the rest of the net is untouched.
void limit_output_weights(const Layout& layout, float* params);

// Loss settings. The target mixes the search score and the game result:
// target = lambda * sigmoid(score / scale) + (1 - lambda) * result, the
// prediction is sigmoid(output * 400 / scale); the loss is their squared
// difference. scale 400 makes the prediction the engine's own centipawns
// through the same sigmoid as the score.
struct LossSettings {
  float lambda = 0.75f;
  float scale = 400.0f;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
float target_of(const Example& ex, const LossSettings& ls);

// The loss of one example for a network output (float units, centipawns /
// SCORE_SCALE): the prediction and its error against the target; the loss
// is error².
struct LossTerm {
  float prediction;
  float error;
};
inline LossTerm loss_term(float output, const Example& ex, const LossSettings& ls) {
  const float p = sigmoid(output * (float(SCORE_SCALE) / ls.scale));
  return {p, p - target_of(ex, ls)};
}

// Network output in float units (centipawns / 400) for the side to move.
float forward(const FloatNet& net, const Example& ex);

// Adds d(loss)/d(params) of one example to grad (loss = (p - t)^2, not divided
// by the batch size; the caller scales) and returns the example's loss.
float accumulate_gradient(const FloatNet& net, const Example& ex, const LossSettings& ls, float* grad);
// Loss of one example without gradients.
float example_loss(const FloatNet& net, const Example& ex, const LossSettings& ls);

// Float checkpoints: weights and the optimiser's moments, to resume or export.
// The file holds the parameter count, which tells the width.
struct Checkpoint {
  FloatNet net;
  std::vector<float> m, v;  // empty when not saved
  std::uint32_t epoch = 0;
  std::uint64_t step = 0;
};
void save_checkpoint(const std::string& path, const Checkpoint& c);
// Throws std::runtime_error naming the file.
Checkpoint load_checkpoint(const std::string& path);

// ---- Quantised network -------------------------------------------------------

// Rounded to the engine's scales and clipped to 16 bits; `clipped` counts the
// values that needed clipping.
struct Quantised {
  std::unique_ptr<Network> net;
  std::size_t clipped = 0;
};
Quantised quantise(const FloatNet& net);
FloatNet dequantise(const Network& net);
// The float net the exported image stands for: every weight rounded to its
// step in the image. Training through it (gradients taken at the rounded
// weights, applied to the float ones) keeps a net from depending on detail
// the image cannot hold.
void round_to_image(const FloatNet& net, FloatNet& rounded);

// A narrow network as a wide one that evaluates every position exactly as it
// does: each unit split in two with the same feature weights and bias, its
// output weight w shared out as w / 2 (toward zero) and the rest, both of
// w's sign. The lanes are the narrow net's twice over and every product
// c * c * w is the sum of its two parts, so the 32-bit sums are equal; the
// bounds are those of the narrow net. A testing aid: a wide image whose
// evaluations, and so whose bench count, are known.
Network widen(const Network& narrow);

// The engine's overflow bounds, the one check every image passes.
using nnue::Bounds;
using nnue::check_bounds;

// Writes the image (394,754 or 789,506 bytes by the width), refusing (returning the violations, writing
// nothing) when check_bounds finds one. Throws std::runtime_error on I/O.
std::vector<std::string> write_image(const std::string& path, const Network& net);
// Throws std::runtime_error when the file is missing or has the wrong size.
std::unique_ptr<Network> read_image(const std::string& path);

// The engine's accumulator of the example's rows under `net`, with the side
// to move's view in the White slot and the other side's in the Black slot.
Accumulator example_accumulator(const Network& net, const Example& ex);
// The engine's network output (before the material rule) for the example's
// side to move, by the engine's own code.
std::int32_t quantised_forward(const Network& net, const Example& ex);

}  // namespace tarvo::train
