#pragma once
// The training loop: a chunked record reader that works ahead of the
// trainer, data-parallel gradients on several threads, and AdamW.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data.hpp"
#include "network.hpp"

namespace tarvo::train {

enum class Schedule { Cosine, Step };

struct TrainOptions {
  std::string data;  // packed records, already shuffled by convert
  std::string out_dir = ".";
  std::string csv;     // default: out_dir/loss.csv
  std::string resume;  // checkpoint to continue from
  std::string init;    // network image to start from instead of random weights
  // Hidden units per perspective: 256 or 512, 0 for the start's own (a
  // checkpoint's or an image's; 256 from random weights). A width the start
  // does not have is refused.
  std::size_t hidden = 0;
  std::uint32_t epochs = 10;
  std::uint64_t epoch_size = 0;  // positions per epoch; 0: the whole training split
  std::size_t batch = 16384;
  std::string val_data;  // held-out records; empty: the last val_fraction of `data`
  double val_fraction = 0.02;
  std::uint64_t val_max = 1'000'000;
  float lr = 0.001f;
  Schedule schedule = Schedule::Cosine;
  float lr_final = 0.05f;        // cosine: last rate as a fraction of lr
  std::uint32_t step_every = 4;  // step: epochs between drops
  float step_gamma = 0.3f;
  float weight_decay = 0.01f;
  // The output weights' learning rate as a multiple of `lr`. Adam moves a
  // parameter by about its rate per step whatever the gradient's size; the
  // default makes a step move an output weight by as many image steps (1/64)
  // as it moves a feature weight (1/255).
  float output_lr = float(QA) / QB;
  float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
  LossSettings loss;
  unsigned threads = 2;
  std::uint64_t seed = 1;
  std::size_t chunk = 1u << 18;  // records per read; rounded to whole batches
  bool mirror = false;           // reflect a random half of each batch left to right
  bool qat = false;              // forward and backward passes at the image's rounded weights
  bool progress = true;
};

struct EpochStats {
  std::uint32_t epoch;
  double train_loss;
  double val_loss;
  std::uint64_t positions;
  double seconds;
  double cpu_seconds;          // process CPU time, all threads
  double loader_wait_seconds;  // time the trainer waited for records
  float lr;
};

// Runs the whole schedule, writing a checkpoint and a CSV row per epoch.
// `on_epoch` (may be empty) sees each epoch's figures. Throws
// std::runtime_error on bad input or I/O errors.
std::vector<EpochStats> run_training(const TrainOptions& opt, const std::function<void(const EpochStats&)>& on_epoch);

// Mean loss of a set of examples under the current weights (no gradients).
double mean_loss(const FloatNet& net, const std::vector<Example>& examples, const LossSettings& ls);

// Mean gradient over the examples, on `threads` threads; the same routine the
// trainer uses, exposed for the gradient check.
std::vector<float> batch_gradient(const FloatNet& net, const std::vector<Example>& examples, const LossSettings& ls,
                                  unsigned threads);

// AdamW: the moments of every parameter and the number of steps taken.
struct AdamState {
  std::vector<float> m, v;
  std::uint64_t step = 0;

  // Zero moments for `layout`'s parameters.
  explicit AdamState(const Layout& layout) : m(layout.count, 0.0f), v(layout.count, 0.0f) {}
};

// One AdamW step from the batch's mean gradient `grad`, which it clears:
// bias-corrected moments, decoupled weight decay on W1 and w2 only, then the
// parameters held to their export limits and the output weights to their
// budget. The trainer takes the same step on several threads.
void adamw_step(FloatNet& net, AdamState& adam, std::vector<float>& grad, float lr, const TrainOptions& opt);

// The step's parts, so threads can each take a range: adam_scalars advances
// the step count once per step; adam_range updates [begin, end), with the
// gradient multiplied by grad_scale, and clamps that range to the limits.
struct AdamScalars {
  float c1, c2;  // bias corrections
  float grad_scale;
  float lr;
};
AdamScalars adam_scalars(AdamState& adam, float lr, float grad_scale, const TrainOptions& opt);
void adam_range(const Layout& layout, float* params, AdamState& adam, float* grad, std::size_t begin, std::size_t end,
                const AdamScalars& s, const TrainOptions& opt);

// Loader throughput on a packed file: reading, checking and shuffling
// chunks, then decoding every record into feature rows.
struct LoaderBench {
  std::uint64_t records = 0;
  double read_seconds = 0;    // read + check + shuffle
  double decode_seconds = 0;  // decode into examples
};
LoaderBench bench_loader(const std::string& path, std::size_t chunk, std::uint64_t limit);

}  // namespace tarvo::train
