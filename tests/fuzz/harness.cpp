// The libFuzzer harness around one entry of entries.hpp, named at build time
// by TARVO_FUZZ_ENTRY (fuzz_uci, fuzz_fen, fuzz_records or fuzz_viri). A fault the
// entry reports ends the run like a crash, so libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "entries.hpp"
#include "magic.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_slider_attacks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = TARVO_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
