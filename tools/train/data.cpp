#include "data.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include "board.hpp"
#include "nnue/nnue.hpp"

namespace tarvo::train {

std::size_t Position::piece_count() const { return std::size_t(std::popcount(occupancy)); }

PackedRecord pack(const Position& pos) {
  PackedRecord rec{};
  for (std::size_t i = 0; i < 8; ++i)
    rec[i] = std::uint8_t(pos.occupancy >> (8 * i));
  std::size_t n = pos.piece_count();
  for (std::size_t i = 0; i < n; ++i)
    rec[8 + i / 2] |= std::uint8_t(pos.pieces[i] << (4 * (i & 1)));
  auto score = std::uint16_t(pos.score);
  rec[24] = std::uint8_t(score);
  rec[25] = std::uint8_t(score >> 8);
  rec[26] = std::uint8_t(pos.result);
  rec[27] = std::uint8_t(pos.side_to_move);
  return rec;
}

std::optional<Position> unpack(const std::uint8_t* bytes) {
  Position pos;
  for (std::size_t i = 0; i < 8; ++i)
    pos.occupancy |= Bitboard(bytes[i]) << (8 * i);
  std::size_t n = pos.piece_count();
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
  pos.score = std::int16_t(std::uint16_t(bytes[24] | (bytes[25] << 8)));
  pos.result = Result(bytes[26]);
  pos.side_to_move = Colour(bytes[27]);
  return pos;
}

std::array<std::uint8_t, 25> position_key(const PackedRecord& rec) {
  std::array<std::uint8_t, 25> key;
  std::memcpy(key.data(), rec.data(), 24);
  key[24] = rec[27];
  return key;
}

ParsedLine parse_line(std::string_view line) {
  ParsedLine out;
  RecordRead read = read_record(line);
  if (!read.record) {
    out.error = read.error;
    return out;
  }
  const Board& board = read.board;
  Position pos;
  pos.occupancy = board.occupancies[2];
  Bitboard occ = pos.occupancy;
  for (std::size_t i = 0; occ; ++i) {
    Square s = pop_lsb(occ);
    pos.pieces[i] = board.pieces_array[s];
  }
  pos.side_to_move = board.side_to_move;
  pos.score = std::int16_t(read.record->score);
  pos.result = read.record->result == 1.0f   ? Result::WhiteWin
               : read.record->result == 0.5f ? Result::Draw
                                             : Result::BlackWin;
  out.position = pos;
  out.fen = std::move(read.record->fen);
  return out;
}

Example make_example(const Position& pos) {
  PackedRecord rec = pack(pos);
  Example ex;
  decode_example(rec.data(), ex);
  return ex;
}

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
    ex.us[n] = black ? b : w;
    ex.them[n] = black ? w : b;
    ++n;
  }
  ex.count = n;
  auto white_score = std::int16_t(std::uint16_t(bytes[24] | (bytes[25] << 8)));
  float white_result = float(bytes[26]) * 0.5f;
  ex.score = black ? -float(white_score) : float(white_score);
  ex.result = black ? 1.0f - white_result : white_result;
}

RecordFile RecordFile::open(const std::string& path) {
  RecordFile f;
  f.file = std::fopen(path.c_str(), "rb");
  if (!f.file)
    throw std::runtime_error("cannot open " + path);
  if (std::fseek(f.file, 0, SEEK_END) != 0)
    throw std::runtime_error("cannot seek in " + path);
  long size = std::ftell(f.file);
  if (size < 0)
    throw std::runtime_error("cannot size " + path);
  if (std::uint64_t(size) % RECORD_BYTES != 0)
    throw std::runtime_error(path + " is not a file of " + std::to_string(RECORD_BYTES) + "-byte records (size " +
                             std::to_string(size) + ")");
  f.records = std::uint64_t(size) / RECORD_BYTES;
  return f;
}

RecordFile::RecordFile(RecordFile&& other) noexcept : file(other.file), records(other.records) { other.file = nullptr; }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  std::swap(file, other.file);
  std::swap(records, other.records);
  return *this;
}

RecordFile::~RecordFile() {
  if (file)
    std::fclose(file);
}

std::size_t RecordFile::read(std::uint64_t first, std::size_t count, std::vector<PackedRecord>& out) {
  if (first >= records)
    count = 0;
  else
    count = std::size_t(std::min<std::uint64_t>(count, records - first));
  out.resize(count);
  if (count == 0)
    return 0;
  if (std::fseek(file, long(first * RECORD_BYTES), SEEK_SET) != 0)
    throw std::runtime_error("seek failed in a record file");
  std::size_t got = std::fread(out.data(), RECORD_BYTES, count, file);
  if (got != count)
    throw std::runtime_error("short read in a record file");
  return got;
}

void shuffle_records(std::vector<PackedRecord>& records, std::uint64_t seed) {
  SplitMix64 rng(seed);
  for (std::size_t i = records.size(); i > 1; --i)
    std::swap(records[i - 1], records[rng.below(i)]);
}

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
  if (!score.empty() && score[0] == 'M') {
    if (is_mate)
      *is_mate = true;
    return std::nullopt;
  }
  // Pawns with up to two decimals, read as whole centipawns.
  const std::size_t dot = score.find('.');
  const std::string_view whole = score.substr(0, dot),
                         part = dot == std::string_view::npos ? "" : score.substr(dot + 1);
  if (whole.empty() || whole.size() > 4 || part.size() > 2 ||
      whole.find_first_not_of("0123456789") != std::string_view::npos ||
      part.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int32_t cp = 0;
  for (char c : whole)
    cp = cp * 10 + (c - '0');
  cp *= 100;
  if (!part.empty())
    cp += (part[0] - '0') * 10 + (part.size() > 1 ? part[1] - '0' : 0);
  return negative ? -cp : cp;
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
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
    const std::int32_t white_score = board.side_to_move == White ? *score : -*score;
    lines.push_back(record_line({board.fen(), white_score, *result}));
    ++stats.records;
  });
  return lines;
}

ConvertReport convert_files(const ConvertOptions& opt) {
  ConvertReport report;
  std::vector<PackedRecord> records;
  std::size_t shown = 0;
  constexpr std::size_t SHOWN_ERRORS = 5;
  for (const std::string& path : opt.inputs) {
    std::ifstream in(path);
    if (!in)
      throw std::runtime_error("cannot open " + path);
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".pgn") == 0) {
      PgnReader reader(in);
      while (const std::optional<PgnGame> game = read_game(reader)) {
        for (const std::string& text : pgn_game_lines(*game, opt.pgn, report.pgn)) {
          ++report.lines;
          ParsedLine parsed = parse_line(text);
          if (!parsed.position) {
            ++report.malformed;
            ++report.by_error[std::size_t(parsed.error)];
            continue;
          }
          records.push_back(pack(*parsed.position));
        }
      }
      if (in.bad())
        throw std::runtime_error("read error in " + path);
      const std::string skipped = reader.counts.skipped_text();
      if (!skipped.empty())
        report.pgn_skipped += (report.pgn_skipped.empty() ? "" : "; ") + path + ": " + skipped;
      continue;
    }
    // OpenBench uploads its games compressed with bzip2.
    if (in.peek() == 'B') {
      char magic[3] = {};
      in.read(magic, 3);
      if (in.gcount() == 3 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h')
        throw std::runtime_error(path + " is compressed with bzip2: run 'bzip2 -dc " + path +
                                 " > games.pgn' and convert games.pgn");
      in.clear();
      in.seekg(0);
    }
    std::string line;
    std::uint64_t line_no = 0;
    while (std::getline(in, line)) {
      ++line_no;
      if (line.find_first_not_of(" \t\r") == std::string::npos)
        continue;
      ++report.lines;
      ParsedLine parsed = parse_line(line);
      if (!parsed.position) {
        ++report.malformed;
        ++report.by_error[std::size_t(parsed.error)];
        if (shown++ < SHOWN_ERRORS)
          std::fprintf(stderr, "%s:%llu: skipped (%s)\n", path.c_str(), (unsigned long long)line_no,
                       std::string(describe(parsed.error)).c_str());
        continue;
      }
      records.push_back(pack(*parsed.position));
    }
    if (in.bad())
      throw std::runtime_error("read error in " + path);
  }

  if (opt.dedup) {
    // Sort an index by position so equal positions meet, keep the first
    // occurrence of each, and keep the file order of the survivors.
    std::vector<std::uint32_t> order(records.size());
    std::iota(order.begin(), order.end(), 0u);
    auto key_less = [&](std::uint32_t a, std::uint32_t b) {
      auto ka = position_key(records[a]), kb = position_key(records[b]);
      return ka != kb ? ka < kb : a < b;
    };
    std::sort(order.begin(), order.end(), key_less);
    std::vector<bool> keep(records.size(), true);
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
  if (opt.shuffle)
    shuffle_records(records, opt.seed);

  std::FILE* f = std::fopen(opt.output.c_str(), "wb");
  if (!f)
    throw std::runtime_error("cannot create " + opt.output);
  std::size_t written = records.empty() ? 0 : std::fwrite(records.data(), RECORD_BYTES, records.size(), f);
  bool ok = written == records.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok)
    throw std::runtime_error("write error on " + opt.output);
  report.written = written;
  return report;
}

}  // namespace tarvo::train
