/*
 * Turns raw fuzzer bytes into work for the engine and compares results reached by two routes, such
 * as a fast count against a plain one, or bytes written against bytes read back. Helpers pass a
 * fault upwards as a non-empty string, and the first one ends the entry; the four public entries
 * run inside guarded, which turns a stray exception into such a string too. The UCI entry filters
 * its lines through tame, then replays them with feed on three long-lived states. Those states and
 * the scratch directory outlive a call, so set_back must run before a state is fed, and an old
 * convert output must be removed before the next conversion.
 */
#include "entries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "../board_checks.hpp"
#include "board.hpp"
#include "data.hpp"
#include "datagen/genfens.hpp"
#include "datagen/viri.hpp"
#include "eval.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "text.hpp"
#include "uci/uci.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

namespace {

// The views point into the input, which must outlive them. Empty lines inside the input are kept,
// but a final line feed adds none: "a\n\nb\n" gives "a", "" and "b". Whatever follows the first
// `most` lines is dropped.
std::vector<std::string_view> split_lines(std::string_view input, std::size_t most) {
  std::vector<std::string_view> lines;
  while (!input.empty() && lines.size() < most) {
    const std::size_t end = input.find('\n');
    lines.push_back(input.substr(0, end));
    // Without a line feed, end is npos and end + 1 would wrap to 0. Nothing would then be removed,
    // and a caller passing SIZE_MAX would loop on the same text.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return lines;
}

// ------------------------------------------------------------------ UCI

// A small table keeps each of the three states cheap to make.
constexpr std::uint64_t FUZZ_HASH_MB = 1;
// What a line may ask for before the harness leaves it out.
constexpr std::uint64_t MOST_HASH_MB = 16;
constexpr std::uint64_t MOST_THREADS = 2;
constexpr std::uint64_t MOST_PERFT_DEPTH = 2;
constexpr std::uint64_t MOST_GENFENS = 1;
// Later limits replace earlier ones, so this ends every search soon.
constexpr std::string_view GO_CAP = " depth 2 nodes 1000";

// The line as the harness feeds it, or none when it is left out.
std::optional<std::string> tame(std::string_view raw) {
  // Bytes that are not valid UTF-8 skip the classification below and reach the loop unchanged, so
  // its handling of them is exercised too.
  if (!is_valid_utf8(raw))
    return std::string(raw);
  const std::string_view line = trim_end(raw);
  const auto t = split_tokens(line);
  switch (recognise_command(line)) {
    case CommandType::Go:
      // The cap must come last to win: "go depth 30" is fed as "go depth 30 depth 2 nodes 1000".
      return std::string(line) + std::string(GO_CAP);
    case CommandType::Perft:
      // Depths from 3 up to MAX_PERFT_DEPTH are left out. A number beyond that maximum, or one
      // that does not parse, is still fed to the loop.
      if (t.size() == 3)
        if (const auto depth = parse_unsigned(t[2]); depth && *depth > MOST_PERFT_DEPTH && *depth <= MAX_PERFT_DEPTH)
          return std::nullopt;
      break;
    case CommandType::SetOption: {
      // Index of the first "value" token, or t.size() when there is none; the shape test below
      // then fails, because t.size() + 2 cannot equal t.size().
      const std::size_t value_at = std::size_t(std::find(t.begin(), t.end(), "value") - t.begin());
      // Tested before the shape of the line, so an EvalFile line is left out even when its value
      // is absent or has several words.
      if (t.size() >= 3 && t[2] == "EvalFile")
        return std::nullopt;
      // Exactly one token must follow "value". "setoption name Move Overhead value 10" has six
      // tokens with "value" at index 4, and 4 + 2 = 6, so the name is tokens 2 and 3 joined by a
      // space.
      if (t.size() < 3 || value_at + 2 != t.size())
        break;
      std::string name;
      for (std::size_t i = 2; i < value_at; ++i) {
        if (i > 2)
          name += ' ';
        name += t[i];
      }
      const auto value = parse_unsigned(t[value_at + 1]);
      // Hash 16 is fed and Hash 17 is left out. A value that does not parse costs nothing here and
      // goes on to the loop.
      if (value && ((name == "Hash" && *value > MOST_HASH_MB) || (name == "Threads" && *value > MOST_THREADS)))
        return std::nullopt;
      break;
    }
    // Seconds of searching, and a network read from a file the input names.
    case CommandType::Bench:
      return std::nullopt;
    case CommandType::GenFens:
      try {
        const GenfensRequest request = parse_genfens(line);
        if (request.count > MOST_GENFENS || !request.book.empty())
          return std::nullopt;
      } catch (const ParseError&) {
        // refused by the engine as well
      }
      break;
    default:
      break;
  }
  // The raw line, not the trimmed one, so trailing white space reaches the loop as well.
  return std::string(raw);
}

// Feeds the lines as the command-line runner does: each search that ends
// by itself has ended before the next line, and one that waits for "stop"
// gets it, as a GUI would send it sooner or later. While a search runs
// from before, lines are handled as they come, beside it,
// until a line ends it.
std::string feed(UciState& state, const std::vector<std::string>& lines, const char* which) {
  const std::string where = std::string(" (") + which + ")";
  try {
    // Tells whether a search started by the caller is still running. Once it turns false it stays
    // false, and the remaining lines go through run_line.
    bool beside = state.engine.searching();
    for (const std::string& line : lines) {
      if (!(beside ? handle_line(state, line) : run_line(state, line)))
        return {};  // "quit": the loop ends here
      beside = beside && state.engine.searching();
      // With no earlier search left, one still running after run_line is one that waits for
      // "stop". Without this the next line would meet a running search.
      if (!beside && state.engine.searching())
        handle_line(state, "stop");
    }
    // The input is closed before the position is examined, and "isready" then proves that the loop
    // still handles commands. A "quit" returned earlier and skips these checks.
    end_of_input(state);
    if (!handle_line(state, "isready"))
      return "isready ended the loop" + where;
  } catch (const std::exception& e) {
    return std::string("the loop threw: ") + e.what() + where;
  }
  if (std::string diff = fresh_difference(state.engine.position); !diff.empty())
    return "the loop's position: " + diff + where;
  // plain_perft makes and unmakes moves on the board it is given, so the counting works on a copy
  // and the engine's position stays untouched.
  Board copy = state.engine.position;
  if (perft(2, copy, std::nullopt) != plain_perft(copy, 2))
    return "perft 2 of the loop's position " + state.engine.position.fen() + where;
  return {};
}

// ------------------------------------------------------------------ FEN

bool plainly_legal(Board& b, Move m) {
  // Read before the move is made, since the question afterwards is about the king of the side that
  // moved. The undo restores the board, so callers can go on using it.
  const Colour mover = b.side_to_move;
  const Commit c = play_unchecked(b, m);
  const bool legal = !is_attacked(b.king_square(mover), opponent(mover), b);
  undo_move(b, m, c);
  return legal;
}

// Read as standard chess, or with Chess960's castling fields.
std::string check_position(std::string_view text, bool chess960) {
  Board b;
  try {
    b = Board::from(text, chess960);
  } catch (const ParseError&) {
    // A refused text is a valid outcome. Other exceptions are not caught here and reach guarded,
    // which reports them.
    return {};
  }
  const std::string fen = b.fen();
  if (std::string diff = fresh_difference(b); !diff.empty())
    return "set-up of " + std::string(text) + ": " + diff;

  // All three lists are generated from the same unchanged board. The full pseudo-legal list serves
  // as the reference from which the other two are rebuilt and compared.
  const MoveList pseudo = gen_moves<false>(b), captures = gen_moves<true>(b), legal = gen_legal(b);
  std::vector<Move> expected_captures, expected_legal;
  for (Move m : pseudo.moves) {
    if (m.is_null())
      break;
    if (m.is_capture(b) || m.is_en_passant())
      expected_captures.push_back(m);
    const bool plain = plainly_legal(b, m);
    if (is_legal(b, m) != plain)
      return "is_legal(" + m.uci() + ") against the plain rule in " + fen;
    if (plain)
      expected_legal.push_back(m);
  }
  // The comparison covers order as well as content: the captures generator must yield its moves in
  // the order they have in the full list.
  if (!std::equal(expected_captures.begin(), expected_captures.end(), captures.moves.begin(),
                  captures.moves.begin() + std::ptrdiff_t(captures.size())) ||
      expected_captures.size() != captures.size())
    return "the captures list is not the captures of the full list in " + fen;
  if (!std::equal(expected_legal.begin(), expected_legal.end(), legal.moves.begin(),
                  legal.moves.begin() + std::ptrdiff_t(legal.size())) ||
      expected_legal.size() != legal.size())
    return "the legal list is not the legal moves of the full list in " + fen;
  if (perft(1, b, std::nullopt) != legal.size())
    return "perft 1 in " + fen;
  // Kept for the colour-flipped board further down, which must have the same number of leaves.
  const std::uint64_t two = perft(2, b, std::nullopt);
  if (two != plain_perft(b, 2))
    return "perft 2 against the plain rule in " + fen;

  // Depth 1 compares the incremental state after each legal move with a fresh set-up, and
  // walk_moves itself checks each unmake. When the visitor reports a fault the move stays made on
  // b, so b must not be used after that return.
  if (std::string fault =
          walk_moves(b, 1, [](const Board&, Move, const Board& after) { return fresh_difference(after); });
      !fault.empty())
    return fault;
  // Set up again from the original text, as b was. This also compares fields that fresh_difference
  // leaves out, such as the ply, the fifty-move count and the whole history.
  if (std::string diff = board_difference(b, Board::from(text, chess960)); !diff.empty())
    return "after make and unmake of every move, against a fresh set-up of " + fen + ": " + diff;
  // The flip below writes standard chess's castling letters only.
  if (chess960)
    return {};

  Board flipped;
  try {
    flipped = Board::from(colour_flipped(fen));
  } catch (const ParseError& e) {
    return "the colour-flipped " + colour_flipped(fen) + " is refused: " + e.what();
  }
  if (perft(2, flipped, std::nullopt) != two)
    return "perft 2 of the colour-flipped position in " + fen;
  // The flip swaps the colours and the side to move together, so a score seen from the side to
  // move is unchanged, while one seen from White would change its sign.
  if (evaluate(flipped) != evaluate(b))
    return "evaluation of the colour-flipped position in " + fen;
  return {};
}

// ------------------------------------------------------------------ records

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string check_record_line(std::string_view line) {
  const train::ParsedLine parsed = train::parse_line(line);
  // A line the parser rejects is no fault here; check_convert counts such lines and compares the
  // number with convert's report.
  if (!parsed.position)
    return {};
  const train::Position& pos = *parsed.position;
  const train::PackedRecord rec = train::pack(pos);
  const std::optional<train::Position> back = train::unpack(rec.data());
  if (!back || !(*back == pos))
    return "pack and unpack of " + std::string(line);
  const Board board = Board::from(parsed.fen);
  if (board.occupancies[2] != pos.occupancy || board.side_to_move != pos.side_to_move)
    return "the record's position is not its FEN's: " + std::string(line);
  train::Example ex = train::make_example(pos);
  // The bound on count must hold before the loops below index the rows with it.
  if (ex.count != pos.piece_count() || ex.count > train::MAX_PIECES)
    return "feature count of " + std::string(line);
  const train::Example original = ex;
  for (std::uint32_t i = 0; i < ex.count; ++i)
    if (ex.us[i] >= 768 || ex.them[i] >= 768)
      return "feature row out of range in " + std::string(line);
  // Mirroring is its own inverse, so two passes must restore both sets of rows. Only the first
  // count entries are compared.
  train::mirror_files(ex);
  train::mirror_files(ex);
  if (!std::equal(ex.us.begin(), ex.us.begin() + ex.count, original.us.begin()) ||
      !std::equal(ex.them.begin(), ex.them.begin() + ex.count, original.them.begin()))
    return "mirroring twice changed the rows of " + std::string(line);
  return {};
}

// A scratch directory of this process for the convert files, removed at
// exit; in memory where there is a memory file system, since a fuzzer
// rewrites the files thousands of times a minute.
std::filesystem::path scratch_parent() {
  // The overload with an error code does not throw when the path is absent, and access confirms
  // that this process may write there.
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// The process id in the name keeps fuzzers running side by side out of each other's files. The
// destructor uses an error code because an exception leaving it would end the program.
struct ScratchDir {
  std::filesystem::path path = scratch_parent() / ("tarvo-fuzz-" + std::to_string(::getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string check_convert(std::string_view input) {
  // Created on the first call and reused by later ones; the destructor runs at normal program
  // exit.
  static const ScratchDir scratch;
  const std::string in = (scratch.path / "in.txt").string(), out = (scratch.path / "out.bin").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before convert_files opens it.
  std::ofstream(in, std::ios::binary).write(input.data(), std::streamsize(input.size()));

  std::uint64_t lines = 0, malformed = 0;
  for (std::string_view line : split_lines(input, SIZE_MAX)) {
    if (blank(line))
      continue;
    ++lines;
    // Adds 1 when the line yields no position. A good line, a blank one and a bad one give lines =
    // 2 and malformed = 1.
    malformed += !train::parse_line(line).position;
  }
  // Compressed data is decompressed, not read as lines.
  for (std::string_view magic : {std::string_view("\xFD"
                                                  "7zXZ\0",
                                                  6),
                                 std::string_view("\x1F\x8B"), std::string_view("BZh")})
    if (input.substr(0, magic.size()) == magic)
      return {};
  train::ConvertOptions options;
  options.inputs = {in};
  options.output = out;
  options.dedup = true;
  options.shuffle = true;
  options.seed = 7;
  // An output left by the previous input would otherwise make the existence test below fail for an
  // input without records.
  std::filesystem::remove(out);
  // Also true for empty or wholly blank input, where both counts are 0.
  if (lines == malformed) {
    // No record: an error, and no output that looks complete.
    try {
      train::convert_files(options);
      return "convert wrote a file without a record";
    } catch (const std::runtime_error& e) {
      // This matches the wording of convert's error, so changing that message means changing this
      // text too.
      if (std::string_view(e.what()).find("gave no record") == std::string_view::npos)
        return std::string("convert's error for a file without a record: ") + e.what();
    }
    return std::filesystem::exists(out) ? "convert left an output for a file without a record" : "";
  }
  const train::ConvertReport report = train::convert_files(options);
  if (report.lines != lines || report.malformed != malformed)
    return "convert counted " + std::to_string(report.lines) + " lines, " + std::to_string(report.malformed) +
           " malformed; the parser " + std::to_string(lines) + ", " + std::to_string(malformed);
  // Every parsed line must be either written or counted as a duplicate: 5 lines with 1 malformed
  // and 1 duplicate leave 3 written, and 3 + 1 = 5 - 1.
  if (report.written + report.duplicates != lines - malformed)
    return "convert wrote " + std::to_string(report.written) + " and dropped " + std::to_string(report.duplicates) +
           " of " + std::to_string(lines - malformed) + " records";
  std::ifstream file(out, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string data = bytes.str();
  // An exact multiple of the record size is also what keeps the loop below from reading past the
  // end of data.
  if (data.size() != report.written * train::RECORD_BYTES)
    return "convert's file has " + std::to_string(data.size()) + " bytes for " + std::to_string(report.written) +
           " records";
  for (std::size_t at = 0; at < data.size(); at += train::RECORD_BYTES)
    if (!train::unpack(reinterpret_cast<const std::uint8_t*>(data.data() + at)))
      return "convert wrote a record that does not unpack";
  return {};
}

template <class Check>
std::string guarded(Check&& check) {
  try {
    return check();
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
}

}  // namespace

// The loop's state as a new engine has it. The states are made once and
// set back before each input: making them afresh (megabytes of tables)
// would cost many times what the input itself does.
void set_back(UciState& state) {
  // Needed here although feed calls it too, because feed returns early on "quit" or an exception
  // and may leave a search running.
  end_of_input(state);
  // The slot count of a table of the fuzzing size, worked out once. Comparing it with the current
  // table resizes only after an input has changed Hash.
  static const std::size_t fuzz_slots = TranspositionTable::in_megabytes(FUZZ_HASH_MB).size;
  if (state.engine.tt.size != fuzz_slots)
    run_line(state, "setoption name Hash value " + std::to_string(FUZZ_HASH_MB));
  // An option that an input can change and that is missing here would carry over to the next
  // input, and a fault might then not recur when its input is replayed alone.
  for (const std::string& line :
       {"setoption name Threads value " + std::to_string(START_THREADS),
        std::string("setoption name Move Overhead value 10"), std::string("setoption name Ponder value false"),
        std::string("setoption name MultiPV value 1"), std::string("setoption name UCI_Chess960 value false"),
        std::string("setoption name UCI_ShowWDL value false"), std::string("ucinewgame")})
    run_line(state, line);
}

std::string fuzz_uci(std::string_view input) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(input, FUZZ_UCI_MAX_LINES))
    if (std::optional<std::string> fed = tame(line))
      lines.push_back(std::move(*fed));
  // All three states get the same filtered lines, so a fault that shows in just one of them points
  // to what came before the input.
  static UciState fresh(FUZZ_HASH_MB), played(FUZZ_HASH_MB), searching(FUZZ_HASH_MB);
  const std::vector<std::string> game = {
      "uci",
      "setoption name Threads value 1",
      "setoption name Move Overhead value 0",
      "position startpos moves e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6",
      "go depth 3",
  };
  return guarded([&]() -> std::string {
    set_back(fresh);
    if (std::string fault = feed(fresh, lines, "fresh state"); !fault.empty())
      return fault;
    set_back(played);
    for (const std::string& line : game)
      run_line(played, line);
    if (std::string fault = feed(played, lines, "after a game's first moves"); !fault.empty())
      return fault;
    set_back(searching);
    for (const std::string& line : game)
      run_line(searching, line);
    // Sent through handle_line so that feed can start while the search is running and take its
    // path for lines handled beside a search.
    handle_line(searching, "go infinite" + std::string(GO_CAP));
    return feed(searching, lines, "during an infinite search");
  });
}

std::string fuzz_fen(std::string_view input) {
  const std::string_view text = input.substr(0, input.find('\n'));
  return guarded([&] {
    std::string fault = check_position(text, false);
    return fault.empty() ? check_position(text, true) : fault;
  });
}

namespace {

// What a reader made of a viri input: each game's start, result and plies.
struct ReadGames {
  std::vector<GameRecord> games;
  std::string error;  // empty: read whole
};
// Collects the games through the visitor's callbacks. Plies are appended to the last game, so
// game_start must come before the first ply.
ReadGames read_games(const std::string& bytes) {
  ReadGames out;
  std::stringbuf in(bytes);
  ViriVisitor visit;
  visit.game_start = [&](const Board& start, float result) { out.games.push_back({start, result, {}}); };
  visit.ply = [&](const Board&, Move m, std::int16_t score) { out.games.back().plies.push_back({m, score, false}); };
  try {
    read_viri(in, visit);
  } catch (const ViriError& e) {
    out.error = e.what();
    // If the error strikes in the fourth game, e.games is 3 and the partly read fourth entry is
    // cut off.
    out.games.resize(std::size_t(e.games));  // the game the error stopped is not whole
  }
  return out;
}

std::string encode(const std::vector<GameRecord>& games) {
  std::string bytes;
  for (const GameRecord& g : games)
    append_viri_game(g, bytes);
  return bytes;
}

}  // namespace

std::string fuzz_viri(std::string_view input) {
  return guarded([&]() -> std::string {
    // Whatever the reader took as whole games must write and read back to
    // the same games, and the framing must agree on where they end.
    const ReadGames first = read_games(std::string(input));
    // Reading consumes a buffer, so the framing gets its own copy of the input and starts at byte
    // 0.
    std::stringbuf framing{std::string(input)};
    const std::uint64_t whole = whole_games_length(framing);
    if (first.error.empty() && whole != input.size())
      return "read whole, yet the framing ends at byte " + std::to_string(whole);
    // The input is not compared with these bytes directly. The check is that the encoding is
    // stable: reading it and encoding again must give the same bytes.
    const std::string again = encode(first.games);
    const ReadGames second = read_games(again);
    if (!second.error.empty())
      return "its own bytes refused: " + second.error;
    if (second.games.size() != first.games.size())
      return "a different number of games after a round trip";
    if (encode(second.games) != again)
      return "the bytes change on a second round trip";
    for (std::size_t g = 0; g < first.games.size(); ++g)
      if (second.games[g].start.fen() != first.games[g].start.fen() ||
          second.games[g].plies.size() != first.games[g].plies.size())
        return "game " + std::to_string(g) + " changes in a round trip";
    return {};
  });
}

std::string fuzz_records(std::string_view input) {
  return guarded([&]() -> std::string {
    // Lines are checked one by one first, so a record fault is reported with its own line before
    // the whole input goes through convert.
    for (std::string_view line : split_lines(input, SIZE_MAX))
      if (std::string fault = check_record_line(line); !fault.empty())
        return fault;
    return check_convert(input);
  });
}

}  // namespace tarvo
