// verify: the trainer's quantised forward pass against the engine's
// evaluation, position by position, for one image.

#include "verify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>

#include "board.hpp"
#include "commands.hpp"
#include "input.hpp"
#include "magic.hpp"

namespace tarvo::train {

// Derives each position's features twice, from the record and from the engine's board, and
// compares the lanes before the scores, so a difference can be placed in the features or in the
// layers after them. Integer scores must match exactly; the float network's distance is gathered
// in fields of its own.
VerifyReport verify_lines(const Network& net, const std::vector<std::string>& lines, const FloatNet* float_net,
                          const LossSettings& ls) {
  constexpr std::size_t SHOWN = 5;
  VerifyReport r;
  // The engine's own evaluate, used further down, takes no network argument, so its score is
  // comparable only when the image equals MODEL.
  r.builtin = net == MODEL;
  auto note = [&](const std::string& fen, const char* what, long long trainer, long long engine) {
    // Limits the messages, not the counters, which go on past the fifth mismatch.
    if (r.first_mismatches.size() < SHOWN)
      r.first_mismatches.push_back(fen + ": " + what + " trainer " + std::to_string(trainer) + " engine " +
                                   std::to_string(engine));
  };
  for (const std::string& line : lines) {
    ParsedLine parsed = parse_line(line);
    // A line that does not parse is counted and passed over, so one bad line does not end the run.
    if (!parsed.position) {
      ++r.skipped;
      continue;
    }
    ++r.positions;
    // The trainer's path: the record's feature rows.
    Example ex = make_example(*parsed.position);
    const Accumulator rows = example_accumulator(net, ex);
    std::int32_t ours = quantised_forward(net, ex);
    // Dividing by SCORE_SCALE undoes the integer score's scaling, giving the loss the float
    // network's units; the float comparison below multiplies by it instead.
    float error = loss_term(float(ours) / float(SCORE_SCALE), ex, ls).error;
    r.loss_sum += double(error) * double(error);

    // The engine's path: the board of the FEN.
    Board board = Board::from(parsed.fen);
    Colour side = board.side_to_move;
    Accumulator acc = Accumulator::from_board(board, net);
    // The record's rows are seen from the side to move, so rows.white is matched with the mover's
    // half and rows.black with the opponent's. The engine stores its halves by colour, hence the
    // swap when Black is to move.
    const auto& e_us = side == White ? acc.white : acc.black;
    const auto& e_them = side == White ? acc.black : acc.white;
    // Just the first net.hidden() lanes are compared, as those are the ones this image's width
    // uses.
    if (!std::equal(rows.white.begin(), rows.white.begin() + net.hidden(), e_us.begin()) ||
        !std::equal(rows.black.begin(), rows.black.begin() + net.hidden(), e_them.begin())) {
      ++r.lane_mismatches;
      note(parsed.fen, "lanes differ;", 0, 0);
    }
    std::int32_t scalar = nnue::evaluate_scalar(acc, side, net);
    std::int32_t vector = nnue::evaluate_vector(acc, side, net);
    if (ours != scalar) {
      ++r.scalar_mismatches;
      note(parsed.fen, "evaluate_scalar", ours, scalar);
    }
    if (ours != vector) {
      ++r.vector_mismatches;
      note(parsed.fen, "evaluate_vector", ours, vector);
    }
    if (r.builtin) {
      // The engine's whole path: the accumulator the search starts from,
      // through its own evaluate.
      AccumulatorStack stack;
      stack.reset(board);
      std::int32_t own = stack.at(0).evaluate(side);
      if (ours != own) {
        ++r.builtin_mismatches;
        note(parsed.fen, "built-in evaluate", ours, own);
      }
    }
    if (float_net) {
      double cp = double(forward(*float_net, ex)) * SCORE_SCALE;
      double err = std::fabs(cp - double(ours));
      ++r.float_positions;
      r.float_abs_error += err;
      r.float_max_error = std::max(r.float_max_error, err);
    }
  }
  return r;
}

// Gathers up to `limit` lines from one of three input forms and passes them as text to
// verify_lines, so they share one comparison.
int cmd_verify(const Words& words) {
  Args a = Args::parse(words, {}, {"image", "data", "limit", "checkpoint", "lambda", "scale", "hidden"});
  std::string image = a.required("image");
  std::string data = a.required("data");
  std::uint64_t limit = a.count("limit", 4096, 1);
  const std::size_t hidden = hidden_option(a);
  auto net = read_image(image);
  check_hidden(image, net->hidden(), hidden);
  std::unique_ptr<FloatNet> float_net;
  if (a.has("checkpoint")) {
    const std::string checkpoint = a.required("checkpoint");
    float_net = std::make_unique<FloatNet>(load_checkpoint(checkpoint).net);
    // Held to the image's width rather than the --hidden option, since the two networks are about
    // to be compared with each other.
    check_hidden(checkpoint, float_net->hidden(), net->hidden());
  }

  init_slider_attacks();
  std::vector<std::string> lines;
  // The ending alone selects packed records, and a name must have something before it. Other input
  // is told apart by is_viri_data, and what it turns down is read as plain lines.
  if (data.size() > 4 && data.compare(data.size() - 4, 4, ".bin") == 0) {
    // Packed records, such as the held-out set convert writes.
    RecordFile file = RecordFile::open(data);
    std::vector<PackedRecord> recs;
    file.read(0, std::size_t(std::min<std::uint64_t>(limit, file.records)), recs);
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const std::optional<Position> pos = unpack(recs[i].data());
      if (!pos)
        throw bad_record(i, data);
      // Turned back into text so that packed records take the same route through parse_line as the
      // other forms.
      lines.push_back(record_text(*pos));
    }
  } else if (DataInput input(data); is_viri_data(data, input)) {
    viri_lines(input, data, [&](const std::string& line) {
      lines.push_back(line);
      // Evaluated after the push, so with a limit of 1 it is already false on the first line.
      return lines.size() < limit;
    });
  } else {
    std::istream in(&input);
    std::string line;
    while (lines.size() < limit && std::getline(in, line))
      lines.push_back(line);
    // getline ends the same way on a read fault as at the end of the input, so the fault is looked
    // up afterwards. It counts only if it cut the list short; with `limit` lines in hand the
    // result does not depend on what follows.
    if (!input.fault().empty() && lines.size() < limit)
      throw std::runtime_error(shown_name(data) + ": " + input.fault() + ", after " + std::to_string(lines.size()) +
                               " lines read");
  }
  LossSettings ls = loss_settings(a);
  VerifyReport r = verify_lines(*net, lines, float_net.get(), ls);

  std::printf("hidden units:              %zu per perspective\n", net->hidden());
  std::printf("positions compared:        %llu (%llu lines skipped)\n", (unsigned long long)r.positions,
              (unsigned long long)r.skipped);
  std::printf("accumulator mismatches:    %llu\n", (unsigned long long)r.lane_mismatches);
  std::printf("evaluate_scalar mismatches: %llu\n", (unsigned long long)r.scalar_mismatches);
  std::printf("evaluate_vector mismatches: %llu\n", (unsigned long long)r.vector_mismatches);
  if (r.builtin)
    std::printf("built-in network mismatches: %llu (the image is the built-in network)\n",
                (unsigned long long)r.builtin_mismatches);
  else
    std::printf("built-in network: not compared (the image differs from the one built in)\n");
  if (r.float_positions)
    std::printf("float vs quantised: mean |diff| %.2f cp, max %.2f cp\n", r.float_abs_error / double(r.float_positions),
                r.float_max_error);
  if (r.positions)
    std::printf("loss (lambda %.2f, scale %.0f): %.6f\n", double(ls.lambda), double(ls.scale),
                r.loss_sum / double(r.positions));
  for (const std::string& m : r.first_mismatches)
    std::printf("  %s\n", m.c_str());
  std::printf("mismatches: %llu\n", (unsigned long long)r.mismatches());
  // Zero positions also gives exit code 1, so an input in which no line parsed does not pass as a
  // match.
  return r.mismatches() == 0 && r.positions > 0 ? 0 : 1;
}

}  // namespace tarvo::train
