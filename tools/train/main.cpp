// tarvo_trainer: turns self-play records into a network image.
//   synth, convert, train, bench-loader, export, bounds, widen, verify

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.hpp"
#include "trainer.hpp"

namespace tarvo::train {

namespace {

// Printed in full after a usage error and when help is asked for. The text is not generated from
// the option lists given to Args::parse, so an option added there needs its line here as well.
constexpr const char* USAGE = R"(usage: tarvo_trainer <command> [options]

  synth --out FILE [--positions N] [--seed S] [--every K]
      random-play positions labelled with the built-in evaluation (testing aid)
  convert FILE... --out DATA.bin [--dedup] [--shuffle] [--seed S] [--engine NAME] [--skip-plies N]
          [--hold-out N --val-out VAL.bin [--hold-out-from each|last|FILE,...]]
      "FEN | score | result" lines (or .pgn games, or viri games) -> packed
      32-byte records; files may be xz or gzip compressed, and - reads
      standard input; viri files (.vf, or told by their first bytes) are
      filtered as the generator filters its text;
      --hold-out: the last whole games of each file (or of the last one
      alone, with --hold-out-from last, or of the inputs named), >= N records, to VAL.bin
  train --data DATA.bin [--out-dir DIR] [--epochs N] [--epoch-size N]
        [--batch N] [--lr X] [--schedule cosine|step] [--lr-final X]
        [--step-every N] [--step-gamma X] [--weight-decay X] [--output-lr X] [--lambda X]
        [--scale K] [--val-data VAL.bin | --val-fraction X] [--val-max N] [--threads N]
        [--seed S] [--resume CKPT | --init NET.nnue] [--csv FILE] [--chunk N]
        [--hidden 256|512] [--mirror] [--qat] [--quiet]
      --hidden: the hidden units per perspective of a net from random weights
      (default 256); with --resume or --init, the start's width, checked
  bench-loader --data DATA.bin [--limit N] [--chunk N]
      loader throughput: read + check + shuffle, and decode to feature rows
  export --checkpoint CKPT --out NET.nnue [--hidden 256|512]
      quantise to the engine's image (of the checkpoint's width); refuses an
      image that could overflow
  bounds NET.nnue [--hidden 256|512]
      the overflow bounds of an existing image (either width)
  widen NET.nnue --out WIDE.nnue
      a 256-unit image as a 512-unit one that evaluates every position
      alike, each unit split in two (testing aid)
  verify --image NET.nnue --data FILE [--limit N] [--checkpoint CKPT]
         [--lambda X] [--scale K] [--hidden 256|512]
      trainer's integer forward pass vs the engine's evaluation, and the
      image's loss on those positions (FILE: data lines, maybe compressed,
      or viri games, or packed records if its name ends in .bin)
  dump FILE.vf [--pgn]
      the games of a viri file as the generator's data lines, or as PGN

Where a command reads a checkpoint or an image, --hidden checks its width
(the file's size tells it) and refuses another.

Exit status: 0 done, 1 the work failed (a file, the data, an unsafe image),
2 the command line is wrong (unknown option, missing or bad value).
)";

// Bounds both --epochs and --step-every in cmd_train, which end up as 32-bit values; 100,000 fits,
// so the casts there lose nothing.
constexpr std::uint64_t MAX_EPOCHS = 100'000;
constexpr std::uint64_t MAX_BATCH = 1u << 20;
// 16,777,216 records of 32 bytes each; train and bench-loader both hold --chunk to it.
constexpr std::uint64_t MAX_CHUNK = 1u << 24;  // 512 MB per buffer
constexpr double MAX_OUTPUT_LR = 100;

}  // namespace

// Fills a TrainOptions from the command line, runs the training and sums up its speed. A getter
// handed the field's present value falls back to it, so those defaults are set in TrainOptions
// alone. Contradicting options throw UsageError before run_training starts, and main turns that
// into status 2.
int cmd_train(const Words& words) {
  // The first list holds the switches, looked up in a.flags below, and the second the options that
  // carry a value. A new option goes into the list that fits as well as into the code that reads
  // it.
  Args a = Args::parse(
      words, {"quiet", "mirror", "qat"},
      {"data",       "out-dir",    "epochs",       "epoch-size", "batch",  "lr",    "schedule", "lr-final",
       "step-every", "step-gamma", "weight-decay", "output-lr",  "lambda", "scale", "val-data", "val-fraction",
       "val-max",    "threads",    "seed",         "resume",     "init",   "csv",   "chunk",    "hidden"});
  TrainOptions opt;
  opt.data = a.required("data");
  opt.out_dir = a.text("out-dir", opt.out_dir);
  opt.csv = a.text("csv", opt.csv);
  opt.resume = a.text("resume", "");
  opt.init = a.text("init", "");
  opt.hidden = hidden_option(a);
  if (!opt.resume.empty() && !opt.init.empty())
    throw UsageError("--resume and --init exclude each other");
  // Bounds a user can mean; anything outside is a typing error, refused
  // before any file is read.
  opt.epochs = std::uint32_t(a.count("epochs", opt.epochs, 1, MAX_EPOCHS));
  opt.epoch_size = a.count("epoch-size", opt.epoch_size);
  opt.batch = a.count("batch", opt.batch, 1, MAX_BATCH);
  opt.lr = float(a.number("lr", opt.lr, {0, 1, true}));
  // The names are compared exactly, so "Cosine" is refused like any other unknown word.
  std::string schedule = a.text("schedule", "cosine");
  if (schedule == "cosine")
    opt.schedule = Schedule::Cosine;
  else if (schedule == "step")
    opt.schedule = Schedule::Step;
  else
    throw UsageError("--schedule must be cosine or step, not '" + schedule + "'");
  opt.lr_final = float(a.number("lr-final", opt.lr_final, {0, 1}));
  opt.step_every = std::uint32_t(a.count("step-every", opt.step_every, 1, MAX_EPOCHS));
  opt.step_gamma = float(a.number("step-gamma", opt.step_gamma, {0, 1, true}));
  opt.weight_decay = float(a.number("weight-decay", opt.weight_decay, {0, 1}));
  // The check below takes the larger of 1 and this factor, because the weights outside the output
  // layer still decay at the plain rate. With --lr 0.5 and --output-lr 4, a decay of 0.25 gives
  // 0.5 and passes, so an output weight is halved each step; a decay of 0.5 gives 1, which would
  // wipe the weight out, and is refused.
  opt.output_lr = float(a.number("output-lr", opt.output_lr, {0, MAX_OUTPUT_LR}));
  // Decoupled decay multiplies a weight by 1 - rate x decay every step.
  if (double(opt.lr) * std::max(1.0f, opt.output_lr) * opt.weight_decay >= 1)
    throw UsageError(
        "--lr x --weight-decay (x --output-lr for the output weights) must stay below 1, or the decay "
        "flips the weights' sign");
  opt.loss = loss_settings(a);
  opt.val_data = a.text("val-data", "");
  // a.has asks whether the option was typed; the value could not tell, since val_fraction has a
  // default that is in force when nothing is given.
  if (!opt.val_data.empty() && a.has("val-fraction"))
    throw UsageError("--val-data and --val-fraction exclude each other");
  opt.val_fraction = a.number("val-fraction", opt.val_fraction, {0, 1, false, true});
  opt.val_max = a.count("val-max", opt.val_max);
  opt.threads = unsigned(a.count("threads", opt.threads, 1, MAX_TRAIN_THREADS));
  opt.seed = a.count("seed", opt.seed);
  opt.chunk = a.count("chunk", opt.chunk, 1, MAX_CHUNK);
  // The switch is the reverse of the field: progress is on unless --quiet was given.
  opt.progress = !a.flags.count("quiet");
  opt.mirror = a.flags.count("mirror") > 0;
  opt.qat = a.flags.count("qat") > 0;
  auto history = run_training(opt, {});
  double positions = 0, seconds = 0, cpu = 0, wait = 0;
  for (const EpochStats& e : history) {
    positions += double(e.positions);
    seconds += e.seconds;
    cpu += e.cpu_seconds;
    wait += e.loader_wait_seconds;
  }
  // With no measured time, as with an empty history, there is no rate to give and the summary is
  // left out. For 200 M positions in 100 s that took 400 CPU-seconds it shows 2,000,000
  // positions/s and 500,000 per CPU-second.
  if (seconds > 0)
    std::printf(
        "trained %.0f positions in %.1f s: %.0f positions/s on %u threads, %.0f per CPU-second"
        " (loader wait %.3f s)\n",
        positions, seconds, positions / seconds, opt.threads, positions / cpu, wait);
  return 0;
}

int cmd_bench_loader(const Words& words) {
  Args a = Args::parse(words, {}, {"data", "limit", "chunk"});
  // Without --chunk the trainer's own default applies, so the figures are for the chunk size a
  // plain train run uses.
  LoaderBench b =
      bench_loader(a.required("data"), a.count("chunk", TrainOptions{}.chunk, 1, MAX_CHUNK), a.count("limit", 0));
  // One thread would do the two stages in turn, so their times add up and the total rate is below
  // either stage's: 10 M records read in 2 s and decoded in 3 s give 5 M/s and 3.3 M/s, but 2 M/s
  // together.
  double total = b.read_seconds + b.decode_seconds;
  std::printf("records:                  %llu\n", (unsigned long long)b.records);
  std::printf("read + check + shuffle:   %.0f records/s (%.3f s)\n", double(b.records) / b.read_seconds,
              b.read_seconds);
  std::printf("decode to feature rows:   %.0f records/s (%.3f s)\n", double(b.records) / b.decode_seconds,
              b.decode_seconds);
  std::printf("loader total, one thread: %.0f records/s\n", double(b.records) / total);
  return 0;
}

}  // namespace tarvo::train

int main(int argc, char** argv) {
  using namespace tarvo::train;
  // argc is tested first, so argv[1] is looked at only when there is one. Help that was asked for
  // is the program's output and goes to stdout with status 0; a missing command is an error, so
  // the same text goes to stderr with status 2.
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) {
    std::fputs(USAGE, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  // Leaves out the program name and the command; for a bare command the range is empty.
  Words words(argv + 2, argv + argc);
  // The value a command returns becomes the exit status. Errors come as exceptions, and the two
  // handlers below give them status 2 or 1.
  try {
    if (command == "synth")
      return cmd_synth(words);
    if (command == "convert")
      return cmd_convert(words);
    if (command == "train")
      return cmd_train(words);
    if (command == "bench-loader")
      return cmd_bench_loader(words);
    if (command == "export")
      return cmd_export(words);
    if (command == "bounds")
      return cmd_bounds(words);
    if (command == "widen")
      return cmd_widen(words);
    if (command == "verify")
      return cmd_verify(words);
    if (command == "dump")
      return cmd_dump(words);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tarvo_trainer: %s\n\n%s", e.what(), USAGE);
    return 2;
  } catch (const std::exception& e) {
    // Names the command but leaves out the usage text, which would bury the message when the
    // command line was not the trouble.
    std::fprintf(stderr, "tarvo_trainer %s: %s\n", command.c_str(), e.what());
    return 1;
  }
}
