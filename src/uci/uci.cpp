#include "uci/uci.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "bench.hpp"
#include "datagen/genfens.hpp"
#include "eval.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "search.hpp"
#include "strength.hpp"
#include "text.hpp"
#include "tune.hpp"
#include "uci/info.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace tarvo {

namespace {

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
  if (t.size() > 1 && t[0] == '-' && std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; }))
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
    next = Board::from(join_tokens(t, 2, moves), chess960);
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
    write_out("option name " + std::string(t.name) + " type spin default " + std::to_string(t.default_value) + " min " +
              std::to_string(t.min) + " max " + std::to_string(t.max));
  write_out("id author the Tarvo developers");
  write_out("uciok");
}

void answer_isready(std::string_view line) {
  if (line == "isready")
    write_out("readyok");
}

Move parse_move(std::string_view text, const Board& position) {
  const Square from = square(sub(text, 0, 2));
  const Square to = square(sub(text, 2, 2));
  if (text.size() == 5) {
    PieceType promoted;
    switch (text[4]) {
      case 'n':
      case 'N':
        promoted = Knight;
        break;
      case 'b':
      case 'B':
        promoted = Bishop;
        break;
      case 'r':
      case 'R':
        promoted = Rook;
        break;
      case 'q':
      case 'Q':
        promoted = Queen;
        break;
      default:
        throw ParseError(std::string("invalid promoted piece ") + text[4]);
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
    const bool castling =
        (from == E1 && piece == WK && (to == C1 || to == G1)) || (from == E8 && piece == BK && (to == C8 || to == G8));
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
    next = Board::from(join_tokens(t, 2, moves), chess960);
    for (std::size_t i = moves + 1; i < t.size(); ++i)
      apply_move_text(next, t[i], "Illegal move: ");
  } else if (t[1] == "moves") {
    for (std::size_t i = 2; i < t.size(); ++i)
      apply_move_text(next, t[i], "invalid move ");
  }
  position = next;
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

SearchLimits parse_go(std::string_view line, Board& position, const EngineSettings& options, RootMoves* root) {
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

std::string bestmove_line(const SearchResult& result, Board& position, const TranspositionTable& tt) {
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
    parse_position(line, state.engine.position, state.engine.settings.chess960);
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
    limits = parse_go(line, state.engine.position, state.engine.settings, &root);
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
  Engine& engine = state.engine;
  const bool show_wdl = engine.settings.show_wdl;
  SearchOutput output;
  output.report = [position = engine.position, show_wdl](const SearchReport& r) {
    write_out(info_line(r, &position, show_wdl));
  };
  output.answer = [position = engine.position, &tt = engine.tt](const SearchResult& result) mutable {
    return bestmove_line(result, position, tt);
  };
  const EngineSettings& s = engine.settings;
  if (const auto elo = playing_elo(s.limit_strength, s.elo, s.skill_level))
    limit_strength(strength_plan(*elo), state.strength_rng.next(), limits, root, output);
  engine.go(limits, root, output);
}

// A framework waits for the positions it asked for: a request that cannot
// give any fails the run (a non-zero exit status), so that it fails fast.
void genfens(UciState& state, std::string_view line) {
  try {
    const GenfensRequest request = parse_genfens(line);
    if (!request.ignored.empty())
      write_err("genfens: ignoring " + request.ignored);
    const std::string prefix(GENFENS_PREFIX);
    const std::uint64_t found = generate_fens(request, [&](const std::string& fen) { write_out(prefix + fen); });
    if (found == 0 && request.count > 0)
      throw ParseError("genfens: no usable position " +
                       (request.book.empty() ? std::string("from the start position") : "in book " + request.book));
    if (found < request.count)
      write_err("genfens: found only " + std::to_string(found) + " positions");
  } catch (const ParseError& e) {
    write_err(e.what());
    state.exit_status = 1;
  }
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

UciState::UciState(std::uint64_t hash_mb)
    : engine(hash_mb, EngineOutput{[](std::string_view l) { write_out(l); },
                                   [](std::string_view l) { write_out("info string " + std::string(l)); },
                                   [](std::string_view l) { write_err(l); }}),
      strength_rng(clock_seed()) {}

bool handle_line(UciState& state, std::string_view raw) {
  if (!is_valid_utf8(raw)) {
    write_err("failed to parse line");
    return true;
  }
  const std::string_view line = trim_end(raw);
  Engine& engine = state.engine;
  if (line == "quit") {
    engine.stop();
    return false;
  }
  const CommandType type = recognise_command(line);
  if (!allowed_during_search(type)) {
    if (engine.searching()) {
      write_err("ignored during a search: " + std::string(split_tokens(line)[0]) + " (send stop first)");
      return true;
    }
    // A search that has marked itself finished may still be writing its
    // bestmove: that goes out before this line's effects.
    engine.wait();
  }
  try {
    switch (type) {
      case CommandType::Uci:
        answer_uci(line);
        break;
      case CommandType::UciNewGame:
        engine.new_game();
        state.strength_rng = SplitMix64(clock_seed());
        state.position_error.clear();
        break;
      case CommandType::IsReady:
        if (!engine.searching())
          engine.prepare();
        answer_isready(line);
        break;
      case CommandType::Position:
        set_position(state, line);
        break;
      case CommandType::Perft:
        if (has_position(state))
          run_perft(line, engine.position);
        break;
      case CommandType::Go:
        start_go(state, line);
        break;
      case CommandType::SetOption:
        set_options(line, engine);
        break;
      case CommandType::Stop:
        engine.stop();
        break;
      case CommandType::PonderHit:
        engine.ponderhit();
        break;
      case CommandType::GenFens:
        genfens(state, line);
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
          engine.position.print_board();
        break;
      case CommandType::Eval:
        if (has_position(state))
          write_out("info string eval " + std::to_string(evaluate(engine.position)));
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
  if (!state.engine.waits_for_release())
    state.engine.wait();
  return go_on;
}

void end_of_input(UciState& state) {
  if (state.engine.waits_for_release())
    state.engine.stop();
  else
    state.engine.wait();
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
      return state.exit_status;
  end_of_input(state);
  return state.exit_status;
}

}  // namespace tarvo
