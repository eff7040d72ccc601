/*
 * Converts squares, pieces, numbers and durations to and from text, with no state shared between
 * calls. Bad square names and piece letters throw ParseError, while bad file letters and numbers
 * give nullopt and leave the reaction to the caller. coordinate and piece_to_ascii check nothing,
 * so their argument must be a real square or piece.
 */
#include "text.hpp"

#include <algorithm>
#include <charconv>

std::optional<unsigned> file_indices(char c) {
  if (c >= 'a' && c <= 'h')
    return unsigned(c - 'a');
  return std::nullopt;
}

Square square(std::string_view name) {
  if (name.size() != 2)
    throw ParseError("invalid square name");
  char r = name[1];
  if (r < '0' || r > '9')
    throw ParseError("failed to convert rank to int");
  auto file = file_indices(name[0]);
  if (!file)
    throw ParseError("invalid file letter in square name");
  // Digits 0 and 9 pass the digit test but name no square.
  if (r < '1' || r > '8')
    throw ParseError("invalid rank in square name");
  // Squares count along the ranks from a1: "e4" gives 3 * 8 + 4 = 28.
  return Square((r - '1') * 8 + *file);
}

std::string coordinate(Square s) {
  return {char('a' + file_of(s)), char('1' + rank(s))};
}

// A letter's index is its Piece value, in both directions, so this order must match the enum.
static constexpr std::string_view PIECE_LETTERS = "PNBRQKpnbrqk";

Piece ascii_to_piece(char c) {
  auto i = PIECE_LETTERS.find(c);
  if (i == std::string_view::npos)
    throw ParseError("invalid character in ascii_to_piece()");
  return Piece(i);
}

char piece_to_ascii(Piece p) { return PIECE_LETTERS[p]; }

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // from_chars accepts no plus sign; only one is dropped, so "++5" still fails.
  if (!s.empty() && s[0] == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end test rejects trailing text such as "12x"; overflow arrives through ec.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

std::string format_duration(std::chrono::nanoseconds d) {
  std::uint64_t ns = std::uint64_t(std::max<std::int64_t>(d.count(), 0));
  struct Unit {
    std::uint64_t size;
    const char* name;
    int digits;
  };
  static constexpr Unit UNITS[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\xC2\xB5s", 3}};
  for (const Unit& u : UNITS) {
    if (ns < u.size)
      continue;
    std::string out = std::to_string(ns / u.size);
    std::uint64_t frac = ns % u.size;
    if (frac) {
      std::string f = std::to_string(frac);
      // Restores the leading zeros to_string lost: 1050000 ns leaves 50000, padded to "050000",
      // trimmed to "05", giving "1.05ms".
      f.insert(0, std::size_t(u.digits) - f.size(), '0');
      while (f.back() == '0')
        f.pop_back();
      out += '.' + f;
    }
    return out + u.name;
  }
  return std::to_string(ns) + "ns";
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(SPACE);
  if (first == std::string_view::npos)
    return {};
  return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}
