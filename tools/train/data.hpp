#pragma once
// Training positions: the text lines of the data file (their format is
// datagen/record.hpp's) turned into the packed 32-byte record the trainer reads, and
// the feature rows of both points of view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "datagen/record.hpp"
#include "pgn.hpp"
#include "types.hpp"
#include "util/random.hpp"

namespace tarvo::train {

// Every record has the same size, so a file is an array of records: it can be
// split, concatenated with cat, and read from any offset.
constexpr std::size_t RECORD_BYTES = 32;
constexpr std::size_t MAX_PIECES = RECORD_MAX_PIECES;

// Game result from White's point of view as stored in a record.
enum class Result : std::uint8_t { BlackWin = 0, Draw = 1, WhiteWin = 2 };

// One position as the trainer sees it. Castling rights, the en-passant square
// and the move counters are dropped: the network does not see them.
struct Position {
  Bitboard occupancy = 0;
  // Piece on the i-th lowest occupied square, for i < popcount(occupancy).
  std::array<Piece, MAX_PIECES> pieces{};
  Colour side_to_move = White;
  std::int16_t score = 0;  // centipawns, White's point of view
  Result result = Result::Draw;

  std::size_t piece_count() const;
  bool operator==(const Position&) const = default;
};

// Byte layout, little-endian:
//   0..7   occupancy bitboard
//   8..23  4-bit piece codes (0..11) in square order, low nibble first
//   24..25 score, signed 16-bit, White's point of view
//   26     result: 0 Black won, 1 draw, 2 White won
//   27     side to move: 0 White, 1 Black
//   28..31 zero
using PackedRecord = std::array<std::uint8_t, RECORD_BYTES>;

PackedRecord pack(const Position& pos);
// nullopt when the bytes cannot be a record this program wrote (a piece code
// above 11, more than 32 pieces, a bad result or side, non-zero padding).
std::optional<Position> unpack(const std::uint8_t* bytes);
// The error for record `index` of `path` failing unpack.
std::runtime_error bad_record(std::uint64_t index, const std::string& path);
// The position part only (occupancy, pieces, side): equal keys mean the same
// position for the network.
std::array<std::uint8_t, 25> position_key(const PackedRecord& rec);
// The data line of a record: its FEN without castling rights or en-passant
// square (a record keeps neither; the network sees neither), move 1.
std::string record_text(const Position& pos);

// A data line (read_record) as the trainer's position.
// init_slider_attacks() must have run: the FEN goes through Board::from.
struct ParsedLine {
  std::optional<Position> position;
  RecordError error = RecordError::Format;
  std::string fen;             // the FEN text of a parsed line
  std::uint64_t game_ply = 0;  // from the FEN's move number and side to move
};
ParsedLine parse_line(std::string_view line);
// The trainer's position of a board with its score and result (White's point
// of view), as parse_line makes it from the board's data line.
Position position_of(const Board& board, std::int16_t score, float result);

struct DataInput;
// Whether a data file holds viri games rather than text: by its name when
// that says (".vf", before any ".xz" or ".gz"; ".pgn" and ".txt" are text),
// else by its first bytes, which in a viri file hold a byte no data line
// holds (a zero, another control character, or one above 127).
bool is_viri_data(const std::string& path, DataInput& input);
// The data lines the text writer would have written for the games of a viri
// file: the positions that pass worth_a_record, in game order. `line` returns
// false to stop early. Throws std::runtime_error naming the file, the byte
// offset and the games read for a file cut short or corrupt.
void viri_lines(DataInput& input, const std::string& path, const std::function<bool(const std::string&)>& line);

// The rows (the engine's feature_index) of one training example, already
// turned to the side to move:
// `us` is the side to move's view, `them` the other side's.
struct Example {
  std::array<std::uint16_t, MAX_PIECES> us;
  std::array<std::uint16_t, MAX_PIECES> them;
  std::uint32_t count;
  float score;   // centipawns, side to move's point of view
  float result;  // 1 win, 0.5 draw, 0 loss for the side to move
};
Example make_example(const Position& pos);
// Straight from the record bytes without building a Position; the hot path of
// the loader. The record must have passed unpack once (the loader checks).
void decode_example(const std::uint8_t* bytes, Example& ex);
// Turns an example into that of the position reflected left to right (a-file
// to h-file). The network sees no castling rights, so the reflected position
// is worth the same to it: a free second sample of every record.
inline void mirror_files(Example& ex) {
  for (std::uint32_t i = 0; i < ex.count; ++i) {
    ex.us[i] ^= 7;
    ex.them[i] ^= 7;
  }
}

// Reads a file of packed records in fixed-size chunks.
struct RecordFile {
  std::FILE* file = nullptr;
  std::uint64_t records = 0;
  std::string path;  // for messages

  // Throws std::runtime_error with a message naming the file.
  static RecordFile open(const std::string& path);
  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  ~RecordFile();
  // Reads up to `count` records starting at record `first` into out (resized);
  // returns the number read.
  std::size_t read(std::uint64_t first, std::size_t count, std::vector<PackedRecord>& out);
};

// Records from the games of a match: the moves of one named engine whose
// comments carry its score ("+0.35/12 0.123s", as fastchess and OpenBench
// write them), filtered as the generator filters its own positions.
struct PgnRecordOptions {
  // Player tags (White, Black) that start with this, in any letter case, are
  // the engine whose scores are kept; other engines score on other scales.
  std::string engine = "Tarvo";
  // Positions before this game ply (the FEN's move number counts) are
  // opening, as are moves marked "book".
  std::uint64_t skip_plies = 8;
};
struct PgnRecordStats {
  std::uint64_t games = 0;           // games read whole
  std::uint64_t without_engine = 0;  // neither player is the named engine
  std::uint64_t unfinished = 0;      // result "*"
  std::uint64_t moves = 0;           // moves of the named engine
  std::uint64_t no_score = 0;        // of those: book, no comment, or no score in it
  std::uint64_t filtered = 0;        // in check, a capture, a mate score, too few pieces, opening
  std::uint64_t records = 0;
};
// The score of a move comment in centipawns, mover's point of view; nothing
// for a comment without one, "book", or a mate score (Tarvo's generator
// keeps no mate scores either).
std::optional<std::int32_t> comment_score(std::string_view comment, bool* is_mate = nullptr);
// The data lines ("FEN | score | result", White's point of view) of one game
// read by the engine's PGN reader.
std::vector<std::string> pgn_game_lines(const PgnGame& game, const PgnRecordOptions& options, PgnRecordStats& stats);

// Whole-file conversion: text data files and PGN files -> one packed file.
struct ConvertOptions {
  std::vector<std::string> inputs;
  std::string output;
  bool dedup = false;
  bool shuffle = false;
  std::uint64_t seed = 1;
  PgnRecordOptions pgn;
  // Of each input, its last whole games, at least this many records, go to
  // `held_out_output` in file order (not deduplicated, not shuffled): the
  // held-out set tools/hold_out_games.py would cut, without temporary text.
  std::uint64_t hold_out = 0;
  std::string held_out_output;
  // The inputs (by index) that give held-out games; empty: every input. A
  // recipe can so hold out the latest games of one run, or a fixed set cut
  // from named files, whatever else it trains on.
  std::vector<std::size_t> hold_out_inputs{};
};
struct ConvertReport {
  std::uint64_t held_out = 0;  // records written to held_out_output
  std::uint64_t held_out_games = 0;
  std::uint64_t lines = 0;
  std::uint64_t viri_games = 0;  // whole games read from viri files
  std::uint64_t viri_plies = 0;
  std::uint64_t malformed = 0;
  std::array<std::uint64_t, RECORD_ERROR_KINDS> by_error{};
  std::uint64_t duplicates = 0;
  std::uint64_t written = 0;
  PgnRecordStats pgn;
  std::string pgn_skipped;  // games the PGN reader passed over, by reason
};
// Throws std::runtime_error on an I/O failure.
ConvertReport convert_files(const ConvertOptions& opt);

// Fisher-Yates with a fixed generator, so a seed gives the same order on any
// standard library.
void shuffle_records(std::vector<PackedRecord>& records, std::uint64_t seed);

}  // namespace tarvo::train
