/*
 * Turns games and scored positions from several formats into fixed-size packed records, and reads
 * such records back as training examples. convert_files drives the writing: convert_one picks a
 * reader for each input, positions pass through pack into RecordBlocks, and held-out games move to
 * a second set. Output starts only after all inputs have been read, so a bad input leaves existing
 * files alone. pack, unpack, position_key and decode_example rely on one byte layout and must
 * change together. Records hold score and result from White's side; decode_example turns them to
 * the side to move.
 */
#include "data.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "board.hpp"
#include "datagen/viri.hpp"
#include "input.hpp"
#include "nnue/nnue.hpp"

namespace tarvo::train {

std::size_t Position::piece_count() const { return std::size_t(std::popcount(occupancy)); }

// Layout: bytes 0-7 occupancy, lowest byte first; 8-23 piece codes, two per byte; 24-25 score; 26
// result; 27 side to move; the rest zero. The position may hold at most 32 pieces, since a 33rd
// code would land in the score at byte 24.
PackedRecord pack(const Position& pos) {
  PackedRecord rec{};
  for (std::size_t i = 0; i < 8; ++i)
    rec[i] = std::uint8_t(pos.occupancy >> (8 * i));
  std::size_t n = pos.piece_count();
  // The even piece takes the low half of a byte and the odd one the high half: piece 5 goes to
  // byte 10, shifted by 4. The |= relies on the record starting out as zeros.
  for (std::size_t i = 0; i < n; ++i)
    rec[8 + i / 2] |= std::uint8_t(pos.pieces[i] << (4 * (i & 1)));
  // Going through an unsigned type makes the shift well defined for negative scores: -5 becomes
  // 0xFFFB, stored as FB then FF.
  auto score = std::uint16_t(pos.score);
  rec[24] = std::uint8_t(score);
  rec[25] = std::uint8_t(score >> 8);
  rec[26] = std::uint8_t(pos.result);
  rec[27] = std::uint8_t(pos.side_to_move);
  return rec;
}

// The inverse of pack, which also checks the record: anything pack could not have written for a
// valid position gives nullopt. The caller must supply RECORD_BYTES readable bytes.
std::optional<Position> unpack(const std::uint8_t* bytes) {
  Position pos;
  for (std::size_t i = 0; i < 8; ++i)
    pos.occupancy |= Bitboard(bytes[i]) << (8 * i);
  std::size_t n = pos.piece_count();
  // The piece count comes from the occupancy bits and has to be checked before it is used to tell
  // used nibbles from unused ones.
  if (n > MAX_PIECES || bytes[26] > 2 || bytes[27] > 1)
    return std::nullopt;
  for (std::size_t i = 28; i < RECORD_BYTES; ++i)
    if (bytes[i] != 0)
      return std::nullopt;
  for (std::size_t i = 0; i < MAX_PIECES; ++i) {
    unsigned code = (bytes[8 + i / 2] >> (4 * (i & 1))) & 15;
    // Unused nibbles are zero, so a record has exactly one byte image.
    if (i < n ? code >= NO_PIECE : code != 0)
      return std::nullopt;
    if (i < n)
      pos.pieces[i] = Piece(code);
  }
  // The cast to a signed 16-bit type restores the sign: FB FF reads as 0xFFFB and becomes -5.
  pos.score = std::int16_t(std::uint16_t(bytes[24] | (bytes[25] << 8)));
  pos.result = Result(bytes[26]);
  pos.side_to_move = Colour(bytes[27]);
  return pos;
}

// Returns the exception instead of throwing it, so the throw stays visible at the call.
std::runtime_error bad_record(std::uint64_t index, const std::string& path) {
  return std::runtime_error("record " + std::to_string(index) + " of " + path +
                            " is not a packed position (was it made by convert?)");
}

// Covers occupancy, pieces and side to move but not score or result, so two records of one
// position with different labels count as equal when duplicates are removed.
std::array<std::uint8_t, 25> position_key(const PackedRecord& rec) {
  std::array<std::uint8_t, 25> key;
  std::memcpy(key.data(), rec.data(), 24);
  key[24] = rec[27];
  return key;
}

Position position_of(const Board& board, std::int16_t score, float result) {
  Position pos;
  pos.occupancy = board.occupancies[2];
  Bitboard occ = pos.occupancy;
  // pop_lsb yields the squares in ascending order, which is the order that record_text and
  // decode_example count on to match pieces to occupancy bits.
  for (std::size_t i = 0; occ; ++i) {
    Square s = pop_lsb(occ);
    pos.pieces[i] = board.pieces_array[s];
  }
  pos.side_to_move = board.side_to_move;
  pos.score = score;
  // Exact comparison works because 1.0 and 0.5 have exact binary forms. Any other value is stored
  // as a win for Black.
  pos.result = result == 1.0f ? Result::WhiteWin : result == 0.5f ? Result::Draw : Result::BlackWin;
  return pos;
}

bool is_viri_data(const std::string& path, DataInput& input) {
  const std::string name = unpacked_name(path);
  const auto ends = [&](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  // The file ending decides where it can. Standard input and other names are judged by their first
  // bytes instead.
  if (path != "-" && ends(".vf"))
    return true;
  if (path != "-" && (ends(".pgn") || ends(".txt")))
    return false;
  const std::string_view head = input.peek().substr(0, VIRI_BOARD_BYTES);
  // One byte that plain text would not hold, a control character other than tab or line ends or a
  // byte from 128 up, marks the data as viri. Empty input has none and is treated as text.
  return std::any_of(head.begin(), head.end(), [](char c) {
    const auto u = (unsigned char)c;
    return u >= 128 || (u < 32 && u != '\t' && u != '\n' && u != '\r');
  });
}

namespace {

// Reads the games of a viri file, turning its faults into one message.
void read_viri_file(DataInput& input, const std::string& path, const ViriVisitor& visit) {
  try {
    read_viri(input, visit);
  } catch (const ViriError& e) {
    // A decompressor's fault explains a game cut short better than its framing.
    const std::string why = input.fault().empty() ? std::string(e.what()) : input.fault() + ", " + e.what();
    throw std::runtime_error(shown_name(path) + ": " + why);
  }
  // Input can also break off without a ViriError, so a normal return still needs this test.
  if (!input.fault().empty())
    throw std::runtime_error(shown_name(path) + ": " + input.fault());
}

// Thrown by a visitor to leave read_viri early. It is unrelated to ViriError, so it passes through
// the handler in read_viri_file and is caught in viri_lines.
struct StopReading {};

}  // namespace

void viri_lines(DataInput& input, const std::string& path, const std::function<bool(const std::string&)>& line) {
  // Shared by the two callbacks: game_start sets it, and each later ply of that game uses it.
  float result = 0.5f;
  ViriVisitor visit;
  visit.game_start = [&](const Board&, float r) { result = r; };
  visit.ply = [&](const Board& b, Move m, std::int16_t score) {
    // The callback sees only positions that pass the filter, and its returning false ends the
    // reading.
    if (worth_a_record(b, m, score) && !line(record_line({b.fen(), score, result})))
      throw StopReading{};
  };
  try {
    read_viri_file(input, path, visit);
  } catch (const StopReading&) {
  }
}

ParsedLine parse_line(std::string_view line) {
  ParsedLine out;
  RecordRead read = read_record(line);
  // On failure only the error is set; callers tell the cases apart by whether position holds a
  // value.
  if (!read.record) {
    out.error = read.error;
    return out;
  }
  const Board& board = read.board;
  out.position = position_of(board, std::int16_t(read.record->score), read.record->result);
  out.fen = std::move(read.record->fen);
  out.game_ply = board.game_ply();
  return out;
}

std::string record_text(const Position& pos) {
  // Indexed by piece code, so the letters must stay in the order of the Piece values.
  constexpr const char* PIECE_LETTERS = "PNBRQKpnbrqk";
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int sq = rank * 8 + file;
      if (!((pos.occupancy >> sq) & 1)) {
        ++empty;
        continue;
      }
      // std::exchange writes the run of empty squares and resets it in one step, so the next run
      // starts from zero.
      if (empty)
        fen += char('0' + std::exchange(empty, 0));
      // Pieces are stored in ascending square order.
      fen += PIECE_LETTERS[pos.pieces[std::size_t(std::popcount(pos.occupancy & ((Bitboard(1) << sq) - 1)))]];
    }
    if (empty)
      fen += char('0' + empty);
    if (rank)
      fen += '/';
  }
  // A Position holds no castling rights, en passant square or move counters, so fixed values are
  // written and the text may differ from the FEN it came from.
  fen += pos.side_to_move == White ? " w - - 0 1" : " b - - 0 1";
  const float result = pos.result == Result::WhiteWin ? 1.0f : pos.result == Result::Draw ? 0.5f : 0.0f;
  return record_line({fen, pos.score, result});
}

// Goes through the packed form so that a position in memory and a record from a file are decoded
// by the same code.
Example make_example(const Position& pos) {
  PackedRecord rec = pack(pos);
  Example ex;
  decode_example(rec.data(), ex);
  return ex;
}

// Does no checking, unlike unpack: the bytes must already be a valid record, because piece codes
// and count are used as they are.
void decode_example(const std::uint8_t* bytes, Example& ex) {
  Bitboard occ;
  std::memcpy(&occ, bytes, 8);  // x86-64 is little-endian, like the file
  bool black = bytes[27] != 0;
  std::uint32_t n = 0;
  while (occ) {
    auto s = Square(std::countr_zero(occ));
    occ &= occ - 1;
    auto p = Piece((bytes[8 + n / 2] >> (4 * (n & 1))) & 15);
    auto w = std::uint16_t(feature_index(White, p, s));
    auto b = std::uint16_t(feature_index(Black, p, s));
    // The side to move comes first: with Black to move the two feature lists change places.
    ex.us[n] = black ? b : w;
    ex.them[n] = black ? w : b;
    ++n;
  }
  ex.count = n;
  auto white_score = std::int16_t(std::uint16_t(bytes[24] | (bytes[25] << 8)));
  float white_result = float(bytes[26]) * 0.5f;
  // Score and result turn to the side to move together: White's -150 with a result of 0 becomes
  // +150 and 1 for Black. Converting to float before negating keeps -32768 in range.
  ex.score = black ? -float(white_score) : float(white_score);
  ex.result = black ? 1.0f - white_result : white_result;
}

RecordFile RecordFile::open(const std::string& path) {
  RecordFile f;
  // The object owns the handle from here on, so the throws below close it through the destructor.
  f.path = path;
  f.file = std::fopen(path.c_str(), "rb");
  if (!f.file)
    throw open_error("open", path);
  if (std::fseek(f.file, 0, SEEK_END) != 0)
    throw std::runtime_error("cannot seek in " + path);
  long size = std::ftell(f.file);
  if (size < 0)
    throw std::runtime_error("cannot size " + path);
  // A remainder means a truncated file or another format. An empty file passes and has 0 records.
  if (std::uint64_t(size) % RECORD_BYTES != 0)
    throw std::runtime_error(path + " is not a file of " + std::to_string(RECORD_BYTES) + "-byte records (size " +
                             std::to_string(size) + ")");
  f.records = std::uint64_t(size) / RECORD_BYTES;
  return f;
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : file(other.file), records(other.records), path(std::move(other.path)) {
  // Without this both destructors would close the same handle.
  other.file = nullptr;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  // After the swap the other object holds this one's former file and closes it when it is
  // destroyed.
  std::swap(file, other.file);
  std::swap(records, other.records);
  std::swap(path, other.path);
  return *this;
}

RecordFile::~RecordFile() {
  if (file)
    std::fclose(file);
}

std::size_t RecordFile::read(std::uint64_t first, std::size_t count, std::vector<PackedRecord>& out) {
  // Checked before the subtraction, which would wrap around for unsigned values. Near the end the
  // count shrinks: 32 records asked for from 90 of 100 give 10, and from 100 on the result is 0
  // with out emptied.
  if (first >= records)
    count = 0;
  else
    count = std::size_t(std::min<std::uint64_t>(count, records - first));
  out.resize(count);
  if (count == 0)
    return 0;
  // Every read seeks first, so calls may come in any order, but they share one file position and
  // must not overlap on the same object.
  if (std::fseek(file, long(first * RECORD_BYTES), SEEK_SET) != 0)
    throw std::runtime_error("cannot seek in " + path);
  std::size_t got = std::fread(out.data(), RECORD_BYTES, count, file);
  if (got != count)
    throw std::runtime_error("short read in " + path + " (was it changed during the run?)");
  return got;
}

// A Fisher-Yates shuffle: slot i - 1 is swapped with a random slot at or below it, itself
// included. The same seed and input order give the same result.
void shuffle_records(std::vector<PackedRecord>& records, std::uint64_t seed) {
  SplitMix64 rng(seed);
  for (std::size_t i = records.size(); i > 1; --i)
    std::swap(records[i - 1], records[rng.below(i)]);
}

// Returns centipawns from the mover's side. A mate score also gives nullopt, and only is_mate,
// which may be null, tells it from a comment without a score.
std::optional<std::int32_t> comment_score(std::string_view comment, bool* is_mate) {
  if (is_mate)
    *is_mate = false;
  // The first word of the comment: "+0.35/12", "-M5/20", "0.00/1"; "book"
  // and "unknown" carry none.
  const std::size_t start = comment.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return std::nullopt;
  std::string_view word = comment.substr(start);
  word = word.substr(0, std::min(word.find_first_of(" ,"), word.size()));
  const std::size_t slash = word.find('/');
  // The "/depth" part is required, so a bare number at the start of a comment is not taken for a
  // score.
  if (slash == std::string_view::npos || slash == 0)
    return std::nullopt;
  std::string_view score = word.substr(0, slash);
  const std::string_view depth = word.substr(slash + 1);
  if (depth.empty() || depth.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  bool negative = false;
  if (score[0] == '+' || score[0] == '-') {
    negative = score[0] == '-';
    score.remove_prefix(1);
  }
  // The sign has been removed, so nothing may be left, as in "+/12"; hence the empty test before
  // the first character is read.
  if (!score.empty() && score[0] == 'M') {
    if (is_mate)
      *is_mate = true;
    return std::nullopt;
  }
  // Pawns with up to two decimals, read as whole centipawns.
  const std::size_t dot = score.find('.');
  const std::string_view whole = score.substr(0, dot),
                         part = dot == std::string_view::npos ? "" : score.substr(dot + 1);
  // Four digits at most keep the result small: 9999.99 is 999999 centipawns. A third decimal is
  // refused, not rounded.
  if (whole.empty() || whole.size() > 4 || part.size() > 2 ||
      whole.find_first_not_of("0123456789") != std::string_view::npos ||
      part.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int32_t cp = 0;
  for (char c : whole)
    cp = cp * 10 + (c - '0');
  cp *= 100;
  // A single decimal means tenths: "0.35" gives 30 + 5 = 35, "1.5" gives 100 + 50 = 150.
  if (!part.empty())
    cp += (part[0] - '0') * 10 + (part.size() > 1 ? part[1] - '0' : 0);
  return negative ? -cp : cp;
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // An empty prefix matches nothing, so an empty engine name selects neither player.
  if (prefix.empty() || text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower((unsigned char)text[i]) != std::tolower((unsigned char)prefix[i]))
      return false;
  return true;
}

}  // namespace

std::vector<std::string> pgn_game_lines(const PgnGame& game, const PgnRecordOptions& options, PgnRecordStats& stats) {
  ++stats.games;
  std::vector<std::string> lines;
  std::optional<float> result;
  if (game.result == "1-0")
    result = 1.0f;
  else if (game.result == "0-1")
    result = 0.0f;
  else if (game.result == "1/2-1/2")
    result = 0.5f;
  // Tested before the engine names, so an unfinished game is not also counted as without_engine.
  if (!result) {
    ++stats.unfinished;
    return lines;
  }
  const bool white = starts_with_nocase(game.tag("White").value_or(""), options.engine);
  const bool black = starts_with_nocase(game.tag("Black").value_or(""), options.engine);
  if (!white && !black) {
    ++stats.without_engine;
    return lines;
  }
  game.replay([&](const Board& board, const PgnMove& move) {
    // Both flags can be true when the engine plays itself, and then the moves of both sides are
    // used.
    const bool engine_moves = board.side_to_move == White ? white : black;
    if (!engine_moves)
      return;
    ++stats.moves;
    bool mate = false;
    const std::optional<std::int32_t> score = comment_score(move.comment, &mate);
    if (!score && !mate) {
      ++stats.no_score;
      return;
    }
    // The score belongs to the position before the move, from the mover's side.
    if (mate || board.game_ply() < options.skip_plies || !worth_a_record(board, move.move, *score)) {
      ++stats.filtered;
      return;
    }
    // The comment gives the mover's view; records want White's, so +35 by Black is stored as -35.
    const std::int32_t white_score = board.side_to_move == White ? *score : -*score;
    lines.push_back(record_line({board.fen(), white_score, *result}));
    ++stats.records;
  });
  return lines;
}

namespace {

// Records gathered in fixed blocks and moved into one array at the end, so
// memory peaks at one record array and one block, not at the twice-over of
// a growing vector.
struct RecordBlocks {
  static constexpr std::size_t BLOCK_RECORDS = 1 << 20;
  std::vector<std::vector<PackedRecord>> blocks;
  std::size_t count = 0;

  void push(const PackedRecord& rec) {
    if (blocks.empty() || blocks.back().size() == BLOCK_RECORDS) {
      blocks.emplace_back();
      blocks.back().reserve(BLOCK_RECORDS);
    }
    blocks.back().push_back(rec);
    ++count;
  }
  // Plain division finds the block because all blocks but the last are full; push and move_tail
  // both keep it so.
  PackedRecord& at(std::size_t i) { return blocks[i / BLOCK_RECORDS][i % BLOCK_RECORDS]; }
  // Moves records [from, count) to the end of `to`.
  void move_tail(std::size_t from, RecordBlocks& to) {
    for (std::size_t i = from; i < count; ++i)
      to.push(at(i));
    count = from;
    // Rounds up to the blocks still needed, then trims the last: keeping 1,500,000 records leaves
    // 2 blocks, the second with 451,424. Keeping none leaves no block, hence the empty test below.
    blocks.resize((count + BLOCK_RECORDS - 1) / BLOCK_RECORDS);
    if (!blocks.empty())
      blocks.back().resize(count - (blocks.size() - 1) * BLOCK_RECORDS);
  }
  std::vector<PackedRecord> gather() {
    std::vector<PackedRecord> all;
    all.reserve(count);
    for (std::vector<PackedRecord>& b : blocks) {
      all.insert(all.end(), b.begin(), b.end());
      // Swapping with a temporary frees the block's memory at once, where clear() would keep its
      // capacity. The blocks are spent afterwards, so gather is the last call on them.
      std::vector<PackedRecord>().swap(b);
    }
    return all;
  }
};

bool is_pgn(const std::string& path) {
  const std::string name = unpacked_name(path);
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".pgn") == 0;
}

// Appends the records of one input file; throws, naming the file and what was
// read of it, when it turns out cut short or corrupt, or gives no record.
void convert_one(const std::string& path, bool hold_out_here, const ConvertOptions& opt, ConvertReport& report,
                 RecordBlocks& records, RecordBlocks& held_out, std::size_t& shown) {
  constexpr std::size_t SHOWN_ERRORS = 5;
  DataInput input(path);
  std::istream in(&input);
  // The report and the blocks run on across inputs; these starting values let the messages speak
  // of this file alone.
  const std::size_t records_before = records.count;
  const std::uint64_t lines_before = report.lines;
  const std::uint64_t games_before = report.pgn.games;
  const std::string name = shown_name(path);
  // Where each game of the file starts (record numbers): a generator file
  // holds games in order, each in move order, so a game starts where the
  // game ply does not rise; a PGN game starts with its first record.
  std::vector<std::size_t> game_starts;
  std::uint64_t last_ply = 0;
  bool new_game = true;
  auto take = [&](std::string_view text, std::uint64_t line_no) {
    ++report.lines;
    ParsedLine parsed = parse_line(text);
    if (!parsed.position) {
      ++report.malformed;
      ++report.by_error[std::size_t(parsed.error)];
      // A line number of 0, passed for PGN games, prints nothing. The counter belongs to the whole
      // run, so five messages are shown over all inputs together, not per file.
      if (line_no && shown++ < SHOWN_ERRORS)
        std::fprintf(stderr, "%s:%llu: skipped (%s)\n", name.c_str(), (unsigned long long)line_no,
                     std::string(describe(parsed.error)).c_str());
      return;
    }
    // With plies 12, 15, 20, 9 a new game starts at the 9. The start is noted only for a line that
    // parsed, so it always points at a real record.
    if (new_game || parsed.game_ply <= last_ply)
      game_starts.push_back(records.count);
    new_game = false;
    last_ply = parsed.game_ply;
    records.push(pack(*parsed.position));
  };
  const bool viri = is_viri_data(path, input);
  const std::uint64_t viri_games_before = report.viri_games;
  if (viri) {
    float result = 0.5f;
    ViriVisitor visit;
    visit.game_start = [&](const Board&, float r) {
      result = r;
      new_game = true;
    };
    visit.ply = [&](const Board& b, Move m, std::int16_t score) {
      ++report.viri_plies;
      if (!worth_a_record(b, m, score))
        return;
      // A game starts with its first kept position, so --hold-out counts
      // kept positions and cuts between whole games.
      if (new_game)
        game_starts.push_back(records.count);
      new_game = false;
      records.push(pack(position_of(b, score, result)));
    };
    visit.game_end = [&] { ++report.viri_games; };
    try {
      read_viri_file(input, path, visit);
    } catch (const std::runtime_error& e) {
      // True because convert_files opens its outputs only after the last input has been read.
      throw std::runtime_error(std::string(e.what()) + "; nothing written");
    }
  } else if (path != "-" && is_pgn(path)) {
    PgnReader reader(in);
    while (const std::optional<PgnGame> game = read_game(reader)) {
      new_game = true;
      for (const std::string& text : pgn_game_lines(*game, opt.pgn, report.pgn))
        take(text, 0);
    }
    const std::string skipped = reader.counts.skipped_text();
    if (!skipped.empty())
      report.pgn_skipped += (report.pgn_skipped.empty() ? "" : "; ") + name + ": " + skipped;
  } else {
    std::string line;
    std::uint64_t line_no = 0;
    while (std::getline(in, line)) {
      // Blank lines are counted but not parsed, so the reported numbers match the lines of the
      // file.
      ++line_no;
      if (line.find_first_not_of(" \t\r") != std::string::npos)
        take(line, line_no);
    }
  }
  const std::uint64_t got = records.count - records_before;
  // Tested before the empty cases below, so that a broken stream is named as the cause and not a
  // lack of records.
  if (!input.fault().empty())
    throw std::runtime_error(name + ": " + input.fault() + ", after " + std::to_string(report.lines - lines_before) +
                             " lines (" + std::to_string(got) + " records) read; nothing written");
  if (got == 0 && viri)
    throw std::runtime_error(name + " gave no record (" + std::to_string(report.viri_games - viri_games_before) +
                             " viri games read, no position passing the filter); nothing written");
  if (got == 0) {
    const std::uint64_t lines = report.lines - lines_before;
    if (path != "-" && is_pgn(path))
      throw std::runtime_error(name + " gave no record (" + std::to_string(report.pgn.games - games_before) +
                               " games read; none with scored moves of '" + opt.pgn.engine + "'); nothing written");
    throw std::runtime_error(
        name + " gave no record: " +
        (lines == 0 ? std::string("it holds no data line")
                    : "all " + std::to_string(lines) + " lines are malformed (not 'FEN | score | result')") +
        "; nothing written");
  }
  if (opt.hold_out && hold_out_here) {
    // At least one record must remain, so an equal count is refused as well. This also keeps the
    // subtraction below above records_before.
    if (got <= opt.hold_out)
      throw std::runtime_error(name + " gave " + std::to_string(got) + " records: holding out " +
                               std::to_string(opt.hold_out) + " leaves none to train on; nothing written");
    // The latest game start that leaves at least hold_out records after it.
    const auto after = std::upper_bound(game_starts.begin(), game_starts.end(), records.count - opt.hold_out);
    // With starts 0, 40, 75 and 100 records, holding out 20 looks for 80 and cuts at 75, which
    // takes 25; holding out 30 looks for 70 and cuts at 40, which takes 60. Stepping back one is
    // valid because the file's first start is records_before, below the value searched for.
    const std::size_t cut = *(after - 1);
    if (cut == records_before)
      throw std::runtime_error(name + ": its last " + std::to_string(opt.hold_out) +
                               " records reach back into its first game; hold out fewer; nothing written");
    // Counted before move_tail, which lowers records.count to the cut. The next input then appends
    // from there.
    report.held_out += records.count - cut;
    report.held_out_games += std::uint64_t(game_starts.end() - (after - 1));
    records.move_tail(cut, held_out);
  }
}

// Writes the records aside and renames the file into place, so a failed
// run never leaves a file that looks complete.
std::string write_aside(const std::string& path, const std::vector<PackedRecord>& records) {
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f)
    throw open_error("create", part);
  bool ok = std::fwrite(records.data(), RECORD_BYTES, records.size(), f) == records.size();
  // fclose stands first so that the file is closed even after a failed write, and because the last
  // buffered bytes may fail only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    // The exception is built before std::remove, which may change errno.
    std::runtime_error e = open_error("write", path);
    std::remove(part.c_str());
    throw e;
  }
  return part;
}

void move_into_place(const std::string& part, const std::string& path) {
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::runtime_error e = open_error("write", path);
    std::remove(part.c_str());
    throw e;
  }
}

}  // namespace

ConvertReport convert_files(const ConvertOptions& opt) {
  ConvertReport report;
  std::vector<PackedRecord> records, held_out;
  {
    // The scope releases the blocks before sorting and writing begin.
    RecordBlocks blocks, held_blocks;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < opt.inputs.size(); ++i) {
      const bool hold_out_here = opt.hold_out_inputs.empty() ||
                                 std::count(opt.hold_out_inputs.begin(), opt.hold_out_inputs.end(), i) > 0;
      convert_one(opt.inputs[i], hold_out_here, opt, report, blocks, held_blocks, shown);
    }
    records = blocks.gather();
    held_out = held_blocks.gather();
  }

  // Works on the training records only; the held-out ones are neither deduplicated nor shuffled,
  // and a position may occur in both sets.
  if (opt.dedup) {
    // Sort an index by position so equal positions meet, keep the first
    // occurrence of each, and keep the file order of the survivors.
    std::vector<std::uint32_t> order(records.size());
    std::iota(order.begin(), order.end(), 0u);
    auto key_less = [&](std::uint32_t a, std::uint32_t b) {
      auto ka = position_key(records[a]), kb = position_key(records[b]);
      // Equal keys are ordered by index, so the first occurrence leads its group and is the one
      // kept.
      return ka != kb ? ka < kb : a < b;
    };
    std::sort(order.begin(), order.end(), key_less);
    std::vector<bool> keep(records.size(), true);
    // Keys A, B, A sort to the indices 0, 2, 1; record 2 equals its neighbour 0 and is dropped.
    for (std::size_t i = 1; i < order.size(); ++i)
      if (position_key(records[order[i]]) == position_key(records[order[i - 1]]))
        keep[order[i]] = false;
    std::size_t out = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (keep[i])
        records[out++] = records[i];
    report.duplicates = records.size() - out;
    records.resize(out);
  }
  // Comes after deduplication, which relies on file order to decide which copy is first.
  if (opt.shuffle)
    shuffle_records(records, opt.seed);

  const std::string part = write_aside(opt.output, records);
  // The main output waits as a ".part" file until the held-out file is in place. If that step
  // fails, the waiting part is removed and the old output stays.
  if (opt.hold_out) {
    try {
      move_into_place(write_aside(opt.held_out_output, held_out), opt.held_out_output);
    } catch (...) {
      std::remove(part.c_str());
      throw;
    }
  }
  move_into_place(part, opt.output);
  const std::size_t written = records.size();
  report.written = written;
  return report;
}

}  // namespace tarvo::train
