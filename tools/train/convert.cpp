// convert: text data files -> packed records; synth: a small labelled data
// file from random play, for trying the pipeline before real data exists.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "board.hpp"
#include "commands.hpp"
#include "data.hpp"
#include "datagen/record.hpp"
#include "eval.hpp"
#include "input.hpp"
#include "magic.hpp"
#include "move.hpp"
#include "movegen.hpp"

namespace tarvo::train {

namespace {

// `each`, `last`, or a comma-separated list of inputs, each named as on the
// command line: the fixed validation set of a comparison can then be cut
// from exactly the files it was cut from before, whatever the others are.
std::vector<std::size_t> hold_out_inputs(const std::string& from, const std::vector<std::string>& inputs) {
  // An empty list is how convert_files is told that every input gives up its own tail.
  if (from == "each")
    return {};
  if (from == "last")
    return {inputs.size() - 1};
  std::vector<std::size_t> picked;
  std::size_t start = 0;
  // The test is <= so that an empty last name is still looked at: for "a.vf," start becomes 5,
  // equal to the size, and the empty name is refused. After a normal last name start is size + 1
  // and the loop ends.
  while (start <= from.size()) {
    const std::size_t comma = std::min(from.find(',', start), from.size());
    const std::string name = from.substr(start, comma - start);
    const auto at = std::find(inputs.begin(), inputs.end(), name);
    if (name.empty() || at == inputs.end())
      throw UsageError("--hold-out-from must be 'each', 'last' or input files separated by commas; '" + name +
                       "' is not one of the inputs");
    const std::size_t index = std::size_t(at - inputs.begin());
    // A file named twice is kept once.
    if (std::find(picked.begin(), picked.end(), index) == picked.end())
      picked.push_back(index);
    start = comma + 1;
  }
  return picked;
}

}  // namespace

int cmd_convert(const Words& words) {
  Args a = Args::parse(words, {"dedup", "shuffle"},
                       {"out", "seed", "engine", "skip-plies", "hold-out", "val-out", "hold-out-from"});
  if (a.positional.empty())
    throw UsageError("convert needs at least one data file");
  ConvertOptions opt;
  opt.inputs = a.positional;
  opt.output = a.required("out");
  opt.dedup = a.flags.count("dedup") > 0;
  opt.shuffle = a.flags.count("shuffle") > 0;
  opt.seed = a.count("seed", 1);
  if (a.values.count("engine"))
    opt.pgn.engine = a.values.at("engine");
  opt.pgn.skip_plies = a.count("skip-plies", opt.pgn.skip_plies);
  // Either option alone is an error: a count without a file has nowhere to go, and a file without
  // a count would get no records.
  if (a.has("hold-out") != a.has("val-out"))
    throw UsageError("--hold-out N and --val-out FILE go together");
  // The lower limit of 1 applies only to a given value, so "--hold-out 0" is refused and 0 in
  // opt.hold_out means the option is absent.
  opt.hold_out = a.count("hold-out", 0, 1);
  opt.held_out_output = a.text("val-out", "");
  const std::string from = a.text("hold-out-from", "each");
  if (a.has("hold-out-from") && !opt.hold_out)
    throw UsageError("--hold-out-from goes with --hold-out N and --val-out FILE");
  opt.hold_out_inputs = hold_out_inputs(from, opt.inputs);
  // With a single input "-" is fine; next to any other input, or given twice, it is refused.
  if (a.positional.size() > 1 && std::count(a.positional.begin(), a.positional.end(), "-"))
    throw UsageError("standard input (-) is read only as the one input");
  init_slider_attacks();
  auto t0 = std::chrono::steady_clock::now();
  ConvertReport r = convert_files(opt);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("lines read:        %llu\n", (unsigned long long)r.lines);
  std::printf("malformed skipped: %llu\n", (unsigned long long)r.malformed);
  if (r.viri_games)
    std::printf("viri games read:   %llu (%llu plies)\n", (unsigned long long)r.viri_games,
                (unsigned long long)r.viri_plies);
  for (std::size_t e = 0; e < RECORD_ERROR_KINDS; ++e)
    if (r.by_error[e])
      std::printf("  %-34s %llu\n", std::string(describe(RecordError(e))).c_str(), (unsigned long long)r.by_error[e]);
  // Shown also when no game was counted but some were skipped, so that the reason for the skipping
  // is not lost.
  if (r.pgn.games || !r.pgn_skipped.empty()) {
    const PgnRecordStats& p = r.pgn;
    std::printf("PGN games read:    %llu (unfinished %llu, without %s %llu)\n", (unsigned long long)p.games,
                (unsigned long long)p.unfinished, opt.pgn.engine.c_str(), (unsigned long long)p.without_engine);
    std::printf("  %s's moves %llu: no score %llu, filtered %llu, records %llu\n", opt.pgn.engine.c_str(),
                (unsigned long long)p.moves, (unsigned long long)p.no_score, (unsigned long long)p.filtered,
                (unsigned long long)p.records);
    if (!r.pgn_skipped.empty())
      std::printf("  games skipped: %s\n", r.pgn_skipped.c_str());
  }
  if (opt.hold_out)
    std::printf("held out:          %llu records of the last %llu games to %s (in file order)\n",
                (unsigned long long)r.held_out, (unsigned long long)r.held_out_games, opt.held_out_output.c_str());
  if (opt.dedup)
    std::printf("duplicates removed: %llu\n", (unsigned long long)r.duplicates);
  std::printf("records written:   %llu to %s (%s, %.1f s)\n", (unsigned long long)r.written, opt.output.c_str(),
              opt.shuffle ? "shuffled" : "in file order", secs);
  return 0;
}

int cmd_synth(const Words& words) {
  Args a = Args::parse(words, {}, {"out", "positions", "seed", "every"});
  std::string out = a.required("out");
  std::uint64_t target = a.count("positions", 10000, 1);
  // This one generator drives both the choice of moves and the choice of positions, so the same
  // options replay the same games.
  SplitMix64 rng(a.count("seed", 1));
  // Keep about one position in `every` so that one playout gives a spread of
  // game stages rather than runs of near-identical neighbours.
  std::uint64_t every = a.count("every", 4, 1);
  constexpr std::uint64_t OPENING_PLIES = 8;
  constexpr std::uint64_t MAX_PLIES = 300;
  // Keeps the score and its negation inside the 16-bit field of a packed record.
  constexpr int SCORE_LIMIT = 32766;
  init_slider_attacks();

  std::ofstream file(out);
  if (!file)
    throw open_error("create", out);
  std::uint64_t written = 0, games = 0;
  // Games are played until enough positions exist, and the inner loop tests the target too, so the
  // last game stops as soon as the count is reached.
  while (written < target) {
    ++games;
    Board board = Board::from(START_FEN);
    for (std::uint64_t ply = 0; ply < MAX_PLIES && written < target; ++ply) {
      MoveList moves = gen_legal(board);
      std::size_t n = moves.size();
      // No legal move means mate or stalemate; 100 half-moves without a capture or pawn move is
      // the fifty-move limit.
      if (n == 0 || board.fifty_move >= 100)
        break;
      // The random draw comes last, so only positions past the opening and not in check use one
      // up. With every = 4 about one in four of them is kept, with every = 1 all of them.
      if (ply >= OPENING_PLIES && board.checkers == 0 && rng.below(every) == 0) {
        int score = std::clamp(evaluate(board), -SCORE_LIMIT, SCORE_LIMIT);
        // The evaluation is from the side to move, while a record holds White's view: +120 with
        // Black to move is written as -120.
        if (board.side_to_move == Black)
          score = -score;
        // The result is a draw for every position; the outcome of the random game is not used.
        file << format_record(TrainingRecord{board.fen(), score, 0.5f});
        ++written;
      }
      play_unchecked(board, moves.moves[rng.below(n)]);
    }
  }
  // Buffered output may fail only when it is flushed, so this must come before success is
  // reported.
  if (!file.flush())
    throw std::runtime_error("write error on " + out);
  std::printf("%llu positions from %llu random games written to %s\n", (unsigned long long)written,
              (unsigned long long)games, out.c_str());
  return 0;
}

}  // namespace tarvo::train
