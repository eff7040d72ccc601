#pragma once
// The line of the training data file, "<fen> | <score> | <result>": the one
// definition the data generator writes and the trainer reads. The score is
// in centipawns and the result is 1.0, 0.5 or 0.0, both from White's point of
// view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board.hpp"
#include "move.hpp"

namespace tarvo {

// A position worth learning from: FEN, score from White's point of view and
// the game result from White's point of view (1.0, 0.5, 0.0).
struct TrainingRecord {
  std::string fen;
  std::int32_t score;
  float result;

  bool operator==(const TrainingRecord&) const = default;
};

// "<fen> | <score> | <result>", the record's line without its end.
std::string record_line(const TrainingRecord& r);
// The line with its '\n': what the data file holds per record.
std::string format_record(const TrainingRecord& r);

// A record's position holds at most this many pieces, as any position of a
// game does; the trainer's packed form has room for no more.
constexpr std::size_t RECORD_MAX_PIECES = 32;
// What is worth a record, from self-play or from a match's games alike:
// |score| at most this (every mate score fails) and at least this many
// pieces, kings included.
constexpr std::int32_t RECORD_SCORE_BOUND = 32766;
constexpr std::uint64_t RECORD_MIN_PIECES = 4;
// Whether position b, scored `score` (from either side: only its size
// counts) and left by `played`, is worth a record: not in check, the move
// played no capture, the score within the bound and enough pieces left.
bool worth_a_record(const Board& b, Move played, std::int32_t score);

// Why a line is not a record. The reader checks the fields in the order
// format, score, result, FEN, piece count, and reports the first failure.
enum class RecordError : std::uint8_t { Format, Fen, TooManyPieces, Score, Result, Count };
constexpr std::size_t RECORD_ERROR_KINDS = std::size_t(RecordError::Count);
std::string_view describe(RecordError e);

struct RecordRead {
  std::optional<TrainingRecord> record;  // nullopt: `error` says why
  RecordError error = RecordError::Format;
  Board board;  // the record's position, when there is one
};
// One line, without its '\n' (a trailing '\r' and blanks around the fields
// are accepted). The score must fit 16 bits; the result may also be written
// 1, .5 or 0. The engine's own FEN parser decides what a position is, so
// init_slider_attacks() must have run.
RecordRead read_record(std::string_view line);

}  // namespace tarvo
