#include "uci.hpp"

#include "tune.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>
#include <optional>

#include "bench.hpp"
#include "eval.hpp"
#include "genfens.hpp"
#include "info.hpp"
#include "movegen.hpp"
#include "output.hpp"
#include "perft.hpp"
#include "search.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace {

// ---------------------------------------------------------------- text

std::string join(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from)
      out += ' ';
    out += tokens[i];
  }
  return out;
}

// Part of `s` from `pos`, empty when `s` is shorter.
std::string_view sub(std::string_view s, std::size_t pos, std::size_t len) {
  return pos <= s.size() ? s.substr(pos, len) : std::string_view{};
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---------------------------------------------------------------- go

// Words of a "go" line that take a value.
struct ValueWord {
  std::string_view word;
  bool time;                 // milliseconds, where a negative value reads as 0
  std::string_view refusal;  // when the value cannot be read
};
constexpr ValueWord VALUE_WORDS[] = {
    {"wtime", true, "failed to convert wtime to int"},
    {"btime", true, "failed to convert btime to int"},
    {"winc", true, "failed to convert winc to int"},
    {"binc", true, "failed to covnert binc to int"},
    {"movestogo", false, "failed to convert movestogo to int"},
    {"movetime", true, "failed to convert movetime to int"},
    {"depth", false, "failed to convert depth to int"},
    {"nodes", false, "failed to convert nodes to int"},
    {"mate", false, "go: mate ignored; it takes a number of moves from 1 on"},
};
// Words that stand alone, and "searchmoves", which takes the moves after it.
constexpr std::string_view FLAG_WORDS[] = {"infinite", "ponder", "searchmoves"};

const ValueWord* value_word(std::string_view t) {
  for (const ValueWord& w : VALUE_WORDS)
    if (w.word == t)
      return &w;
  return nullptr;
}

bool is_go_word(std::string_view t) {
  return value_word(t) || std::find(std::begin(FLAG_WORDS), std::end(FLAG_WORDS), t) != std::end(FLAG_WORDS);
}

// Times may come negative from a GUI whose clock ran over: they read as 0.
std::optional<std::uint64_t> parse_time(std::string_view t) {
  if (t.size() > 1 && t[0] == '-' &&
      std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  if (const auto v = parse_unsigned(t))
    return std::min(*v, MAX_TIME_MS);
  return std::nullopt;
}

// Sets up the position of "go startpos [moves ...] ...", "go moves ... ..."
// and "go fen <fen> [moves ...] ..."; returns the index of the first go word.
std::size_t set_up_go_position(const std::vector<std::string_view>& t, Board& position, bool chess960) {
  const std::size_t n = t.size();
  const bool fen = t[1] == "fen";
  // Built aside, so that a refused line leaves the position as it was.
  Board next = Board::from(START_FEN, chess960);
  const std::size_t start = t[1] == "startpos" && n > 2 && t[2] == "moves" ? 3 : 2;
  // No FEN field and no move is a go word, so the first one ends the position.
  std::size_t limits = start;
  while (limits < n && !is_go_word(t[limits]))
    ++limits;

  std::size_t first_move = start;
  if (fen) {
    const auto fen_end = t.begin() + std::ptrdiff_t(limits);
    const std::size_t moves = std::size_t(std::find(t.begin() + 2, fen_end, "moves") - t.begin());
    next = Board::from(join(t, 2, moves), chess960);
    first_move = moves + 1;
  }
  for (std::size_t i = first_move; i < limits; ++i)
    apply_move_text(next, t[i], "invalid move ");
  position = next;
  return limits;
}

// The legal moves of "searchmoves"; the rest are reported and skipped. With
// none legal every move is searched, which the GUI is told.
RootMoves read_searchmoves(std::span<const std::string_view> words, Board& position) {
  RootMoves root;
  const MoveList legal = gen_legal(position);
  std::size_t count = 0;
  for (const std::string_view text : words) {
    Move m = NULL_MOVE;
    try {
      if (is_ascii(text))
        m = parse_move(text, position);
    } catch (const ParseError&) {
    }
    if (!legal.contains(m) || root.only.contains(m))
      write_out("info string searchmoves: ignoring " + std::string(text) + " (not a legal move here)");
    else
      count = root.only.push(count, m);
  }
  if (count == 0)
    write_out("info string searchmoves: no legal move given; searching every move");
  return root;
}

}  // namespace

// ---------------------------------------------------------------- commands

CommandType recognise_command(std::string_view line) {
  const auto t = split_tokens(line);
  if (t.empty())
    return CommandType::Unknown;
  const std::string_view first = t[0];
  if (first == "d")
    return CommandType::D;
  if (first == "go")
    return t.size() > 1 && t[1] == "perft" ? CommandType::Perft : CommandType::Go;
  if (first == "uci")
    return CommandType::Uci;
  if (first == "stop")
    return CommandType::Stop;
  if (first == "ponderhit")
    return CommandType::PonderHit;
  if (first == "quit")
    return CommandType::Quit;
  if (first == "eval")
    return CommandType::Eval;
  if (first == "isready")
    return CommandType::IsReady;
  if (first == "position")
    return CommandType::Position;
  if (first == "setoption")
    return CommandType::SetOption;
  if (first == "ucinewgame")
    return CommandType::UciNewGame;
  if (first == "genfens")
    return CommandType::GenFens;
  if (first == "bench")
    return CommandType::Bench;
  if (first == "spsa")
    return CommandType::Spsa;
  return CommandType::Unknown;
}

void answer_uci(std::string_view line) {
  if (line != "uci")
    return;
  write_out("id name Tarvo 1.0");
  for (const OptionSpec& o : option_table())
    write_out(option_line(o));
  // A tuning build's search constants, for SPSA.
  for (const TunableSpec& t : tunable_table())
    write_out("option name " + std::string(t.name) + " type spin default " + std::to_string(t.default_value) +
              " min " + std::to_string(t.min) + " max " + std::to_string(t.max));
  write_out("id author the Tarvo developers");
  write_out("uciok");
}

void answer_isready(std::string_view line) {
  if (line == "isready")
    write_out("readyok");
}

void reset(Board& position, bool chess960) { position = Board::from(START_FEN, chess960); }

Move parse_move(std::string_view text, const Board& position) {
  const Square from = square(sub(text, 0, 2));
  const Square to = square(sub(text, 2, 2));
  if (text.size() == 5) {
    PieceType promoted;
    switch (text[4]) {
      case 'n': case 'N': promoted = Knight; break;
      case 'b': case 'B': promoted = Bishop; break;
      case 'r': case 'R': promoted = Rook; break;
      case 'q': case 'Q': promoted = Queen; break;
      default: throw ParseError(std::string("invalid promoted piece ") + text[4]);
    }
    return encode_move(from, to, promoted, FLAG_PROMOTION);
  }
  const Piece piece = position.get_piece_at(from);
  if (position.chess960) {
    // The king takes its own rook; the move goes to the king's destination.
    const std::uint64_t first_rank = piece_colour(piece) == White ? 0 : 7;
    if (piece != NO_PIECE && piece_type(piece) == King &&
        position.get_piece_at(to) == make_piece(piece_colour(piece), Rook) && rank(from) == first_rank &&
        rank(to) == first_rank)
      return encode_move(from, Square(rank(from) * 8 + (to > from ? 6 : 2)), std::nullopt, FLAG_CASTLING);
  } else {
    const bool castling = (from == E1 && piece == WK && (to == C1 || to == G1)) ||
                          (from == E8 && piece == BK && (to == C8 || to == G8));
    if (castling)
      return encode_move(from, to, std::nullopt, FLAG_CASTLING);
  }
  if (position.en_passant == to && (piece == WP || piece == BP))
    return encode_move(from, to, std::nullopt, FLAG_EN_PASSANT);
  return encode_move(from, to, std::nullopt, FLAG_NORMAL);
}

void apply_move_text(Board& position, std::string_view text, std::string_view refusal) {
  // A multi-byte character could hide inside the four squares' bytes.
  if (!is_ascii(text))
    throw ParseError(std::string(refusal) + std::string(text));
  const Move m = parse_move(text, position);
  // Making a move the generator cannot produce (a promotion by a knight, a
  // move from an empty square) would corrupt the position, so only the
  // generated legal moves are accepted.
  if (!gen_legal(position).contains(m)) {
    // A castling the game has no right for has no rook to write: echo it.
    const bool echo = position.chess960 && m.is_castling();
    throw ParseError(std::string(refusal) + (echo ? std::string(text.substr(0, 4)) : move_text(m, position)));
  }
  play_unchecked(position, m);
  position.trim_history();
}

void parse_position(std::string_view line, Board& position, bool chess960) {
  // Built aside, so that a refused line leaves the position as it was.
  Board next = Board::from(START_FEN, chess960);
  const auto t = split_tokens(line);
  if (t.size() < 2)
    throw ParseError("invalid position command");
  if (t[1] == "startpos") {
    // t[2] is normally "moves"; it is not examined.
    for (std::size_t i = 3; i < t.size(); ++i)
      apply_move_text(next, t[i], "Illegal move: ");
  } else if (t[1] == "fen") {
    const std::size_t moves = std::size_t(std::find(t.begin() + 2, t.end(), "moves") - t.begin());
    next = Board::from(join(t, 2, moves), chess960);
    for (std::size_t i = moves + 1; i < t.size(); ++i)
      apply_move_text(next, t[i], "Illegal move: ");
  } else if (t[1] == "moves") {
    for (std::size_t i = 2; i < t.size(); ++i)
      apply_move_text(next, t[i], "invalid move ");
  }
  position = next;
}

// ---------------------------------------------------------------- options

namespace {

void set_threads(UciOptions& o, TranspositionTable&, std::uint64_t v) { o.threads = v; }
void set_move_overhead(UciOptions& o, TranspositionTable&, std::uint64_t v) { o.move_overhead = v; }
// A GUI sends "go ponder" only to an engine that shows this option; the
// engine itself needs nothing from its value.
void accept_ponder(UciOptions&, TranspositionTable&, std::uint64_t) {}
void set_multipv(UciOptions& o, TranspositionTable&, std::uint64_t v) { o.multipv = v; }
void set_chess960(UciOptions& o, TranspositionTable&, std::uint64_t v) { o.chess960 = v != 0; }
void set_show_wdl(UciOptions& o, TranspositionTable&, std::uint64_t v) { o.show_wdl = v != 0; }
void clear_hash(UciOptions&, TranspositionTable& tt, std::uint64_t) { tt.clear(); }

void set_hash(UciOptions&, TranspositionTable& tt, std::uint64_t v) {
  try {
    tt.resize(v);
  } catch (const std::bad_alloc&) {
    write_out("info string could not allocate the requested hash table; keeping the old one");
  }
}

// The value that names the network built into the program.
constexpr std::string_view BUILTIN_NETWORK = "<internal>";

// Loaded here, read from the next search on (setoption waits for a running
// search to end); table entries keep the old network's evaluations, so the
// table is emptied.
void set_eval_file(UciOptions&, TranspositionTable& tt, std::string_view value) {
  if (value.empty() || value == BUILTIN_NETWORK) {
    nnue::use_builtin_network();
    tt.clear();
    write_out("info string EvalFile: using the built-in network");
    return;
  }
  const std::string path(value);
  if (const std::string why = nnue::load_network(path); !why.empty()) {
    write_out("info string EvalFile refused: " + why + "; the network in use stays");
    return;
  }
  tt.clear();
  write_out("info string EvalFile: using " + path);
}

void set_probe_depth(UciOptions& o, TranspositionTable&, std::uint64_t v) {
  o.syzygy_probe_depth = v;
  set_probe_limits(o.syzygy_probe_depth, o.syzygy_probe_limit);
}

void set_probe_limit(UciOptions& o, TranspositionTable&, std::uint64_t v) {
  o.syzygy_probe_limit = v;
  set_probe_limits(o.syzygy_probe_depth, o.syzygy_probe_limit);
}

// The value that names no tables.
constexpr std::string_view NO_TABLES = "<empty>";

// Table entries scored without the tables (or with others) would mislead
// the next search, so the table is emptied.
void set_syzygy_path(UciOptions&, TranspositionTable& tt, std::string_view value) {
  const TablebaseLoad load = load_tablebases(value);
  for (const std::string& m : load.messages)
    write_out("info string " + m);
  if (load.largest > 0)
    write_out("info string found " + std::to_string(load.files) + " tablebase files, up to " +
              std::to_string(load.largest) + " pieces");
  tt.clear();
}

constexpr OptionSpec OPTIONS[] = {
    {"Threads", OptionType::Spin, START_THREADS, 1, MAX_THREADS, "thread count should be a +ve integer", set_threads},
    {"Hash", OptionType::Spin, START_HASH_MB, 1, MAX_HASH_MB, "hash size should be a +ve integer", set_hash},
    {"Move Overhead", OptionType::Spin, DEFAULT_MOVE_OVERHEAD_MS, 0, MAX_MOVE_OVERHEAD_MS,
     "move overhead should be a +ve integer", set_move_overhead},
    {"Ponder", OptionType::Check, 0, 0, 1, "ponder should be true or false", accept_ponder},
    {"Clear Hash", OptionType::Button, 0, 0, 0, "", clear_hash},
    {"EvalFile", OptionType::String, 0, 0, 0, "", nullptr, BUILTIN_NETWORK, set_eval_file},
    {"SyzygyPath", OptionType::String, 0, 0, 0, "", nullptr, NO_TABLES, set_syzygy_path},
    {"SyzygyProbeDepth", OptionType::Spin, DEFAULT_SYZYGY_PROBE_DEPTH, 1, MAX_SYZYGY_PROBE_DEPTH,
     "probe depth should be a +ve integer", set_probe_depth},
    {"SyzygyProbeLimit", OptionType::Spin, DEFAULT_SYZYGY_PROBE_LIMIT, 0, MAX_SYZYGY_PROBE_LIMIT,
     "probe limit should be a +ve integer", set_probe_limit},
    {"MultiPV", OptionType::Spin, 1, 1, MAX_MULTIPV, "multipv should be a +ve integer", set_multipv},
    {"UCI_Chess960", OptionType::Check, 0, 0, 1, "UCI_Chess960 should be true or false", set_chess960},
    {"UCI_ShowWDL", OptionType::Check, 0, 0, 1, "UCI_ShowWDL should be true or false", set_show_wdl},
};

std::optional<std::uint64_t> parse_check(std::string_view t) {
  auto is = [&](std::string_view word) {
    return t.size() == word.size() &&
           std::equal(t.begin(), t.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
  };
  if (is("true"))
    return 1;
  if (is("false"))
    return 0;
  return std::nullopt;
}

}  // namespace

std::span<const OptionSpec> option_table() { return OPTIONS; }

std::string option_line(const OptionSpec& o) {
  std::string line = "option name " + std::string(o.name) + " type ";
  switch (o.type) {
    case OptionType::Spin:
      line += "spin default " + std::to_string(o.default_value) + " min " + std::to_string(o.min) + " max " +
              std::to_string(o.max);
      break;
    case OptionType::Check:
      line += o.default_value ? "check default true" : "check default false";
      break;
    case OptionType::Button:
      line += "button";
      break;
    case OptionType::String:
      line += "string default " + std::string(o.text_default);
      break;
  }
  return line;
}

namespace {

// A tuning build's spin option: one whole number, perhaps negative, clamped
// to the parameter's bounds. Nothing happens for a name that is no parameter.
void set_tunable_option(const std::string& name, const std::vector<std::string_view>& t, std::size_t value_at) {
  const auto row = std::find_if(tunable_table().begin(), tunable_table().end(),
                                [&](const TunableSpec& candidate) { return candidate.name == name; });
  if (row == tunable_table().end() || value_at + 2 != t.size())
    return;
  std::string_view text = t[value_at + 1];
  const bool negative = !text.empty() && text[0] == '-';
  if (negative)
    text.remove_prefix(1);
  const std::optional<std::uint64_t> v = parse_unsigned(text);
  if (!v)
    throw ParseError(name + " should be a whole number");
  const std::int64_t magnitude = std::int64_t(std::min<std::uint64_t>(*v, INT32_MAX));
  set_tunable(name, negative ? -magnitude : magnitude);
}

}  // namespace

void set_options(std::string_view line, UciOptions& options, TranspositionTable& tt) {
  const auto t = split_tokens(line);
  if (t.size() < 3 || t[0] != "setoption" || t[1] != "name")
    return;
  const std::size_t value_at = std::size_t(std::find(t.begin() + 2, t.end(), "value") - t.begin());
  const std::string name = join(t, 2, value_at);
  const auto option = std::find_if(std::begin(OPTIONS), std::end(OPTIONS),
                                   [&](const OptionSpec& o) { return o.name == name; });
  if (option == std::end(OPTIONS)) {
    set_tunable_option(name, t, value_at);
    return;
  }
  if (option->type == OptionType::Button) {
    option->apply(options, tt, 0);
    return;
  }
  if (option->type == OptionType::String) {
    if (value_at == t.size())
      return;
    // A file name may hold spaces: the value runs to the end of the line.
    const std::string_view value =
        value_at + 1 < t.size() ? line.substr(std::size_t(t[value_at + 1].data() - line.data())) : std::string_view{};
    option->apply_text(options, tt, value);
    return;
  }
  // A spin or check option takes exactly one value.
  if (value_at + 2 != t.size())
    return;
  const std::string_view text = t[value_at + 1];
  if (option->type == OptionType::Check) {
    const auto v = parse_check(text);
    if (!v)
      throw ParseError(std::string(option->refusal));
    option->apply(options, tt, *v);
    return;
  }
  const auto v = parse_unsigned(text);
  if (!v)
    throw ParseError(std::string(option->refusal));
  option->apply(options, tt, std::clamp(*v, option->min, option->max));
}

void run_perft(std::string_view line, Board& position) {
  const auto t = split_tokens(line);
  if (t.size() != 3)
    throw ParseError("invalid perft command: expected command of form go perft <depth>");
  const auto depth = parse_unsigned(t[2]);
  if (!depth || *depth > MAX_PERFT_DEPTH)
    throw ParseError("expected integer depth in perft command (go perft <depth>)");
  const unsigned d = unsigned(*depth);

  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t nodes = perft(d, position, d);
  const auto ms = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  const std::uint64_t nps = (ms == 0 ? nodes : nodes / ms) * 1000;

  write_out("");
  write_out("info depth " + std::to_string(d) + " nodes " + std::to_string(nodes) + " time " + std::to_string(ms) +
            " nps " + std::to_string(nps));
}

SearchLimits parse_go(std::string_view line, Board& position, const UciOptions& options, RootMoves* root) {
  const auto t = split_tokens(line);
  const std::size_t n = t.size();
  std::size_t i = 1;
  if (n > 1 && (t[1] == "startpos" || t[1] == "moves" || t[1] == "fen"))
    i = set_up_go_position(t, position, options.chess960);

  SearchLimits limits;
  limits.move_overhead = options.move_overhead;
  std::optional<std::uint64_t> time[2], inc[2];
  std::uint64_t mate = 0;
  if (root)
    *root = RootMoves{};
  while (i < n) {
    const std::string_view word = t[i++];
    if (word == "infinite") {
      limits.infinite = true;
    } else if (word == "ponder") {
      limits.ponder = true;
    } else if (word == "searchmoves") {
      const std::size_t first = i;
      while (i < n && !is_go_word(t[i]))
        ++i;
      if (root)
        *root = read_searchmoves({t.data() + first, i - first}, position);
    } else if (const ValueWord* w = value_word(word)) {
      // A value that is itself a go word is missing, not wrong: the word is
      // read in its own right.
      const std::string_view text = i < n && !is_go_word(t[i]) ? t[i++] : std::string_view{};
      const auto v = w->time ? parse_time(text) : parse_unsigned(text);
      if (!v) {
        write_err(w->refusal);
        continue;
      }
      if (word == "wtime")
        time[White] = *v;
      else if (word == "btime")
        time[Black] = *v;
      else if (word == "winc")
        inc[White] = *v;
      else if (word == "binc")
        inc[Black] = *v;
      else if (word == "movestogo")
        limits.moves_to_go = std::min(*v, MAX_TIME_MS);
      else if (word == "movetime")
        limits.movetime = std::max<std::uint64_t>(*v, 1);  // "movetime 0": as little as there is
      else if (word == "depth")
        limits.depth = std::clamp<std::uint64_t>(*v, 1, MAX_PLY);
      else if (word == "nodes")
        limits.nodes = std::max<std::uint64_t>(*v, 1);
      else if (*v == 0)
        write_err("go: mate 0 ignored; it takes a number of moves from 1 on");
      else
        mate = *v;
    } else {
      write_err("go: ignoring unknown word " + std::string(word));
    }
  }
  if (root) {
    root->mate = mate;
    root->lines = std::size_t(options.multipv);
  }
  // Only the clock of the side to move counts; without it there is no clock.
  const Colour us = position.side_to_move;
  if (time[us]) {
    limits.clock = true;
    limits.time_left = *time[us];
    limits.inc = inc[us].value_or(0);
  } else {
    limits.moves_to_go = 0;
  }
  return limits;
}

Move fallback_move(Board& position, const TranspositionTable& tt) {
  const MoveList legal = gen_legal(position);
  if (const auto entry = tt.lookup(position.hash_key))
    if (legal.contains(entry->best_move))
      return entry->best_move;
  return legal.moves[0];
}

std::string bestmove_line(const MoveData& result, Board& position, const TranspositionTable& tt) {
  // A search that failed has no move of its own; a GUI still needs one
  // whenever the position has any.
  const Move best = result.m.is_null() ? fallback_move(position, tt) : result.m;
  if (best.is_null())
    return "bestmove 0000";
  std::string line = "bestmove " + move_text(best, position);
  if (!result.ponder.is_null() && best == result.m) {
    // Never offer a reply the GUI would have to refuse.
    Board after = position;
    play_unchecked(after, best);
    if (gen_legal(after).contains(result.ponder))
      line += " ponder " + move_text(result.ponder, position);
  }
  return line;
}

// ---------------------------------------------------------------- the loop's commands

namespace {

// Whether the last position given was set up; if not, says so where a GUI
// reads it, since anything computed now would be for another board.
bool has_position(const UciState& state) {
  if (state.position_error.empty())
    return true;
  write_out("info string error: no position: the last one was refused (" + state.position_error + ")");
  return false;
}

// "position" lines, with the refusal remembered until a position is set.
void set_position(UciState& state, std::string_view line) {
  try {
    parse_position(line, state.position, state.options.chess960);
    state.position_error.clear();
  } catch (const ParseError& e) {
    state.position_error = e.what();
    throw;
  }
}

void start_go(UciState& state, std::string_view line) {
  SearchLimits limits;
  RootMoves root;
  const auto t = split_tokens(line);
  const bool sets_position = t.size() > 1 && (t[1] == "startpos" || t[1] == "moves" || t[1] == "fen");
  try {
    limits = parse_go(line, state.position, state.options, &root);
    if (sets_position)
      state.position_error.clear();
  } catch (const ParseError& e) {
    state.position_error = e.what();
    write_err(e.what());
  }
  if (!has_position(state)) {
    // Every "go" is answered; a move for another board than the GUI's
    // would be worse than none.
    write_out("bestmove 0000");
    return;
  }
  // The lines and the answer are written in the notation of the game
  // (Chess960 castling), on the search thread, each with the position copied.
  const bool show_wdl = state.options.show_wdl;
  SearchOutput output;
  output.report = [position = state.position, show_wdl](const SearchReport& r) {
    write_out(info_line(r, &position, show_wdl));
  };
  output.answer = [position = state.position, &tt = state.tt](const MoveData& result) mutable {
    return bestmove_line(result, position, tt);
  };
  begin_search(state, limits, root, output);
}

void genfens(std::string_view line) {
  const GenfensRequest request = parse_genfens(line);
  if (!request.ignored.empty())
    write_err("genfens: ignoring " + request.ignored);
  const std::string prefix(GENFENS_PREFIX);
  const std::uint64_t found = generate_fens(request, [&](const std::string& fen) { write_out(prefix + fen); });
  if (found < request.count)
    write_err("genfens: found only " + std::to_string(found) + " positions");
}

// Lines a running search does not stop from being handled: they read
// nothing the search changes and change nothing it reads.
bool allowed_during_search(CommandType type) {
  switch (type) {
    case CommandType::Uci:
    case CommandType::IsReady:
    case CommandType::Stop:
    case CommandType::PonderHit:
    case CommandType::Quit:
    case CommandType::D:
    case CommandType::Eval:
    case CommandType::Unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- the loop

bool handle_line(UciState& state, std::string_view raw) {
  if (!is_valid_utf8(raw)) {
    write_err("failed to parse line");
    return true;
  }
  const std::string_view line = trim_end(raw);
  if (line == "quit") {
    stop_search(state);
    return false;
  }
  const CommandType type = recognise_command(line);
  if (!allowed_during_search(type)) {
    if (search_running(state)) {
      write_err("ignored during a search: " + std::string(split_tokens(line)[0]) + " (send stop first)");
      return true;
    }
    // A search that has marked itself finished may still be writing its
    // bestmove: that goes out before this line's effects.
    join_search(state);
  }
  try {
    switch (type) {
      case CommandType::Uci:
        answer_uci(line);
        break;
      case CommandType::UciNewGame:
        reset(state.position, state.options.chess960);
        state.position_error.clear();
        state.tt.clear();
        state.team.clear_history();
        break;
      case CommandType::IsReady:
        answer_isready(line);
        break;
      case CommandType::Position:
        set_position(state, line);
        break;
      case CommandType::Perft:
        if (has_position(state))
          run_perft(line, state.position);
        break;
      case CommandType::Go:
        start_go(state, line);
        break;
      case CommandType::SetOption:
        set_options(line, state.options, state.tt);
        break;
      case CommandType::Stop:
        stop_search(state);
        break;
      case CommandType::PonderHit:
        ponderhit(state);
        break;
      case CommandType::GenFens:
        genfens(line);
        break;
      case CommandType::Bench:
        run_bench();
        break;
      case CommandType::Spsa:
        if (tunable_table().empty())
          write_out("info string no tunable parameters: build with TUNE=1");
        else
          for (const std::string& l : spsa_inputs())
            write_out(l);
        break;
      case CommandType::D:
        if (has_position(state))
          state.position.print_board();
        break;
      case CommandType::Eval:
        if (has_position(state))
          write_out("info string eval " + std::to_string(evaluate(state.position)));
        break;
      case CommandType::Quit:
      case CommandType::Unknown:
        break;
    }
  } catch (const ParseError& e) {
    write_err(e.what());
  }
  return true;
}

bool run_line(UciState& state, std::string_view line) {
  const bool go_on = handle_line(state, line);
  if (!waits_for_release(state))
    join_search(state);
  return go_on;
}

void end_of_input(UciState& state) {
  if (waits_for_release(state))
    stop_search(state);
  else
    join_search(state);
}

void uci_loop() {
  // stdin is read only through std::cin; untying it from C stdio makes long lines cheap.
  std::ios::sync_with_stdio(false);
  UciState state;
  std::string line;
  while (std::getline(std::cin, line))
    if (!handle_line(state, line))
      return;
  end_of_input(state);
}

int run_command_lines(std::span<const std::string_view> lines) {
  UciState state;
  for (const std::string_view line : lines)
    if (!run_line(state, line))
      return 0;
  end_of_input(state);
  return 0;
}
