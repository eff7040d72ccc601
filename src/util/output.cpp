/*
 * Copies a line and its line feed into one buffer, so that a single fwrite hands over both, then
 * flushes the chosen stream.
 */
#include "util/output.hpp"

#include <cstdio>
#include <string>

namespace tarvo {

namespace {

void write_line(std::FILE* f, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fflush(f);
}

}  // namespace

void write_out(std::string_view line) { write_line(stdout, line); }
void write_err(std::string_view line) { write_line(stderr, line); }

}  // namespace tarvo
