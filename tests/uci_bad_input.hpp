/*
 * Pairs raw command lines with the error text and the position expected after each, in one list
 * that is built once and handed out by reference. A row ends in one of three ways: a FEN that the
 * line itself set, REFUSED for a position that was turned down, or the board after 1. e4 when the
 * line never touched it. Some rows are no errors at all: odd but accepted positions and blank
 * lines have an empty message.
 */
#pragma once
// The table of hostile input lines the command loop must refuse: each with
// the one line it prints on standard error and the position it leaves.
// Shared by the in-process loop tests and the live-engine tests.

#include <string>
#include <vector>

#include "board.hpp"

namespace tarvo {

// Rows are brace-initialised by position, so the order of the members is part of the table's
// format. All three are strings: swapping two of them would still compile and silently change what
// each row means.
struct BadInputCase {
  // Raw bytes rather than clean text: some rows hold malformed UTF-8, tabs or a lone carriage
  // return. The rows are built from C string literals, so a zero byte inside one would cut the
  // line short.
  std::string line;
  // The whole message, including any piece of the input it quotes, such as the QK in "invalid
  // castling flag QK".
  std::string err;  // without the line feed; empty for no message
  // Position afterwards; each row starts after 1. e4. REFUSED: the line was
  // a position the engine refuses, which keeps the board it had but answers
  // nothing for it until a position is accepted.
  std::string fen;
};

// A marker, not a position: it has no ranks or fields, so it cannot equal a real FEN. Test for it
// before parsing the fen member.
inline const std::string REFUSED = "refused";

// The first fault found decides the message, so a row should carry the fault it is meant to show
// ahead of any other. Files are counted along a rank: K6k1 reaches 1 + 6 + 1 = 8 and then meets a
// 1, giving "file count 8 and no newline 1", while 4K5k jumps to 4 + 1 + 5 = 10 and is reported as
// a bad count.
inline const std::vector<BadInputCase>& bad_input_cases() {
  // The e3 square stays although no black pawn can capture there. A square given without a
  // matching double-stepped pawn is dropped instead, as in the e6 row with bare kings.
  const std::string AFTER_E4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
  const std::string AFTER_E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
  // Also the expected result for a full-move number of 0, which comes back as 1.
  const std::string KINGS = "8/8/8/8/8/8/8/K6k w - - 0 1";
  // Filled on the first call only. The literals with \xC3\xA9 before 2e4 are split in two because
  // a hex escape takes every hex digit that follows, and 2, e and 4 would all be swallowed. Those
  // bytes are valid UTF-8, so they get as far as the move parser and end in REFUSED; malformed
  // bytes fail the whole line first, which is why even "position startpos" followed by \xC3 leaves
  // the board after 1. e4.
  static const std::vector<BadInputCase> cases = {
      // FEN text
      {"position fen 8/8/8/8/8/8/8/K6k x - - 0 1", "invalid colour to move flag in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k  w  -  - 0 1", "", KINGS},  // tokens are joined by single spaces
      {"position fen 8/8/8/8/8/8/8/K6k", "invalid colour to move flag in fen string", REFUSED},
      {"position fen", "invalid colour to move flag in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - -", "invalid fen string: expected six fields", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w QK - 0 1", "invalid castling flag QK", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - e9 0 1", "invalid rank in square name", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - e0 0 1", "invalid rank in square name", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - z6 0 1", "invalid file letter in square name", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - e 0 1", "invalid square name", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 256 1", "invalid half-move clock in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - - -1 1", "invalid half-move clock in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 x", "invalid full-move number in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 99999999999999999999", "invalid full-move number in fen string",
       REFUSED},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 0", "", KINGS},
      {"position fen 8/8/8/8/8/8/8/K6k1 w - - 0 1", "file count 8 and no newline 1", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K7k w - - 0 1", "file count 8 and no newline k", REFUSED},
      {"position fen 8/8/8/8/8/8/8/4K5k w - - 0 1", "invalid file count 10 in fen string", REFUSED},
      {"position fen 8/8/8/8/8/8/K4/7k w - - 0 1", "invalid file count on / 5", REFUSED},
      {"position fen 8/8/8/8/8/8/8/8/K6k w - - 0 1", "too many ranks in fen string", REFUSED},
      {"position fen 08/8/8/8/8/8/8/K6k w - - 0 1", "unexpected character 0", REFUSED},
      {"position fen 9/8/8/8/8/8/8/K6k w - - 0 1", "unexpected character 9", REFUSED},
      {"position fen 8/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: each side needs exactly one king", REFUSED},
      {"position fen 8/8/8/8/8/8/8/KK5k w - - 0 1", "invalid position: each side needs exactly one king", REFUSED},
      {"position fen P6k/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: pawns on the first or last rank", REFUSED},
      {"position fen 7k/8/8/8/8/8/8/K3p3 w - - 0 1", "invalid position: pawns on the first or last rank", REFUSED},
      {"position fen k6R/8/8/8/8/8/8/K7 w - - 0 1", "invalid position: the side not to move is in check", REFUSED},
      {"position fen 4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"position fen 4k3/8/8/8/8/8/8/4K3 w - e6 0 1", "", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"position fen 4k3/8/8/8/4P3/8/8/4K3 b - e4 0 1", "", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"},
      // move text
      {"position startpos moves e2", "invalid square name", REFUSED},
      {"position startpos moves e2e", "invalid square name", REFUSED},
      {"position startpos moves e", "invalid square name", REFUSED},
      {"position startpos moves \xC3\xA9"
       "2e4",
       "Illegal move: \xC3\xA9"
       "2e4",
       REFUSED},
      {"position startpos moves e2e\xC3\xA9", "Illegal move: e2e\xC3\xA9", REFUSED},
      {"position moves e2e4\xC3\xA9", "invalid move e2e4\xC3\xA9", REFUSED},
      {"position startpos moves E2E4", "invalid file letter in square name", REFUSED},
      {"position startpos moves e2e4 e7x5", "invalid file letter in square name", REFUSED},
      {"position startpos moves e2e4 e7e5q", "Illegal move: e7e5q", REFUSED},
      {"position startpos moves e2e4 e7e8k", "invalid promoted piece k", REFUSED},
      {"position startpos moves b1c3q", "Illegal move: b1c3q", REFUSED},
      {"position fen k7/5N2/8/8/8/8/8/K7 w - - 0 1 moves f7h8q", "Illegal move: f7h8q", REFUSED},
      {"position startpos moves e2e4 e7e5 g1g3 b8c6", "Illegal move: g1g3", REFUSED},
      {"position startpos moves e2e4 e2e4", "Illegal move: e2e4", REFUSED},
      {"position startpos moves e7e5", "Illegal move: e7e5", REFUSED},
      {"position startpos moves e1g1", "Illegal move: e1g1", REFUSED},
      {"position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1 moves e1c1 e8f8 a1a8", "Illegal move: a1a8", REFUSED},
      {"position fen 4k3/8/8/8/8/8/8/4K2R w - - 0 1 moves e1g1", "Illegal move: e1g1", REFUSED},
      {"position fen 4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1 moves e5d6", "Illegal move: e5d6", REFUSED},
      {"position moves e2e5", "invalid move e2e5", REFUSED},
      {"position", "invalid position command", REFUSED},
      {"position   ", "invalid position command", REFUSED},
      // go lines that set a position and fail
      {"go startpos moves e2e4 e7e9 wtime 1 btime 1", "invalid rank in square name", REFUSED},
      {"go moves e2e4 e2e4 wtime 1 btime 1", "invalid move e2e4", REFUSED},
      {"go fen 8/8/8 wtime 1 btime 1", "invalid colour to move flag in fen string", REFUSED},
      {"go fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8x wtime 1 btime 1", "invalid promoted piece x", REFUSED},
      // perft (refused options are answered on stdout: UciOptions.Answers)
      {"go perft -1", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      {"go perft 99999999999999999999999", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      {"go perft x", "expected integer depth in perft command (go perft <depth>)", AFTER_E4},
      // lines that are not commands
      {"", "", AFTER_E4},
      {"   \t  ", "", AFTER_E4},
      {"\r", "", AFTER_E4},
      {"\xFF", "failed to parse line", AFTER_E4},
      {"position startpos\xC3", "failed to parse line", AFTER_E4},
      {"position startpos \xC0\x80", "failed to parse line", AFTER_E4},          // overlong
      {"position startpos \xED\xA0\x80", "failed to parse line", AFTER_E4},      // surrogate
      {"position startpos \xF4\x90\x80\x80", "failed to parse line", AFTER_E4},  // above U+10FFFF
  };
  return cases;
}

}  // namespace tarvo
