/*
 * Builds the text of one UCI info line from a search report and prints it. info_line appends the
 * fields in order, with score_text supplying the score; print_info_line passes no game, so its
 * lines never carry wdl.
 */
#include "uci/info.hpp"

#include <chrono>

#include "util/output.hpp"
#include "wdl.hpp"

namespace tarvo {

std::string score_text(std::int32_t score) {
  // The distance to MATE is in plies; adding 1 before halving rounds up to moves, so a distance of
  // 3 gives mate 2.
  if (score >= MATE_BOUND)
    return "mate " + std::to_string((MATE - score + 1) / 2);
  if (score <= -MATE_BOUND)
    return "mate -" + std::to_string((MATE + score + 1) / 2);
  // A score of TB_WIN prints as TB_WIN_CP, and each point below it as one less.
  if (score >= DECISIVE_BOUND)
    return "cp " + std::to_string(TB_WIN_CP - (TB_WIN - score));
  if (score <= -DECISIVE_BOUND)
    return "cp " + std::to_string(-TB_WIN_CP + (TB_WIN + score));
  return "cp " + std::to_string(score);
}

std::string info_line(const SearchReport& r, const Board* game, bool show_wdl) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(r.elapsed).count();
  // Microseconds give a search shorter than one millisecond a rate too: 3000 nodes in 500 make
  // 6000000 nps.
  const auto micros = duration_cast<microseconds>(r.elapsed).count();
  std::uint64_t nps = 0;
  if (micros > 0) {
    const double rate = double(r.nodes) / double(micros) * 1e6;
    // 2^64 as a double: anything at or above it saturates.
    constexpr double LIMIT = 18446744073709551616.0;
    // The limit is tested before the cast, since converting an out-of-range double to an integer
    // is undefined.
    nps = rate >= LIMIT ? UINT64_MAX : rate > 0 ? std::uint64_t(rate) : 0;
  }
  std::string line = "info depth " + std::to_string(r.depth) + " seldepth " + std::to_string(r.seldepth);
  if (r.multipv)
    line += " multipv " + std::to_string(r.multipv);
  line += " score " + score_text(r.score);
  if (r.bound == LowerBound)
    line += " lowerbound";
  else if (r.bound == UpperBound)
    line += " upperbound";
  if (show_wdl && game) {
    const Wdl wdl = wdl_of(r.score, wdl_material(*game));
    line += " wdl " + std::to_string(wdl.win) + " " + std::to_string(wdl.draw) + " " + std::to_string(wdl.loss);
  }
  line += " nodes " + std::to_string(r.nodes) + " nps " + std::to_string(nps) + " hashfull " +
          std::to_string(r.hashfull) + " time " + std::to_string(millis);
  if (r.tbhits > 0)
    line += " tbhits " + std::to_string(r.tbhits);
  if (!r.pv.empty())
    line += " pv " + (game ? moves_text(r.pv, *game) : moves_text(r.pv));
  return line;
}

void print_info_line(const SearchReport& report) { write_out(info_line(report)); }

}  // namespace tarvo
