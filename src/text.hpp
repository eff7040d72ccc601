#pragma once
// The text forms of squares and pieces (util/strings.hpp has the general
// string helpers).

#include <optional>
#include <string>
#include <string_view>

#include "types.hpp"

namespace tarvo {

// "a".."h" -> 0..7; nullopt for anything else.
std::optional<unsigned> file_indices(char c);
// Square name to square; throws ParseError with the user-facing message.
Square square(std::string_view name);
// Square to its two-character name.
std::string coordinate(Square s);
// FEN letter to piece; throws ParseError.
Piece ascii_to_piece(char c);
char piece_to_ascii(Piece p);

}  // namespace tarvo
