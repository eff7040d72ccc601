#pragma once
// The string helpers: UTF-8 input lines (validity, tokens separated by
// Unicode white space), trimming, whole numbers, durations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

bool is_valid_utf8(std::string_view text);
// Tokens separated by runs of Unicode white space. `line` must be valid UTF-8.
std::vector<std::string_view> split_tokens(std::string_view line);
// `line` without its trailing Unicode white space. `line` must be valid UTF-8.
std::string_view trim_end(std::string_view line);
// tokens[from, to) joined by single spaces.
std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to);
// Whether every byte of `s` is ASCII.
bool is_ascii(std::string_view s);
// Part of `s` from `pos`, empty when `s` is shorter.
std::string_view sub(std::string_view s, std::size_t pos, std::size_t len);

// s without the white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim(std::string_view s);

// Whether a and b are the same text but for the case of ASCII letters: UCI
// option names and check values are matched so.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Unsigned decimal with an optional leading '+', digits only, no 64-bit overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// "83.12047s", "12.5ms", "250µs", "0ns": whole units with up to nine
// significant fractional digits and no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace tarvo
