/*
 * Turns training records into text lines and back, and judges which positions deserve one. Reading
 * splits the line at its bars, parses the two number fields first and leaves the position to the
 * board parser, so a bad number never costs a board parse. A refused line comes back with an empty
 * record and an error code that describe puts into words.
 */
#include "datagen/record.hpp"

#include <charconv>

#include "text.hpp"
#include "util/strings.hpp"

namespace tarvo {

std::string record_line(const TrainingRecord& r) {
  char result[16];
  // to_chars writes no terminating zero, so the end pointer bounds the text appended below.
  auto end = std::to_chars(result, result + sizeof result, r.result, std::chars_format::fixed, 1).ptr;
  std::string line = r.fen;
  line += " | ";
  line += std::to_string(r.score);
  line += " | ";
  line.append(result, end);
  return line;
}

std::string format_record(const TrainingRecord& r) { return record_line(r) + '\n'; }

std::string_view describe(RecordError e) {
  switch (e) {
    case RecordError::Format:
      return "not FEN | score | result";
    case RecordError::Fen:
      return "FEN refused by the board parser";
    case RecordError::TooManyPieces:
      return "more than 32 pieces";
    case RecordError::Score:
      return "score not a 16-bit integer";
    case RecordError::Result:
      return "result not 1.0, 0.5 or 0.0";
    case RecordError::Count:
      break;
  }
  return "?";
}

bool worth_a_record(const Board& b, Move played, std::int32_t score) {
  return b.checkers == 0 && !played.is_capture(b) && score <= RECORD_SCORE_BOUND && score >= -RECORD_SCORE_BOUND &&
         count(b.all()) >= RECORD_MIN_PIECES;
}

namespace {

std::optional<std::int16_t> parse_score(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" yields 12 with end short of
  // the text and is refused here.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty())
    return std::nullopt;
  if (value < -32768 || value > 32767)
    return std::nullopt;
  return std::int16_t(value);
}

std::optional<float> parse_result(std::string_view s) {
  // The generator writes one decimal; the short forms cost nothing to accept.
  if (s == "1.0" || s == "1")
    return 1.0f;
  if (s == "0.5" || s == ".5")
    return 0.5f;
  if (s == "0.0" || s == "0")
    return 0.0f;
  return std::nullopt;
}

}  // namespace

RecordRead read_record(std::string_view line) {
  RecordRead out;
  auto bar1 = line.find('|');
  auto bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
  // bar2 inherits npos when there is no first bar, so this one test refuses none, one and more
  // than two bars.
  if (bar2 == std::string_view::npos || line.find('|', bar2 + 1) != std::string_view::npos) {
    out.error = RecordError::Format;
    return out;
  }
  std::string_view fen = trim(line.substr(0, bar1));
  std::string_view score_text = trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
  std::string_view result_text = trim(line.substr(bar2 + 1));

  auto score = parse_score(score_text);
  if (!score) {
    out.error = RecordError::Score;
    return out;
  }
  auto result = parse_result(result_text);
  if (!result) {
    out.error = RecordError::Result;
    return out;
  }
  try {
    out.board = Board::from(fen);
  } catch (const ParseError&) {
    out.error = RecordError::Fen;
    return out;
  }
  // The board is already filled in here, so a refused line can still leave a position in it; only
  // record tells success.
  if (std::size_t(count(out.board.all())) > RECORD_MAX_PIECES) {
    out.error = RecordError::TooManyPieces;
    return out;
  }
  out.record = TrainingRecord{std::string(fen), *score, *result};
  return out;
}

}  // namespace tarvo
