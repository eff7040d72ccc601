/*
 * Checks, splits and trims input text, and converts numbers and durations. split_tokens and
 * trim_end step through a line one code point at a time with decode_at, which relies on
 * is_valid_utf8 having accepted the line. The views they return, like those of sub and trim, point
 * into the caller's text, which must outlive them; join_tokens and format_duration build strings
 * of their own.
 */
#include "util/strings.hpp"

#include <algorithm>
#include <charconv>

namespace tarvo {

namespace {

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to 0.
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
  // A stray lead byte or a cut-off sequence counts as one byte, so length is never 0 and the
  // callers' loops always advance.
  if (length <= 1 || i + length > s.size()) {
    length = 1;
    return lead;
  }
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. C2
  // A0 gives 2, then 2 << 6 | 0x20 = 0xA0, the no-break space.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Unicode White_Space, the set a GUI's line may be padded with.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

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
      // The second byte settles each case: E0 80 would be overlong, ED A0 starts a surrogate, F4
      // 90 would be U+110000.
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
  // A token that runs to the end of the line has no space after it to close it.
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
    // The end moves only past characters that are not spaces, so inner spaces stay and a blank
    // line gives an empty view.
    if (!is_unicode_space(cp))
      end = i;
  }
  return line.substr(0, end);
}

std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from)
      out += ' ';
    out += tokens[i];
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view sub(std::string_view s, std::size_t pos, std::size_t len) {
  // substr throws when pos is past the end, hence the test; it cuts len to what is left by itself.
  return pos <= s.size() ? s.substr(pos, len) : std::string_view{};
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(SPACE);
  if (first == std::string_view::npos)
    return {};
  return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // from_chars accepts no plus sign, so one is dropped here; "++5" still fails.
  if (!s.empty() && s[0] == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // For "12x" from_chars succeeds but stops at the x, so the end must be compared too.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

std::string format_duration(std::chrono::nanoseconds d) {
  // A negative duration counts as zero and prints "0ns".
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
      // The zeros in front restore the place value: 1050000 ns leaves 50000, padded to "050000"
      // and trimmed to "05", hence "1.05ms".
      f.insert(0, std::size_t(u.digits) - f.size(), '0');
      while (f.back() == '0')
        f.pop_back();
      out += '.' + f;
    }
    return out + u.name;
  }
  return std::to_string(ns) + "ns";
}

}  // namespace tarvo
