#pragma once
// Lines on standard output and standard error.

#include <string_view>

namespace tarvo {

// Writes one whole line (a line feed is appended) with a single call and
// flushes, so a GUI reading a pipe never waits and lines never interleave.
void write_out(std::string_view line);
void write_err(std::string_view line);

}  // namespace tarvo
