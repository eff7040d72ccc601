#pragma once
// UTF-8 input lines: validity, and tokens separated by Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

bool is_valid_utf8(std::string_view text);
// Tokens separated by runs of Unicode white space. `line` must be valid UTF-8.
std::vector<std::string_view> split_tokens(std::string_view line);
// `line` without its trailing Unicode white space. `line` must be valid UTF-8.
std::string_view trim_end(std::string_view line);
// tokens[from, to) joined by single spaces.
std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to);
