/*
 * Trains the float network on packed position records. A background task loads, checks and
 * shuffles one chunk while the pool's threads work through the chunk before it; batches are cut
 * from that chunk, run through gradient_pass into per-thread buffers and folded into the weights
 * by update. The two must alternate, because update also zeroes the buffers that the next pass
 * adds to. Pool, buffers and Adam state last for the whole run, and validation borrows the same
 * pool between epochs. mean_loss, batch_gradient and adamw_step offer the same arithmetic on
 * examples held in memory.
 */
#include "trainer.hpp"

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "commands.hpp"

namespace tarvo::train {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TERMINAL_PROGRESS_SECONDS = 0.5;
constexpr double LOG_PROGRESS_SECONDS = 30;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A fixed set of threads that run one job at a time; the calling thread is
// worker 0, so `threads` = 2 keeps both cores busy with one helper thread.
struct Pool {
  // Declared ahead of the barriers because members are initialised in declaration order and both
  // barriers take their count from it. A request for 0 threads becomes 1: the caller alone, with
  // no helpers.
  unsigned size;
  std::barrier<> start;
  std::barrier<> done;
  std::function<void(unsigned)> job;
  // A plain bool is enough: it is written before arriving at `start` and read after passing it, so
  // the barrier orders the two accesses. The same holds for `job`.
  bool stopping = false;
  std::vector<std::thread> helpers;

  // The threads start in the body, once the members are initialised, and park at `start` until the
  // first run.
  explicit Pool(unsigned n) : size(std::max(1u, n)), start(size), done(size) {
    for (unsigned t = 1; t < size; ++t)
      helpers.emplace_back([this, t] {
        while (true) {
          start.arrive_and_wait();
          // Tested before `done`, so at shutdown the helpers leave without reaching the second
          // barrier and the destructor must not wait there either.
          if (stopping)
            return;
          job(t);
          done.arrive_and_wait();
        }
      });
  }
  // The helpers hold a pointer to this object, so it must stay at one address.
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    stopping = true;
    start.arrive_and_wait();
    for (std::thread& h : helpers)
      h.join();
  }

  // Returns once the last worker has passed `done`, which is why jobs may capture the caller's
  // locals by reference. Must not be called from inside a job: the helpers would be heading for
  // `done` while the caller waits at `start`.
  void run(std::function<void(unsigned)> j) {
    job = std::move(j);
    start.arrive_and_wait();
    job(0);
    done.arrive_and_wait();
  }

  // [begin, end) of n items for thread t; parameter ranges are cut on
  // multiples of 64 so two threads never share a cache line.
  std::pair<std::size_t, std::size_t> share(std::size_t n, unsigned t, std::size_t grain = 1) const {
    // Divides whole grains, then trims to n. With n = 1000, grain 64 and three threads there are
    // 16 units, cut at 0, 5, 10 and 16: [0, 320), [320, 640) and [640, 1000). One thread's end is
    // computed like the next one's begin, so ranges meet without gap or overlap; with more threads
    // than units some are empty.
    std::size_t units = (n + grain - 1) / grain;
    std::size_t b = units * t / size * grain, e = units * (t + 1) / size * grain;
    return {std::min(b, n), std::min(e, n)};
  }
};

// Per-thread gradients and losses of one batch. Each thread sums into its own
// buffer, so there is no sharing while the examples run; the buffers are
// summed, range by range, by all threads in the update.
struct GradientBuffers {
  // One full-length gradient per thread. They are zero between batches, and g[0] doubles as the
  // total during the update.
  std::vector<std::vector<float>> g;
  // Overwritten by each pass, unlike the gradients, so it needs no clearing.
  std::vector<double> loss;
  GradientBuffers(unsigned threads, const Layout& layout)
      : g(threads, std::vector<float>(layout.count, 0.0f)), loss(threads, 0.0) {}
};

// Gradients and losses come out as sums over the n examples, not means; the division is left to
// the caller. `get(i, ex)` runs on several threads at once, so it may write to nothing but its
// `ex`.
template <typename GetExample>
void gradient_pass(Pool& pool, const FloatNet& net, const LossSettings& ls, GradientBuffers& buf, std::size_t n,
                   const GetExample& get) {
  pool.run([&](unsigned t) {
    auto [b, e] = pool.share(n, t);
    float* g = buf.g[t].data();
    Example ex;
    // Summed in a local and stored once at the end, since the neighbouring slots of buf.loss
    // belong to other threads.
    double loss = 0;
    for (std::size_t i = b; i < e; ++i) {
      get(i, ex);
      loss += accumulate_gradient(net, ex, ls, g);
    }
    buf.loss[t] = loss;
  });
}

constexpr std::size_t PARAM_GRAIN = 64;

// Sums the per-thread gradients, clears them, and takes one AdamW step, each
// thread on its own range of the parameters.
void update(Pool& pool, FloatNet& net, AdamState& adam, GradientBuffers& buf, std::size_t batch, float lr,
            const TrainOptions& opt) {
  // Called once, outside the job, because it advances the step count; inside, each thread would
  // advance it. The factor 1/batch turns the summed gradient into a mean, so a short batch is
  // weighted by its true size.
  AdamScalars s = adam_scalars(adam, lr, 1.0f / float(batch), opt);
  pool.run([&](unsigned t) {
    auto [b, e] = pool.share(net.layout.count, t, PARAM_GRAIN);
    float* __restrict g0 = buf.g[0].data();
    for (std::size_t k = 1; k < buf.g.size(); ++k) {
      float* __restrict gk = buf.g[k].data();
      for (std::size_t i = b; i < e; ++i) {
        // Each buffer is zeroed as it is added in, while its values are at hand. Buffer 0 is
        // cleared later, by adam_range, after the total has been used.
        g0[i] += gk[i];
        gk[i] = 0.0f;
      }
    }
    adam_range(net.layout, net.params.data(), adam, g0, b, e, s, opt);
  });
  // Takes the whole parameter array rather than a range, so it has to wait until the threads have
  // finished their parts.
  limit_output_weights(net.layout, net.params.data());
}

// Reads a contiguous range of the packed file chunk by chunk, one chunk ahead
// of the trainer on a background thread, checking and shuffling each chunk
// there so the training threads only decode. Two buffers take turns and are
// reused, so steady state allocates nothing.
struct ChunkStream {
  RecordFile& file;
  // `pos` is where the next request starts, not where the trainer is reading; it runs ahead of the
  // chunk in use and wraps to `begin` at `end`.
  std::uint64_t begin, end, pos;
  std::size_t chunk;
  std::uint64_t seed;
  // Chunks requested so far. Mixed into the seed, it gives the same records a different shuffle on
  // the next trip round the file.
  std::uint64_t counter = 0;
  // The trainer reads `front`; `back` belongs to the background task until next.get() returns.
  std::vector<PackedRecord> front, back;
  std::future<void> next;

  ChunkStream(RecordFile& f, std::uint64_t b, std::uint64_t e, std::uint64_t start, std::size_t c, std::uint64_t s)
      : file(f), begin(b), end(e), pos(start), chunk(c), seed(s) {
    prefetch();
  }
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;
  // The task writes into `back` and reads through `file`, so it must end before the members go.
  // wait() is used rather than get() because get() would rethrow a load error out of a destructor.
  ~ChunkStream() {
    if (next.valid())
      next.wait();
  }

  void prefetch() {
    std::uint64_t first = pos;
    // The last chunk before `end` may be short: over [0, 1000) with chunks of 400 the counts are
    // 400, 400 and 200, and then reading starts again at 0.
    std::size_t count = std::size_t(std::min<std::uint64_t>(chunk, end - pos));
    pos += count;
    if (pos >= end)
      pos = begin;
    std::uint64_t chunk_seed = seed ^ (0x9E3779B97F4A7C15ULL * ++counter);
    // The range and seed are captured by value because `pos` already points past this chunk and
    // the next call changes it again.
    next = std::async(std::launch::async,
                      [this, first, count, chunk_seed] { load(file, first, count, chunk_seed, back); });
  }

  // The next chunk; valid until the following call.
  const std::vector<PackedRecord>& take() {
    // Blocks until the chunk is ready and rethrows here, on the trainer's thread, whatever load
    // threw. The swap must follow it, and the new prefetch must follow the swap, or the task would
    // write into the buffer being handed out.
    next.get();
    std::swap(front, back);
    prefetch();
    return front;
  }

  // shuffle_seed 0: file order.
  static void load(RecordFile& file, std::uint64_t first, std::size_t count, std::uint64_t shuffle_seed,
                   std::vector<PackedRecord>& recs) {
    // Records are checked before the shuffle, while index i still gives the place in the file, so
    // an error can name the right record.
    file.read(first, count, recs);
    for (std::size_t i = 0; i < recs.size(); ++i)
      if (!unpack(recs[i].data()))
        throw bad_record(first + i, file.path);
    if (shuffle_seed)
      shuffle_records(recs, shuffle_seed);
  }
};

float learning_rate(const TrainOptions& opt, std::uint32_t epoch, double progress) {
  // Integer division makes the plateaus: with step_every 4, epochs 1 to 4 have exponent 0 and 5 to
  // 8 exponent 1, so 0.001 drops to 0.0003 at gamma 0.3. `progress` plays no part here.
  if (opt.schedule == Schedule::Step)
    return opt.lr * std::pow(opt.step_gamma, float((epoch - 1) / std::max(1u, opt.step_every)));
  // Falls from 1 to 0 over the run. With lr 0.001 and lr_final 0.05 the rate is 0.001 at the
  // start, 0.000525 halfway and 0.00005 at the end.
  double cosine = 0.5 * (1.0 + std::cos(std::numbers::pi * std::clamp(progress, 0.0, 1.0)));
  return float(opt.lr * (opt.lr_final + (1.0 - opt.lr_final) * cosine));
}

double validation_loss(Pool& pool, const FloatNet& net, RecordFile& file, std::uint64_t first, std::uint64_t count,
                       std::size_t chunk, const LossSettings& ls) {
  // NaN rather than 0, so a run without validation data does not appear to have a perfect loss.
  if (count == 0)
    return std::nan("");
  std::vector<double> loss(pool.size, 0.0);
  std::vector<PackedRecord> recs;
  for (std::uint64_t at = first; at < first + count; at += chunk) {
    // Read on the calling thread in file order; an average needs no shuffle. The min keeps the
    // last chunk from running past the validation range.
    ChunkStream::load(file, at, std::size_t(std::min<std::uint64_t>(chunk, first + count - at)), 0, recs);
    pool.run([&](unsigned t) {
      auto [b, e] = pool.share(recs.size(), t);
      Example ex;
      for (std::size_t i = b; i < e; ++i) {
        decode_example(recs[i].data(), ex);
        loss[t] += example_loss(net, ex, ls);
      }
    });
  }
  double sum = 0;
  for (double l : loss)
    sum += l;
  return sum / double(count);
}

}  // namespace

double mean_loss(const FloatNet& net, const std::vector<Example>& examples, const LossSettings& ls) {
  double sum = 0;
  for (const Example& ex : examples)
    sum += example_loss(net, ex, ls);
  return examples.empty() ? 0.0 : sum / double(examples.size());
}

// Sums the thread buffers itself instead of calling update, so neither weights nor Adam state
// change. `examples` must not be empty, as the mean divides by its size.
std::vector<float> batch_gradient(const FloatNet& net, const std::vector<Example>& examples, const LossSettings& ls,
                                  unsigned threads) {
  Pool pool(threads);
  GradientBuffers buf(pool.size, net.layout);
  gradient_pass(pool, net, ls, buf, examples.size(), [&](std::size_t i, Example& ex) { ex = examples[i]; });
  std::vector<float> g(net.layout.count, 0.0f);
  for (const auto& gt : buf.g)
    for (std::size_t i = 0; i < g.size(); ++i)
      g[i] += gt[i];
  for (float& x : g)
    x /= float(examples.size());
  return g;
}

AdamScalars adam_scalars(AdamState& adam, float lr, float grad_scale, const TrainOptions& opt) {
  // Advanced first, so the exponent is at least 1 and the divisors below are not zero. At step 1
  // with betas 0.9 and 0.999, c1 is about 10 and c2 about 1000, undoing the pull of the zero
  // starting moments.
  ++adam.step;
  AdamScalars s;
  s.c1 = 1.0f / (1.0f - std::pow(opt.beta1, float(adam.step)));
  s.c2 = 1.0f / (1.0f - std::pow(opt.beta2, float(adam.step)));
  s.grad_scale = grad_scale;
  s.lr = lr;
  return s;
}

// Concurrent calls must be given ranges that do not overlap, since parameters, moments and
// gradient are written in place without locks.
void adam_range(const Layout& l, float* params, AdamState& adam, float* grad, std::size_t begin, std::size_t end,
                const AdamScalars& s, const TrainOptions& opt) {
  float* __restrict p = params;
  float* __restrict m = adam.m.data();
  float* __restrict v = adam.v.data();
  float* __restrict g0 = grad;
  auto step = [&](std::size_t lo, std::size_t hi, float lr, float decay) {
    for (std::size_t i = lo; i < hi; ++i) {
      float g = g0[i] * s.grad_scale;
      g0[i] = 0.0f;
      m[i] = opt.beta1 * m[i] + (1.0f - opt.beta1) * g;
      v[i] = opt.beta2 * v[i] + (1.0f - opt.beta2) * g * g;
      // Decay multiplies the parameter directly and stays out of the moments; a decay of 1 means
      // none. On the first step the corrected moments are g and g squared, so the parameter moves
      // by about lr against the gradient's sign.
      p[i] = p[i] * decay - lr * (m[i] * s.c1) / (std::sqrt(v[i] * s.c2) + opt.eps);
    }
  };
  // Weight decay on the weights, not on the biases; the output weights at
  // their own rate (TrainOptions::output_lr), the decay included.
  float w2_lr = s.lr * opt.output_lr;
  // Cuts each section to the caller's range. A section wholly outside collapses: [0, 512) clamped
  // to [640, 1000) becomes [640, 640) and its loop does nothing. This relies on the layout order
  // w1, b1, w2, b2.
  auto in = [&](std::size_t x) { return std::clamp(x, begin, end); };
  step(in(l.w1), in(l.b1), s.lr, 1.0f - s.lr * opt.weight_decay);
  step(in(l.b1), in(l.w2), s.lr, 1.0f);
  step(in(l.w2), in(l.b2), w2_lr, 1.0f - w2_lr * opt.weight_decay);
  step(in(l.b2), in(l.count), s.lr, 1.0f);
  clamp_params(l, params, begin, end);
}

void adamw_step(FloatNet& net, AdamState& adam, std::vector<float>& grad, float lr, const TrainOptions& opt) {
  AdamScalars s = adam_scalars(adam, lr, 1.0f, opt);
  adam_range(net.layout, net.params.data(), adam, grad.data(), 0, net.layout.count, s, opt);
  limit_output_weights(net.layout, net.params.data());
}

std::vector<EpochStats> run_training(const TrainOptions& opt, const std::function<void(const EpochStats&)>& on_epoch) {
  if (opt.batch == 0 || opt.epochs == 0)
    throw std::runtime_error("batch size and epochs must be positive");
  RecordFile file = RecordFile::open(opt.data);
  bool separate_val = !opt.val_data.empty();
  // Opened separately even when it is the same file, because the training stream's background task
  // may be reading through `file` while validation runs.
  RecordFile val_file = RecordFile::open(separate_val ? opt.val_data : opt.data);
  std::uint64_t n = file.records;
  // The held-out part is the tail of the file. Of 10,000,000 records a fraction of 0.02 holds out
  // 200,000; of 100,000,000 it would be 2,000,000, cut to a val_max of 1,000,000, and the rest
  // stays in training.
  std::uint64_t n_val = std::min<std::uint64_t>(
      separate_val ? val_file.records : std::uint64_t(double(n) * opt.val_fraction), opt.val_max);
  std::uint64_t n_train = separate_val ? n : n - n_val;
  std::uint64_t val_first = separate_val ? 0 : n_train;
  if (n_train == 0)
    throw std::runtime_error(opt.data + " has no training positions");
  std::uint64_t epoch_size = opt.epoch_size ? opt.epoch_size : n_train;
  // Rounded down to whole batches, but at least one: 262144 with a batch of 10000 gives 260000,
  // and a batch of 300000 gives 300000. Full chunks then end on a batch boundary.
  std::size_t chunk = std::max<std::size_t>(1, opt.chunk / opt.batch) * opt.batch;

  if (opt.hidden && !is_network_width(opt.hidden))
    throw std::runtime_error("a network has 256 or 512 hidden units, not " + std::to_string(opt.hidden));
  // A provisional width when opt.hidden is 0: a checkpoint or image may bring another, so both
  // branches below rebuild the Adam state from the new layout.
  FloatNet net(opt.hidden ? opt.hidden : NNUE_NARROW);
  AdamState adam(net.layout);
  std::uint32_t first_epoch = 1;
  std::size_t woken = 0;
  if (!opt.resume.empty()) {
    Checkpoint c = load_checkpoint(opt.resume);
    check_hidden(opt.resume, c.net.hidden(), opt.hidden);
    net = std::move(c.net);
    adam = AdamState(net.layout);
    // A checkpoint without moments leaves the zero ones just built in place.
    if (!c.m.empty()) {
      adam.m = std::move(c.m);
      adam.v = std::move(c.v);
    }
    // The count feeds the bias corrections and the per-batch reflection salt, so a resumed run has
    // to carry it on.
    adam.step = c.step;
    first_epoch = c.epoch + 1;
  } else if (!opt.init.empty()) {
    net = dequantise(*read_image(opt.init));
    check_hidden(opt.init, net.hidden(), opt.hidden);
    adam = AdamState(net.layout);
    // Units an image leaves unused would stay at zero forever; a seed of
    // their own keeps them apart from the shuffles and the reflections.
    woken = wake_dead_units(net, opt.seed ^ 0xD1B54A32D192ED03ULL);
  } else {
    init_random(net, opt.seed);
  }
  // Brings the starting weights within the limits that each later step restores, so the first
  // batch already sees weights that obey them.
  clamp_params(net.layout, net.params.data(), 0, net.layout.count);
  limit_output_weights(net.layout, net.params.data());

  std::filesystem::create_directories(opt.out_dir);
  std::string csv_path = opt.csv.empty() ? (std::filesystem::path(opt.out_dir) / "loss.csv").string() : opt.csv;
  // Only a resumed run keeps the existing rows; otherwise the file is emptied and given a new
  // header.
  bool append = !opt.resume.empty() && std::filesystem::exists(csv_path);
  std::ofstream csv(csv_path, append ? std::ios::app : std::ios::trunc);
  if (!csv)
    throw std::runtime_error("cannot write " + csv_path);
  if (!append)
    csv << "epoch,train_loss,val_loss\n" << std::flush;

  std::printf("data %s: %llu positions, %llu for training, %llu for validation\n", opt.data.c_str(),
              (unsigned long long)n, (unsigned long long)n_train, (unsigned long long)n_val);
  std::printf("epochs %u..%u of %llu positions, batch %zu, %u threads, %zu hidden units\n", first_epoch, opt.epochs,
              (unsigned long long)epoch_size, opt.batch, std::max(1u, opt.threads), net.hidden());
  if (!opt.init.empty())
    std::printf("started from %s: %zu dead units given random weights\n", opt.init.c_str(), woken);
  std::fflush(stdout);

  // Redrawn in place on a terminal; in a log file, a plain line now and then.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  FloatNet rounded(net.hidden());
  Pool pool(opt.threads);
  // Sized from pool.size, not opt.threads, which may be 0.
  GradientBuffers buf(pool.size, net.layout);
  // Skips what the earlier epochs consumed. Resuming at epoch 5 with 300 positions per epoch and
  // 1000 records gives 1200 % 1000 = 200.
  std::uint64_t start = (std::uint64_t(first_epoch - 1) * epoch_size) % n_train;
  ChunkStream stream(file, 0, n_train, start, chunk, opt.seed);
  // Kept across epochs, so a chunk left half used when an epoch ends is finished by the next one.
  const std::vector<PackedRecord>* cur = nullptr;
  std::size_t cur_pos = 0;
  std::vector<EpochStats> history;
  // Counts from epoch 1 even on a resumed run, so the cosine schedule carries on from its place
  // instead of starting over.
  double total = double(opt.epochs) * double(epoch_size);

  for (std::uint32_t epoch = first_epoch; epoch <= opt.epochs; ++epoch) {
    EpochStats st{epoch, 0, 0, 0, 0, 0, 0, 0};
    double loss_sum = 0;
    auto t0 = Clock::now();
    std::clock_t c0 = std::clock();
    auto last_draw = t0;
    while (st.positions < epoch_size) {
      if (!cur || cur_pos == cur->size()) {
        auto w = Clock::now();
        cur = &stream.take();
        cur_pos = 0;
        st.loader_wait_seconds += seconds_since(w);
      }
      // A batch stops at the first of three limits: its own size, the end of the chunk or the end
      // of the epoch. With 5000 records left in the chunk, a batch of 16384 becomes 5000.
      std::size_t count =
          std::min<std::size_t>({opt.batch, cur->size() - cur_pos, std::size_t(epoch_size - st.positions)});
      double progress = (double(epoch - 1) * double(epoch_size) + double(st.positions)) / total;
      st.lr = learning_rate(opt, epoch, progress);
      const PackedRecord* recs = cur->data() + cur_pos;
      // The reflection is decided per example from the step number, so a run
      // is repeatable whatever the number of threads.
      std::uint64_t salt = opt.mirror ? SplitMix64(opt.seed ^ (adam.step * 0x9E3779B97F4A7C15ULL)).next() : 0;
      bool mirror = opt.mirror;
      // Gradients are taken at the rounded weights but applied to the unrounded ones, so steps
      // smaller than a rounding unit can add up over batches. The copy is remade each time because
      // update has moved `net`.
      if (opt.qat)
        round_to_image(net, rounded);
      gradient_pass(pool, opt.qat ? rounded : net, opt.loss, buf, count,
                    [recs, salt, mirror](std::size_t i, Example& ex) {
                      decode_example(recs[i].data(), ex);
                      if (mirror && (SplitMix64(salt + i).next() & 1))
                        mirror_files(ex);
                    });
      for (double l : buf.loss)
        loss_sum += l;
      update(pool, net, adam, buf, count, st.lr, opt);
      cur_pos += count;
      st.positions += count;

      if (opt.progress && seconds_since(last_draw) > (terminal ? TERMINAL_PROGRESS_SECONDS : LOG_PROGRESS_SECONDS)) {
        last_draw = Clock::now();
        double secs = seconds_since(t0);
        std::fprintf(stderr, "%s  epoch %u/%u  %5.1f%%  loss %.6f  %.0f pos/s%s", terminal ? "\r" : "", epoch,
                     opt.epochs, 100.0 * double(st.positions) / double(epoch_size), loss_sum / double(st.positions),
                     double(st.positions) / secs, terminal ? "   " : "\n");
        std::fflush(stderr);
      }
    }
    st.seconds = seconds_since(t0);
    st.cpu_seconds = double(std::clock() - c0) / CLOCKS_PER_SEC;
    // Each batch was scored before its own step, so this averages over weights that kept moving,
    // whereas val_loss uses the weights at the epoch's end.
    st.train_loss = loss_sum / double(st.positions);
    if (opt.progress && terminal)
      std::fprintf(stderr, "\r\033[K");
    auto v0 = Clock::now();
    // `rounded` still predates the last update, so it is refreshed before validation.
    if (opt.qat)
      round_to_image(net, rounded);
    st.val_loss = validation_loss(pool, opt.qat ? rounded : net, val_file, val_first, n_val, chunk, opt.loss);
    double val_seconds = seconds_since(v0);

    // Holds the unrounded weights even with qat, along with the moments, so training can continue
    // from them. Saved before the CSV row is written: if saving throws, no row claims the epoch.
    Checkpoint c{net, adam.m, adam.v, epoch, adam.step};
    std::string ckpt = (std::filesystem::path(opt.out_dir) / ("epoch-" + std::to_string(epoch) + ".ckpt")).string();
    save_checkpoint(ckpt, c);
    csv << epoch << ',' << st.train_loss << ',' << st.val_loss << '\n' << std::flush;
    std::printf(
        "epoch %3u  train %.6f  val %.6f  lr %.2e  %.0f pos/s (%.0f per CPU-s)  loader wait %.3f s"
        "  val %.2f s  -> %s\n",
        epoch, st.train_loss, st.val_loss, double(st.lr), double(st.positions) / st.seconds,
        double(st.positions) / st.cpu_seconds, st.loader_wait_seconds, val_seconds, ckpt.c_str());
    std::fflush(stdout);
    history.push_back(st);
    if (on_epoch)
      on_epoch(st);
  }
  return history;
}

LoaderBench bench_loader(const std::string& path, std::size_t chunk, std::uint64_t limit) {
  RecordFile file = RecordFile::open(path);
  std::uint64_t total = limit ? std::min(limit, file.records) : file.records;
  Example ex;
  std::uint64_t sink = 0;
  std::vector<PackedRecord> recs;
  LoaderBench b;
  // The first pass brings the file into the page cache and the buffer into
  // memory, as the first chunk of a training run does; the second is timed.
  for (int pass = 0; pass < 2; ++pass) {
    b = LoaderBench{};
    for (std::uint64_t at = 0; at < total; at += chunk) {
      auto t0 = Clock::now();
      // The seed is at + 1 because 0 would turn the shuffle off for the first chunk and leave its
      // cost out of the timing.
      ChunkStream::load(file, at, std::size_t(std::min<std::uint64_t>(chunk, total - at)), at + 1, recs);
      b.read_seconds += seconds_since(t0);
      auto t1 = Clock::now();
      for (const PackedRecord& r : recs) {
        decode_example(r.data(), ex);
        sink += ex.us[0] + ex.count;
      }
      b.decode_seconds += seconds_since(t1);
      b.records += recs.size();
    }
  }
  // Keeps the decode loop from being optimised away.
  if (sink == 1)
    std::fputc(' ', stderr);
  return b;
}

}  // namespace tarvo::train
