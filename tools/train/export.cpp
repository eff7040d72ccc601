// export: float checkpoint -> the engine's 16-bit image, refusing any image
// whose arithmetic could overflow; bounds: the same check on an image;
// widen: a 256-unit image as a 512-unit one that evaluates alike.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "commands.hpp"
#include "network.hpp"

namespace tarvo::train {

namespace {

void print_bounds(const Bounds& b) {
  std::printf("accumulator lanes:      %lld .. %lld (16-bit: -32768 .. 32767)\n", (long long)b.lane_min,
              (long long)b.lane_max);
  std::printf("weighted sum:           %lld .. %lld (32-bit: -2147483648 .. 2147483647)\n", (long long)b.sum_min,
              (long long)b.sum_max);
  std::printf("(sum/255 + bias) * 400: %lld .. %lld (32-bit)\n", (long long)b.scaled_min, (long long)b.scaled_max);
  std::printf("score range:            %lld .. %lld cp\n", (long long)(b.scaled_min / (QA * QB)),
              (long long)(b.scaled_max / (QA * QB)));
}

}  // namespace

int cmd_export(const Words& words) {
  Args a = Args::parse(words, {}, {"checkpoint", "out", "hidden"});
  std::string out = a.required("out");
  const std::size_t hidden = hidden_option(a);
  const std::string checkpoint = a.required("checkpoint");
  Checkpoint c = load_checkpoint(checkpoint);
  check_hidden(checkpoint, c.net.hidden(), hidden);
  Quantised q = quantise(c.net);
  if (q.clipped)
    std::printf("warning: %zu values clipped to 16 bits\n", q.clipped);
  Bounds b = check_bounds(*q.net);
  print_bounds(b);
  std::vector<std::string> refused = write_image(out, *q.net);
  if (!refused.empty()) {
    std::fprintf(stderr, "refusing to write %s: the engine's arithmetic could overflow\n", out.c_str());
    for (const std::string& why : refused)
      std::fprintf(stderr, "  %s\n", why.c_str());
    return 1;
  }
  std::printf("wrote %s (%zu bytes, %zu hidden units) from epoch %u\n", out.c_str(), image_bytes(q.net->hidden()),
              q.net->hidden(), c.epoch);
  return 0;
}

int cmd_bounds(const Words& words) {
  Args a = Args::parse(words, {}, {"hidden"});
  if (a.positional.size() != 1)
    throw UsageError("bounds needs one image file");
  const std::size_t hidden = hidden_option(a);
  auto net = read_image(a.positional[0]);
  check_hidden(a.positional[0], net->hidden(), hidden);
  std::printf("hidden units:           %zu per perspective\n", net->hidden());
  Bounds b = check_bounds(*net);
  print_bounds(b);
  if (!b.violations.empty()) {
    std::printf("%s could overflow:\n", a.positional[0].c_str());
    for (const std::string& why : b.violations)
      std::printf("  %s\n", why.c_str());
    return 1;
  }
  std::printf("%s is within every bound\n", a.positional[0].c_str());
  return 0;
}

int cmd_widen(const Words& words) {
  Args a = Args::parse(words, {}, {"out"});
  if (a.positional.size() != 1)
    throw UsageError("widen needs one image file");
  const std::string out = a.required("out");
  auto narrow = read_image(a.positional[0]);
  if (narrow->hidden() != NNUE_NARROW)
    throw std::runtime_error(a.positional[0] + " has " + std::to_string(narrow->hidden()) +
                             " hidden units; only a 256-unit image can be widened");
  const Network wide = widen(*narrow);
  std::vector<std::string> refused = write_image(out, wide);
  if (!refused.empty()) {
    std::fprintf(stderr, "refusing to write %s: the engine's arithmetic could overflow\n", out.c_str());
    for (const std::string& why : refused)
      std::fprintf(stderr, "  %s\n", why.c_str());
    return 1;
  }
  std::printf("wrote %s (%zu bytes, %zu hidden units)\n", out.c_str(), image_bytes(wide.hidden()), wide.hidden());
  return 0;
}

}  // namespace tarvo::train
