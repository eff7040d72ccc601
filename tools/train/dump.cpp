// dump: the games of a viri file as the generator's data lines, so that every
// tool that reads text keeps working, or as PGN, to look at them in a GUI.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "data.hpp"
#include "datagen/record.hpp"
#include "datagen/viri.hpp"
#include "input.hpp"
#include "magic.hpp"
#include "pgn.hpp"

namespace tarvo::train {

namespace {

// The player tag convert --engine matches by default.
constexpr const char* PLAYER = "Tarvo";
constexpr std::size_t PGN_LINE_WIDTH = 79;

const char* result_marker(float result) { return result == 1.0f ? "1-0" : result == 0.5f ? "1/2-1/2" : "0-1"; }

// The score as a match's comment carries it, from the mover's side, in
// pawns ("+0.35/0"); comment_score reads it back to the same centipawns.
// The depth is not in the file, so it is written as 0.
std::string score_comment(std::int16_t white_score, Colour mover) {
  const int score = mover == White ? white_score : -int(white_score);
  const int size = std::abs(score);
  char text[32];
  std::snprintf(text, sizeof text, "{%c%d.%02d/0}", score < 0 ? '-' : '+', size / 100, size % 100);
  return text;
}

struct PgnWriter {
  std::string movetext;
  std::size_t line_length = 0;
  std::uint64_t games = 0;

  void word(const std::string& w) {
    if (line_length && line_length + 1 + w.size() > PGN_LINE_WIDTH) {
      movetext += '\n';
      line_length = 0;
    } else if (line_length) {
      movetext += ' ';
      ++line_length;
    }
    movetext += w;
    line_length += w.size();
  }
};

}  // namespace

int cmd_dump(const Words& words) {
  Args a = Args::parse(words, {"pgn"}, {});
  if (a.positional.size() != 1)
    throw UsageError("dump needs one viri file");
  const std::string path = a.positional[0];
  init_slider_attacks();
  DataInput input(path);
  if (!is_viri_data(path, input))
    throw std::runtime_error(shown_name(path) + " is not a viri file (its first bytes read as text)");
  if (!a.flags.count("pgn")) {
    viri_lines(input, path, [](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fputc('\n', stdout);
      return true;
    });
  } else {
    PgnWriter pgn;
    float result = 0.5f;
    ViriVisitor visit;
    visit.game_start = [&](const Board& start, float r) {
      result = r;
      ++pgn.games;
      std::string tags = "[Event \"Tarvo self-play\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"" +
                         std::to_string(pgn.games) + "\"]\n[White \"" + PLAYER + "\"]\n[Black \"" + PLAYER +
                         "\"]\n[Result \"" + result_marker(r) + "\"]\n";
      const std::string fen = start.fen();
      if (start.chess960)
        tags += "[Variant \"chess960\"]\n";
      if (fen != START_FEN)
        tags += "[FEN \"" + fen + "\"]\n[SetUp \"1\"]\n";
      std::fputs((tags + "\n").c_str(), stdout);
      pgn.movetext.clear();
      pgn.line_length = 0;
    };
    visit.ply = [&](const Board& before, Move m, std::int16_t score) {
      Board b = before;
      const std::uint64_t number = b.game_ply() / 2 + 1;
      if (b.side_to_move == White)
        pgn.word(std::to_string(number) + ".");
      else if (pgn.movetext.empty())
        pgn.word(std::to_string(number) + "...");
      pgn.word(san(b, m));
      pgn.word(score_comment(score, before.side_to_move));
    };
    visit.game_end = [&] {
      pgn.word(result_marker(result));
      std::fputs((pgn.movetext + "\n\n").c_str(), stdout);
    };
    try {
      read_viri(input, visit);
    } catch (const ViriError& e) {
      std::fflush(stdout);
      throw std::runtime_error(shown_name(path) + ": " + e.what());
    }
    if (!input.fault().empty())
      throw std::runtime_error(shown_name(path) + ": " + input.fault());
  }
  if (std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write to standard output");
  return 0;
}

}  // namespace tarvo::train
