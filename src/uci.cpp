#include "uci.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>
#include <thread>

#include "eval.hpp"
#include "helper.hpp"
#include "movegen.hpp"
#include "perft.hpp"

namespace {

// ---------------------------------------------------------------- text

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

// The code point at byte i of valid UTF-8 text, and its length in bytes.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(s[i]);
  length = sequence_length(lead);
  if (length <= 1 || i + length > s.size()) {
    length = 1;
    return lead;
  }
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Unicode White_Space, the set a GUI's line may be padded with.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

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

// Token i as an unsigned number, else a ParseError with `message`.
std::uint64_t number_at(const std::vector<std::string_view>& t, std::size_t i, const char* message) {
  if (i < t.size())
    if (auto v = parse_unsigned(t[i]))
      return *v;
  throw ParseError(message);
}

std::uint64_t clock_value(std::uint64_t ms) { return std::min(ms, CLOCK_LIMIT_MS); }

// A search with no limit of its own ("go infinite", a bare "go").
GoRequest open_ended() {
  GoRequest r;
  r.movetime = INFINITE_MOVETIME_MS;
  return r;
}

// A search bounded only by depth or nodes: a clock so long it never decides.
GoRequest unclocked() {
  GoRequest r;
  r.time_left = CLOCK_LIMIT_MS;
  return r;
}

bool is_clock_word(std::string_view t) {
  static constexpr std::string_view WORDS[] = {"wtime", "btime",     "winc",  "binc",    "movestogo",
                                               "movetime", "depth", "nodes", "infinite"};
  return std::find(std::begin(WORDS), std::end(WORDS), t) != std::end(WORDS);
}

GoRequest parse_go_tokens(const std::vector<std::string_view>& t, Board& position);

// "go startpos [moves ...] <clock>", "go moves ... <clock>", "go fen <fen> [moves ...] <clock>".
GoRequest parse_special_go(const std::vector<std::string_view>& t, Board& position) {
  const std::size_t n = t.size();
  const std::string_view form = n > 1 ? t[1] : std::string_view{};
  const bool fen = form == "fen";
  // Other lines name no position, so the current one is kept.
  if (form != "startpos" && form != "moves" && !fen)
    throw ParseError("invalid position command");
  reset(position);

  const std::size_t start = form == "startpos" && n > 2 && t[2] == "moves" ? 3 : 2;
  // The clock part starts at a clock word. Outside a FEN a token starting
  // with 'w' also starts it (a move never does); inside one, "w" is the
  // side-to-move field.
  std::size_t clock = start;
  while (clock < n && !is_clock_word(t[clock]) && (fen || t[clock][0] != 'w'))
    ++clock;

  std::size_t first_move = start;
  if (fen) {
    const std::size_t moves = std::size_t(std::find(t.begin() + 2, t.begin() + clock, "moves") - t.begin());
    position = Board::from(join(t, 2, moves));
    first_move = moves + 1;
  }
  for (std::size_t i = first_move; i < clock; ++i)
    apply_move_text(position, t[i], "invalid move ");

  if (clock == n)
    return open_ended();
  std::vector<std::string_view> rest{"go"};
  rest.insert(rest.end(), t.begin() + std::ptrdiff_t(clock), t.end());
  return parse_go_tokens(rest, position);
}

GoRequest parse_go_tokens(const std::vector<std::string_view>& t, Board& position) {
  const std::size_t n = t.size();
  if (n < 2)
    return open_ended();
  const std::string_view form = t[1];
  if (form == "moves" || form == "startpos" || form == "fen")
    return parse_special_go(t, position);

  if (form == "movetime") {
    GoRequest r;
    r.movetime = clock_value(number_at(t, 2, "failed to convert movetime to int"));
    return r;
  }
  // Short lines cannot be clock lines; these are the usual ones among them.
  if (n < 5) {
    if (form == "infinite")
      return open_ended();
    if (form == "depth") {
      GoRequest r = unclocked();
      r.max_depth = std::clamp<std::uint64_t>(number_at(t, 2, "failed to convert depth to int"), 1, MAX_DEPTH);
      return r;
    }
    if (form == "nodes") {
      GoRequest r = unclocked();
      r.max_nodes = std::max<std::uint64_t>(number_at(t, 2, "failed to convert nodes to int"), 1);
      return r;
    }
  }

  // The clock form is read by position, whatever the words in front of the values.
  const std::uint64_t wtime = number_at(t, 2, "failed to convert wtime to int");
  const std::uint64_t btime = number_at(t, 4, "failed to convert btime to int");
  std::uint64_t winc = 0, binc = 0, moves_to_go = 0;
  switch (n) {
    case 5:
      break;
    case 7:
      moves_to_go = number_at(t, 6, "failed to convert movestogo to int");
      break;
    case 9:
      winc = number_at(t, 6, "failed to convert winc to int");
      binc = number_at(t, 8, "failed to covnert binc to int");
      break;
    case 11:
      winc = number_at(t, 6, "failed to convert winc to int");
      binc = number_at(t, 8, "failed to covnert binc to int");
      moves_to_go = number_at(t, 10, "failed to convert movestogo to int");
      break;
    default:
      return parse_special_go(t, position);
  }
  GoRequest r;
  const bool white = position.side_to_move == White;
  r.time_left = clock_value(white ? wtime : btime);
  r.inc = clock_value(white ? winc : binc);
  r.moves_to_go = clock_value(moves_to_go);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- text helpers

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = sequence_length(lead);
    if (len == 0 || i + len > s.size())
      return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    if (len >= 3) {
      // Overlong forms, surrogates and code points above U+10FFFF.
      const auto second = static_cast<unsigned char>(s[i + 1]);
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
          (lead == 0xF4 && second > 0x8F))
        return false;
    }
    i += len;
  }
  return true;
}

std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0, token_start = 0;
  bool in_token = false;
  while (i < line.size()) {
    std::size_t len;
    const char32_t cp = decode_at(line, i, len);
    const bool space = is_unicode_space(cp);
    if (space && in_token)
      tokens.push_back(line.substr(token_start, i - token_start));
    else if (!space && !in_token)
      token_start = i;
    in_token = !space;
    i += len;
  }
  if (in_token)
    tokens.push_back(line.substr(token_start));
  return tokens;
}

std::string_view trim_end(std::string_view line) {
  std::size_t end = 0, i = 0;
  while (i < line.size()) {
    std::size_t len;
    const char32_t cp = decode_at(line, i, len);
    i += len;
    if (!is_unicode_space(cp))
      end = i;
  }
  return line.substr(0, end);
}

// ---------------------------------------------------------------- commands

std::uint64_t start_threads() {
  const std::uint64_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::uint64_t>(hardware, 1, START_THREADS);
}

UciState::UciState(std::uint64_t hash_mb)
    : position(Board::from(START_FEN)),
      tt(TranspositionTable::in_megabytes(hash_mb)),
      options{hash_mb, start_threads(), DEFAULT_MOVE_OVERHEAD_MS} {}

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
  return CommandType::Unknown;
}

void parse_uci(std::string_view line) {
  if (line != "uci")
    return;
  write_out("id name Tarvo 1.0");
  write_out("option name Threads type spin default 1 min 1 max 256");
  write_out("option name Hash type spin default 16 min 1 max 1048576");
  write_out("option name Move Overhead type spin default " + std::to_string(DEFAULT_MOVE_OVERHEAD_MS) +
            " min 0 max " + std::to_string(MAX_MOVE_OVERHEAD_MS));
  write_out("id author the Tarvo developers");
  write_out("uciok");
}

void parse_isready(std::string_view line) {
  if (line == "isready")
    write_out("readyok");
}

void reset(Board& position) { position = Board::from(START_FEN); }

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
  const bool castling = (from == E1 && piece == WK && (to == C1 || to == G1)) ||
                        (from == E8 && piece == BK && (to == C8 || to == G8));
  if (castling)
    return encode_move(from, to, std::nullopt, FLAG_CASTLING);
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
  const MoveList legal = gen_legal(position);
  const bool known = std::find(legal.moves.begin(), legal.moves.begin() + std::ptrdiff_t(legal.size()), m) !=
                     legal.moves.begin() + std::ptrdiff_t(legal.size());
  if (!known || !try_move(position, m))
    throw ParseError(std::string(refusal) + m.uci());
  position.trim_history();
}

void parse_position(std::string_view line, Board& position) {
  reset(position);
  const auto t = split_tokens(line);
  if (t.size() < 2)
    throw ParseError("invalid position command");
  if (t[1] == "startpos") {
    // t[2] is normally "moves"; it is not examined.
    for (std::size_t i = 3; i < t.size(); ++i)
      apply_move_text(position, t[i], "Illegal move: ");
  } else if (t[1] == "fen") {
    const std::size_t moves = std::size_t(std::find(t.begin() + 2, t.end(), "moves") - t.begin());
    position = Board::from(join(t, 2, moves));
    for (std::size_t i = moves + 1; i < t.size(); ++i)
      apply_move_text(position, t[i], "Illegal move: ");
  } else if (t[1] == "moves") {
    for (std::size_t i = 2; i < t.size(); ++i)
      apply_move_text(position, t[i], "invalid move ");
  }
}

void set_options(std::string_view line, UciOptions& options, TranspositionTable& tt) {
  const auto t = split_tokens(line);
  if (t.size() == 6 && t[0] == "setoption" && t[1] == "name" && t[2] == "Move" && t[3] == "Overhead" &&
      t[4] == "value") {
    const auto ms = parse_unsigned(t[5]);
    if (!ms)
      throw ParseError("move overhead should be a +ve integer");
    options.move_overhead = std::min(*ms, MAX_MOVE_OVERHEAD_MS);
    return;
  }
  if (t.size() != 5 || t[0] != "setoption" || t[1] != "name" || t[3] != "value")
    return;
  if (t[2] == "Hash") {
    const auto mb = parse_unsigned(t[4]);
    if (!mb)
      throw ParseError("hash size should be a +ve integer");
    const std::uint64_t clamped = std::clamp<std::uint64_t>(*mb, 1, MAX_HASH_MB);
    try {
      tt.resize(clamped);
      options.hash_size = clamped;
    } catch (const std::bad_alloc&) {
      write_out("info string could not allocate the requested hash table; keeping the old one");
    }
  } else if (t[2] == "Threads") {
    const auto threads = parse_unsigned(t[4]);
    if (!threads)
      throw ParseError("thread count should be a +ve integer");
    options.threads = std::clamp<std::uint64_t>(*threads, 1, MAX_THREADS);
  }
}

void parse_perft(std::string_view line, Board& position) {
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

GoRequest parse_go_request(std::string_view line, Board& position) {
  return parse_go_tokens(split_tokens(line), position);
}

SearchLimits search_limits(const GoRequest& r, const UciOptions& options) {
  SearchLimits limits;
  limits.move_overhead = options.move_overhead;
  limits.depth = r.max_depth;
  limits.nodes = r.max_nodes;
  if (r.movetime > 0) {
    limits.movetime = r.movetime;
  } else if (r.time_left < CLOCK_LIMIT_MS || r.inc > 0) {
    limits.clock = true;
    limits.time_left = r.time_left;
    limits.inc = r.inc;
    limits.moves_to_go = r.moves_to_go;
  }
  return limits;
}

MoveData parse_go(std::string_view line, Board& position, TranspositionTable& tt, const UciOptions& options) {
  const GoRequest r = parse_go_request(line, position);
  return Searcher(tt).start_search(position, search_limits(r, options), options.threads);
}

Move fallback_move(Board& position, const TranspositionTable& tt) {
  const MoveList legal = gen_legal(position);
  const auto end = legal.moves.begin() + std::ptrdiff_t(legal.size());
  if (legal.moves.begin() == end)
    return NULL_MOVE;
  if (const auto entry = tt.lookup(position.hash_key))
    if (std::find(legal.moves.begin(), end, entry->best_move) != end)
      return entry->best_move;
  return legal.moves[0];
}

bool handle_line(UciState& state, std::string_view raw) {
  if (!is_valid_utf8(raw)) {
    write_err("failed to parse line");
    return true;
  }
  const std::string_view line = trim_end(raw);
  if (line == "quit")
    return false;
  try {
    switch (recognise_command(line)) {
      case CommandType::Uci:
        parse_uci(line);
        break;
      case CommandType::UciNewGame:
        reset(state.position);
        break;
      case CommandType::IsReady:
        parse_isready(line);
        break;
      case CommandType::Position:
        parse_position(line, state.position);
        break;
      case CommandType::Perft:
        parse_perft(line, state.position);
        break;
      case CommandType::Go: {
        const MoveData result = parse_go(line, state.position, state.tt, state.options);
        // A search stopped before its first depth finished has no move of its
        // own; a GUI still needs one whenever the position has any.
        const Move best = result.m.is_null() ? fallback_move(state.position, state.tt) : result.m;
        write_out(best.is_null() ? std::string("bestmove 0000") : "bestmove " + best.uci());
        break;
      }
      case CommandType::SetOption:
        set_options(line, state.options, state.tt);
        break;
      case CommandType::D:
        state.position.print_board();
        break;
      case CommandType::Eval:
        write_out("info string eval " + std::to_string(evaluate(state.position)));
        break;
      case CommandType::Stop:
      case CommandType::Quit:
      case CommandType::Unknown:
        break;
    }
  } catch (const ParseError& e) {
    write_err(e.what());
  }
  return true;
}

void uci_loop() {
  // stdin is read only through std::cin; untying it from C stdio makes long lines cheap.
  std::ios::sync_with_stdio(false);
  UciState state;
  std::string line;
  while (std::getline(std::cin, line))
    if (!handle_line(state, line))
      break;
}
