/*
 * Computes the float network's output and its hand-derived gradient, keeps the weights within the
 * export limits, and moves them to and from checkpoint files and the engine's 16-bit image. An
 * example's row numbers select rows of feature weights, which are summed with the bias into two
 * accumulators, one per side; the clamped squares of their lanes, weighted, give the output that
 * loss_term compares with the target. The parameters sit in one flat array cut up by Layout,
 * feature weights row by row, so a unit's weights lie `hidden` apart. Export goes through quantise
 * and then write_image, which checks the bounds.
 */
#include "network.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "input.hpp"

namespace tarvo::train {

namespace {

// In float units, where 1 is QA steps. A lane summing 32 rows and its bias therefore starts at no
// more than 33 x 0.05 = 1.65 in size, well inside W1_LIMIT.
constexpr float W1_INIT = 0.05f;
constexpr float W2_INIT = 0.05f;

// A half-open range of the flat parameter array whose values are kept within -limit..limit.
struct Limit {
  std::size_t begin, end;
  float limit;
};
// The four ranges meet end to end from 0 to count, so each parameter has exactly one limit. The
// bias shares the feature weights' limit because a lane is up to 33 such terms. For an output
// weight the limit is the budget of the whole sum, so the sum itself still needs
// limit_output_weights.
constexpr std::array<Limit, 4> limits(const Layout& l) {
  return {{
      {l.w1, l.b1, W1_LIMIT},
      {l.b1, l.w2, W1_LIMIT},
      {l.w2, l.b2, w2_sum_limit(l.hidden)},
      {l.b2, l.count, B2_LIMIT},
  }};
}

// Eight floats in one 256-bit register (GCC vector extension: AVX2 with the
// engine's -march, plain SSE otherwise). Rows are read unaligned.
using V8 = float __attribute__((vector_size(32), aligned(4)));
constexpr std::size_t LANES = 8;
constexpr std::size_t BLOCK = 8;  // registers per block of lanes
constexpr std::size_t BLOCK_LANES = LANES * BLOCK;
// The vector loops have no scalar tail: a width that is not a multiple of 64 would make them run
// past the end of the arrays. The two widths take 4 and 8 blocks.
static_assert(NNUE_NARROW % BLOCK_LANES == 0 && NNUE_WIDE % BLOCK_LANES == 0);

inline V8 load(const float* p) { return *reinterpret_cast<const V8*>(p); }
inline void store(float* p, V8 x) { *reinterpret_cast<V8*>(p) = x; }
inline V8 splat(float x) { return V8{} + x; }

// lanes = bias + the sum of the rows, 64 lanes at a time so the running sums
// stay in registers while the rows stream past.
inline void accumulate_view(std::size_t hidden, const float* w1, const float* b1, const std::uint16_t* rows,
                            std::uint32_t count, float* out) {
  // The rows are walked once per block. For row 3 of a 256-unit net the second block starts at 3 x
  // 256 + 64 = 832. The row numbers are not checked here and must be below INPUTS; with a count of
  // 0 the result is the bias.
  for (std::size_t base = 0; base < hidden; base += BLOCK_LANES) {
    V8 acc[BLOCK];
    for (std::size_t r = 0; r < BLOCK; ++r)
      acc[r] = load(b1 + base + r * LANES);
    for (std::uint32_t k = 0; k < count; ++k) {
      const float* row = w1 + std::size_t(rows[k]) * hidden + base;
      for (std::size_t r = 0; r < BLOCK; ++r)
        acc[r] += load(row + r * LANES);
    }
    for (std::size_t r = 0; r < BLOCK; ++r)
      store(out + base + r * LANES, acc[r]);
  }
}

// Both sides go through the same weights and bias; only the rows differ. Each buffer must hold
// hidden() floats.
inline void accumulate(const FloatNet& net, const Example& ex, float* us, float* them) {
  accumulate_view(net.hidden(), net.w1(), net.b1(), ex.us.data(), ex.count, us);
  accumulate_view(net.hidden(), net.w1(), net.b1(), ex.them.data(), ex.count, them);
}

inline V8 clamp01(V8 x) {
  V8 zero{}, one = splat(1.0f);
  x = x > zero ? x : zero;
  return x < one ? x : one;
}

// The first half of the output weights belongs to the side to move, the second to the other side,
// so swapping us and them changes the result. A lane adds weight x clamp(x)^2: with weight 2, a
// lane at 0.5 adds 0.5, one at 1.7 adds 2 and one at -0.3 nothing.
inline float output_of(const FloatNet& net, const float* us, const float* them) {
  const float* w2 = net.w2();
  const std::size_t hidden = net.hidden();
  V8 sum{};
  for (std::size_t j = 0; j < hidden; j += LANES) {
    V8 cu = clamp01(load(us + j)), ct = clamp01(load(them + j));
    sum += load(w2 + j) * cu * cu + load(w2 + hidden + j) * ct * ct;
  }
  float out = net.b2();
  // The loop above left eight partial sums, one per vector lane, still to be added up.
  for (std::size_t i = 0; i < LANES; ++i)
    out += sum[i];
  return out;
}

// row += d for one gradient row.
inline void add_row(std::size_t hidden, float* row, const float* d) {
  for (std::size_t j = 0; j < hidden; j += LANES)
    store(row + j, load(row + j) + load(d + j));
}

// The writers do not report failure themselves: the stream's error flag stays set, and
// save_checkpoint tests it once at the end. Bytes go out in the machine's own order, as get reads
// them back.
void put_u32(std::FILE* f, std::uint32_t x) { std::fwrite(&x, 4, 1, f); }
void put_u64(std::FILE* f, std::uint64_t x) { std::fwrite(&x, 8, 1, f); }
bool get(std::FILE* f, void* p, std::size_t n) { return std::fread(p, 1, n, f) == n; }

constexpr char CHECKPOINT_MAGIC[4] = {'T', 'R', 'V', 'C'};
// load_checkpoint accepts this number alone, so a change to the file's layout needs a new one.
constexpr std::uint32_t CHECKPOINT_VERSION = 1;

// A unit's starting weights: feature weights and bias small, so its lanes
// start near 0 and are active in about half of the positions, and output
// weights of either sign at least one image step from zero. Under --qat the
// passes see the rounded output weights, and a unit whose output weights
// round to 0 gets no gradient into its feature weights until one of them
// grows past half a step.
void randomise_unit(FloatNet& net, std::size_t j, SplitMix64& rng) {
  auto uniform = [&](float lo, float hi) { return float(lo + (hi - lo) * rng.uniform()); };
  // A unit's weights form a column, one per row, hence the stride. The order of the draws
  // (weights, bias, then magnitude and sign for each half) decides what a seed yields, so
  // reordering them changes every net made from one.
  for (std::size_t r = 0; r < INPUTS; ++r)
    net.w1()[r * net.hidden() + j] = uniform(-W1_INIT, W1_INIT);
  net.b1()[j] = uniform(-W1_INIT, W1_INIT);
  for (std::size_t half : {std::size_t(0), net.hidden()}) {
    float magnitude = uniform(1.0f / QB, W2_INIT);
    net.w2()[half + j] = rng.next() & 1 ? magnitude : -magnitude;
  }
}

// The three single values are tested first, so the walk down the column of feature weights is made
// only for a unit that may really be dead. The comparison is exact: a tiny weight counts as alive.
bool unit_is_dead(const FloatNet& net, std::size_t j) {
  if (net.b1()[j] != 0.0f || net.w2()[j] != 0.0f || net.w2()[net.hidden() + j] != 0.0f)
    return false;
  for (std::size_t r = 0; r < INPUTS; ++r)
    if (net.w1()[r * net.hidden() + j] != 0.0f)
      return false;
  return true;
}

}  // namespace

void init_random(FloatNet& net, std::uint64_t seed) {
  SplitMix64 rng(seed);
  for (std::size_t j = 0; j < net.hidden(); ++j)
    randomise_unit(net, j, rng);
  net.b2() = 0.0f;
}

// The generator moves on only for dead units, so the weights a unit gets depend on how many dead
// ones came before it. An all-zero net gets the same units as from init_random with that seed; a
// net without dead units is left unchanged.
std::size_t wake_dead_units(FloatNet& net, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::size_t woken = 0;
  for (std::size_t j = 0; j < net.hidden(); ++j)
    if (unit_is_dead(net, j)) {
      randomise_unit(net, j, rng);
      ++woken;
    }
  return woken;
}

// Cuts [begin, end) with each limit's range, so a caller may pass any slice, even one across a
// border. At 256 units the biases start at 196,608: the slice 196,600 to 196,700 covers 8 feature
// weights and 92 biases. A NaN passes through unchanged and is caught by quantise.
void clamp_params(const Layout& layout, float* params, std::size_t begin, std::size_t end) {
  for (const Limit& l : limits(layout)) {
    std::size_t b = std::max(begin, l.begin), e = std::min(end, l.end);
    for (std::size_t i = b; i < e; ++i)
      params[i] = std::min(std::max(params[i], -l.limit), l.limit);
  }
}

// Needs the whole sum, so unlike clamp_params it cannot work on a slice. One common factor keeps
// the signs and the proportions: a sum of twice the budget scales each weight by just under 0.5.
void limit_output_weights(const Layout& layout, float* params) {
  const double budget = w2_sum_limit(layout.hidden);
  double sum = 0;
  for (std::size_t i = layout.w2; i < layout.b2; ++i)
    sum += std::fabs(params[i]);
  if (sum <= budget)
    return;
  // A hair under the budget, so the float rounding of the product cannot
  // leave the sum just above it.
  auto factor = float(budget / sum * (1.0 - 1e-6));
  for (std::size_t i = layout.w2; i < layout.b2; ++i)
    params[i] *= factor;
}

// With lambda 0.75, a score of 0 and a result of 1 give 0.75 x 0.5 + 0.25 x 1 = 0.625.
float target_of(const Example& ex, const LossSettings& ls) {
  return ls.lambda * sigmoid(ex.score / ls.scale) + (1.0f - ls.lambda) * ex.result;
}

float forward(const FloatNet& net, const Example& ex) {
  alignas(32) float us[NNUE_MAX_HIDDEN], them[NNUE_MAX_HIDDEN];
  accumulate(net, ex, us, them);
  return output_of(net, us, them);
}

float example_loss(const FloatNet& net, const Example& ex, const LossSettings& ls) {
  const float error = loss_term(forward(net, ex), ex, ls).error;
  return error * error;
}

float accumulate_gradient(const FloatNet& net, const Example& ex, const LossSettings& ls, float* grad) {
  alignas(32) float us[NNUE_MAX_HIDDEN], them[NNUE_MAX_HIDDEN];
  accumulate(net, ex, us, them);
  // The chain-rule factor of the sigmoid's argument, 1 at the default scale. An output of 0
  // against a target of 0.625 gives p = 0.5, diff = -0.125 and g = 2 x -0.125 x 0.25 = -0.0625, so
  // a descent step raises the output.
  const float k = float(SCORE_SCALE) / ls.scale;
  const auto [p, diff] = loss_term(output_of(net, us, them), ex, ls);
  // d/d(out) of (sigmoid(k * out) - t)^2
  float g = 2.0f * diff * p * (1.0f - p) * k;

  const float* w2 = net.w2();
  const Layout& l = net.layout;
  const std::size_t hidden = l.hidden;
  float* gw1 = grad + l.w1;
  float* gb1 = grad + l.b1;
  float* gw2 = grad + l.w2;
  grad[l.b2] += g;
  // The accumulators become d(loss)/d(lane). clamp(x)^2 has slope 2x
  // strictly inside 0..1: below 0 the clamped value is already 0, above 1 the
  // slope is masked off.
  V8 gv = splat(g), two_g = splat(2.0f * g), zero{}, one = splat(1.0f);
  for (std::size_t j = 0; j < hidden; j += LANES) {
    // Both accumulators are read before the stores below overwrite them with their gradients.
    V8 au = load(us + j), at = load(them + j);
    V8 cu = clamp01(au), ct = clamp01(at);
    store(gw2 + j, load(gw2 + j) + gv * cu * cu);
    store(gw2 + hidden + j, load(gw2 + hidden + j) + gv * ct * ct);
    V8 du = au < one ? two_g * load(w2 + j) * cu : zero;
    V8 dt = at < one ? two_g * load(w2 + hidden + j) * ct : zero;
    store(us + j, du);
    store(them + j, dt);
    // Both sides use the same bias, so it collects the gradients of both lanes.
    store(gb1 + j, load(gb1 + j) + du + dt);
  }
  // Runs after the lane loop, when us and them hold complete gradients. Only the example's own
  // rows are touched, and a row active for both sides gets both parts.
  for (std::uint32_t n = 0; n < ex.count; ++n) {
    add_row(hidden, gw1 + std::size_t(ex.us[n]) * hidden, us);
    add_row(hidden, gw1 + std::size_t(ex.them[n]) * hidden, them);
  }
  return diff * diff;
}

void save_checkpoint(const std::string& path, const Checkpoint& c) {
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    throw open_error("create", tmp);
  const std::size_t count = c.net.layout.count;
  // Moments are saved only when both arrays match the net; otherwise the flag is 0 and loading
  // leaves them empty.
  bool moments = c.m.size() == count && c.v.size() == count;
  std::fwrite(CHECKPOINT_MAGIC, 1, 4, f);
  put_u32(f, CHECKPOINT_VERSION);
  put_u32(f, c.epoch);
  put_u64(f, c.step);
  put_u32(f, std::uint32_t(count));
  put_u32(f, moments ? 1 : 0);
  std::fwrite(c.net.params.data(), sizeof(float), count, f);
  if (moments) {
    std::fwrite(c.m.data(), sizeof(float), count, f);
    std::fwrite(c.v.data(), sizeof(float), count, f);
  }
  bool ok = !std::ferror(f);
  // fclose stands on the left so that it runs even after a failed write; it can itself fail while
  // flushing the last bytes.
  ok = std::fclose(f) == 0 && ok;
  // Written aside and renamed, so an interrupted run never leaves half a file.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
    throw open_error("write", path);
}

Checkpoint load_checkpoint(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    throw open_error("open", path);
  // Closes the file on every way out, the throws included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  char magic[4];
  std::uint32_t version = 0, epoch = 0, count = 0, moments = 0;
  std::uint64_t step = 0;
  // Reads the fields in the order save_checkpoint writes them, 28 bytes in all. The count must
  // match one of the two widths before anything is allocated, so a damaged count cannot ask for a
  // huge buffer.
  if (!get(f, magic, 4) || std::memcmp(magic, CHECKPOINT_MAGIC, 4) != 0 || !get(f, &version, 4) ||
      version != CHECKPOINT_VERSION || !get(f, &epoch, 4) || !get(f, &step, 8) || !get(f, &count, 4) ||
      !width_of_count(count) || !get(f, &moments, 4))
    throw std::runtime_error(path + " is not a trainer checkpoint");
  Checkpoint c;
  c.net = FloatNet(width_of_count(count));
  c.epoch = epoch;
  c.step = step;
  bool ok = get(f, c.net.params.data(), count * sizeof(float));
  if (ok && moments) {
    c.m.resize(count);
    c.v.resize(count);
    ok = get(f, c.m.data(), count * sizeof(float)) && get(f, c.v.data(), count * sizeof(float));
  }
  if (!ok)
    throw std::runtime_error(path + " is truncated");
  return c;
}

Quantised quantise(const FloatNet& net) {
  Quantised q;
  const Layout& l = net.layout;
  q.net = std::make_unique<Network>(l.hidden);
  auto convert = [&](float x, double scale, std::size_t index) {
    // Must come before the range test: NaN fails both comparisons there and would reach the
    // integer cast, which is undefined for it.
    if (!std::isfinite(x))
      throw std::runtime_error("weight " + std::to_string(index) + " is not a finite number");
    // A weight of 0.05 on the QA scale is 12.75 and becomes 13; a bias of 130 is 33,150, which is
    // clipped to 32,767 and counted.
    double r = std::nearbyint(double(x) * scale);
    if (r > 32767.0 || r < -32768.0) {
      ++q.clipped;
      r = std::clamp(r, -32768.0, 32767.0);
    }
    return std::int16_t(r);
  };
  for (std::size_t i = 0; i < INPUTS * l.hidden; ++i)
    q.net->feature_weights[i] = convert(net.params[l.w1 + i], QA, l.w1 + i);
  for (std::size_t i = 0; i < l.hidden; ++i)
    q.net->feature_biases[i] = convert(net.params[l.b1 + i], QA, l.b1 + i);
  for (std::size_t i = 0; i < 2 * l.hidden; ++i)
    q.net->output_weights[i] = convert(net.params[l.w2 + i], QB, l.w2 + i);
  // An activation squared times its weight carries QA x QA x QB; after the division by QA the sum
  // is on QA x QB, so the bias has to be too.
  q.net->output_bias = convert(net.params[l.b2], double(QA) * QB, l.b2);
  return q;
}

// Does not clip as quantise does, so the two agree for weights inside 16 bits, which clamp_params
// ensures.
void round_to_image(const FloatNet& net, FloatNet& rounded) {
  // The same arithmetic as quantise followed by dequantise, so the rounded
  // net is the image to the last bit.
  auto round_range = [&](std::size_t begin, std::size_t end, int scale) {
    // __restrict promises that the arrays do not overlap, so net and rounded must be different
    // objects.
    const float* __restrict src = net.params.data();
    float* __restrict dst = rounded.params.data();
    for (std::size_t i = begin; i < end; ++i)
      dst[i] = float(std::nearbyint(double(src[i]) * scale)) / float(scale);
  };
  if (rounded.layout.count != net.layout.count)
    rounded = FloatNet(net.hidden());
  const Layout& l = net.layout;
  round_range(l.w1, l.w2, QA);
  round_range(l.w2, l.b2, QB);
  round_range(l.b2, l.count, QA * QB);
}

// Rounding takes each value back to the integer it came from, so quantise on the result restores
// the image with nothing clipped.
FloatNet dequantise(const Network& net) {
  FloatNet f(net.hidden());
  const Layout& l = f.layout;
  for (std::size_t i = 0; i < INPUTS * l.hidden; ++i)
    f.params[l.w1 + i] = float(net.feature_weights[i]) / QA;
  for (std::size_t i = 0; i < l.hidden; ++i)
    f.params[l.b1 + i] = float(net.feature_biases[i]) / QA;
  for (std::size_t i = 0; i < 2 * l.hidden; ++i)
    f.params[l.w2 + i] = float(net.output_weights[i]) / QB;
  f.params[l.b2] = float(net.output_bias) / (QA * QB);
  return f;
}

Network widen(const Network& narrow) {
  if (narrow.hidden() != NNUE_NARROW)
    throw std::runtime_error("only a network of 256 hidden units can be widened");
  const std::size_t h = NNUE_NARROW;
  Network wide(NNUE_WIDE);
  for (std::size_t r = 0; r < INPUTS; ++r)
    for (std::size_t j = 0; j < h; ++j)
      wide.feature_weights[r * 2 * h + j] = wide.feature_weights[r * 2 * h + h + j] = narrow.feature_weights[r * h + j];
  for (std::size_t j = 0; j < h; ++j) {
    wide.feature_biases[j] = wide.feature_biases[h + j] = narrow.feature_biases[j];
    for (std::size_t half = 0; half < 2; ++half) {
      // For w = -7 the parts are -3 and -4, for w = 1 they are 0 and 1. Taking the rest by
      // subtraction keeps the sum exact for odd weights.
      const std::int16_t w = narrow.output_weights[half * h + j];
      wide.output_weights[half * 2 * h + j] = std::int16_t(w / 2);
      wide.output_weights[half * 2 * h + h + j] = std::int16_t(w - w / 2);
    }
  }
  // Copied whole, since it is added once however many units there are.
  wide.output_bias = narrow.output_bias;
  return wide;
}

std::vector<std::string> write_image(const std::string& path, const Network& net) {
  // Checked before the file is opened, so a refused net leaves an existing image as it was.
  Bounds b = check_bounds(net);
  if (!b.violations.empty())
    return b.violations;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(image_bytes(net.hidden()));
  // Low byte first on any machine: -2 is written as FE FF.
  auto put = [&](std::int16_t x) {
    auto u = std::uint16_t(x);
    bytes.push_back(std::uint8_t(u));
    bytes.push_back(std::uint8_t(u >> 8));
  };
  for (std::int16_t x : net.feature_weights)
    put(x);
  for (std::int16_t x : net.feature_biases)
    put(x);
  for (std::int16_t x : net.output_weights)
    put(x);
  put(net.output_bias);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    throw open_error("create", path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok)
    throw open_error("write", path);
  return {};
}

std::unique_ptr<Network> read_image(const std::string& path) {
  auto net = std::make_unique<Network>();
  // The engine's reader returns an empty text on success. The rfind calls with position 0 test for
  // a prefix, and open_error must run while errno still holds the failed call's reason.
  if (std::string why = nnue::read_image(path, *net); !why.empty()) {
    // The engine's reader names the file; the OS says why it would not open.
    if (why.rfind("cannot ", 0) == 0)
      throw open_error(why.rfind("cannot open", 0) == 0 ? "open" : "read", path);
    throw std::runtime_error(why);
  }
  return net;
}

Accumulator example_accumulator(const Network& net, const Example& ex) {
  Accumulator acc;
  // The count limits the view to the rows in use, as the example's array may be longer.
  nnue::accumulate(net, {ex.us.data(), ex.count}, acc.white.data());
  nnue::accumulate(net, {ex.them.data(), ex.count}, acc.black.data());
  return acc;
}

std::int32_t quantised_forward(const Network& net, const Example& ex) {
  // The side to move's view sits in the White slot.
  return nnue::evaluate_vector(example_accumulator(net, ex), White, net);
}

}  // namespace tarvo::train
