#pragma once
// The text forms of squares, pieces, numbers and durations.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types.hpp"

// "a".."h" -> 0..7; nullopt for anything else.
std::optional<unsigned> file_indices(char c);
// Square name to square; throws ParseError with the user-facing message.
Square square(std::string_view name);
// Square to its two-character name.
std::string coordinate(Square s);
// FEN letter to piece; throws ParseError.
Piece ascii_to_piece(char c);
char piece_to_ascii(Piece p);

// s without the white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim(std::string_view s);

// Unsigned decimal with an optional leading '+', digits only, no 64-bit overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// "83.12047s", "12.5ms", "250µs", "0ns": whole units with up to nine
// significant fractional digits and no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);
