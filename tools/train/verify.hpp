#pragma once
// Agreement of the trainer's integer forward pass with the engine's
// evaluation of the same image.

#include <cstdint>
#include <string>
#include <vector>

#include "network.hpp"

namespace tarvo {

struct Board;

namespace train {

struct VerifyReport {
  std::uint64_t positions = 0;
  std::uint64_t skipped = 0;             // lines that are not positions
  std::uint64_t lane_mismatches = 0;     // trainer lanes != engine lanes
  std::uint64_t scalar_mismatches = 0;   // trainer != nnue::evaluate_scalar
  std::uint64_t vector_mismatches = 0;   // trainer != nnue::evaluate_vector
  bool builtin = false;                  // the image is the built-in MODEL
  std::uint64_t builtin_mismatches = 0;  // trainer != the board's own accumulator's evaluate
  std::uint64_t float_positions = 0;     // compared with a float net
  double float_abs_error = 0;            // summed |float cp - quantised cp|
  double float_max_error = 0;
  double loss_sum = 0;  // training loss of the quantised output
  std::vector<std::string> first_mismatches;

  std::uint64_t mismatches() const {
    return lane_mismatches + scalar_mismatches + vector_mismatches + builtin_mismatches;
  }
};

// Checks every "FEN | score | result" line (lines that do not parse are
// counted as skipped). float_net may be null. init_slider_attacks() must have run.
// `ls` sets the loss reported beside the checks, so that any image, trained or
// not, can be scored on held-out games.
VerifyReport verify_lines(const Network& net, const std::vector<std::string>& lines, const FloatNet* float_net,
                          const LossSettings& ls = {});

}  // namespace train
}  // namespace tarvo
