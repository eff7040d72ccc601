#pragma once
// Opening positions for testing frameworks: "genfens N seed S book <None|FILE>"
// answers N lines "info string genfens <FEN>", each a position a few random
// legal moves away from the start position (or from a random line of the
// book), the same for the same seed.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Random plies played from the start position: this many, or one more, so
// that either side may be to move.
constexpr std::uint64_t GENFENS_PLIES_FROM_START = 8;
// Random plies played from a book line (or one more): a few, since a book
// position is already an opening.
constexpr std::uint64_t GENFENS_PLIES_FROM_BOOK = 2;
// The check that a position is not already decided: a search this deep, cut
// off after this many nodes, must score within this many centipawns.
constexpr std::uint64_t GENFENS_DEPTH = 8;
constexpr std::uint64_t GENFENS_NODES = 8192;
constexpr std::uint64_t GENFENS_HASH_MB = 1;
constexpr std::int32_t GENFENS_DECIDED_SCORE = 1000;
// Candidates tried per position asked for before giving up.
constexpr std::uint64_t GENFENS_ATTEMPTS_PER_POSITION = 1000;
constexpr std::string_view GENFENS_PREFIX = "info string genfens ";

struct GenfensRequest {
  std::uint64_t count = 0;
  std::uint64_t seed = 0;
  std::string book;     // empty: from the start position
  std::string ignored;  // words after the book that are not used

  bool operator==(const GenfensRequest&) const = default;
};

// "genfens N seed S book <None|FILE> [words...]"; throws ParseError. The
// book is the rest of the line when that names a file, else the word after
// "book"; the words after that are not used (request.ignored).
GenfensRequest parse_genfens(std::string_view line);
// Hands each position's FEN to `sink` as soon as it is found; returns how
// many it found, fewer than asked for only when the attempts ran out.
// Throws ParseError when the book cannot be read or holds no line.
std::uint64_t generate_fens(const GenfensRequest& request, const std::function<void(const std::string&)>& sink);
// The book's positions as FENs. A PGN book (named *.pgn, or starting with a
// tag) gives the final position of each game; malformed games are passed
// over and counted on standard error. Any other book is EPD or FEN: each
// line's first four fields, with its move counters when the line has them.
// Lines of fewer than four fields are skipped; the rest are only read as
// positions when picked, so that a large book costs little to load, and one
// that is no position is passed over then.
std::vector<std::string> read_book(const std::string& path);

}  // namespace tarvo
