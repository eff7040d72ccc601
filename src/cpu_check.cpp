// Compiled for baseline x86-64 whatever the build targets (the Makefile and
// CMakeLists.txt give this file its own -march), so that it can run on any
// x86-64 processor and say why the rest of the program cannot. Only the C
// library is used: it runs before the C++ library's own initialisers.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#define TARVO_X86_64 1
#endif

namespace tarvo {

namespace {

void append(char* out, std::size_t size, const char* text) {
  const std::size_t used = std::strlen(out);
  if (used + 1 < size)
    std::snprintf(out + used, size - used, "%s", text);
}

#ifdef TARVO_X86_64
// The register state the operating system saves on a context switch
// (XCR0); AVX registers are usable only when it saves them.
std::uint64_t saved_register_state() {
  std::uint32_t lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return std::uint64_t(hi) << 32 | lo;
}
#endif

}  // namespace

std::uint32_t host_cpu_features() {
  std::uint32_t f = 0;
#ifdef TARVO_X86_64
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return 0;
  const auto bit = [](unsigned reg, unsigned n) { return (reg >> n & 1u) != 0; };
  if (bit(c, 0))
    f |= CPU_SSE3;
  if (bit(c, 9))
    f |= CPU_SSSE3;
  if (bit(c, 19))
    f |= CPU_SSE41;
  if (bit(c, 20))
    f |= CPU_SSE42;
  if (bit(c, 22))
    f |= CPU_MOVBE;
  if (bit(c, 23))
    f |= CPU_POPCNT;
  const bool os_saves = bit(c, 27);  // OSXSAVE: XGETBV is there to ask
  const std::uint64_t state = os_saves ? saved_register_state() : 0;
  constexpr std::uint64_t SSE_AVX_STATE = 0x6, AVX512_STATE = 0xE0;
  const bool avx_usable = (state & SSE_AVX_STATE) == SSE_AVX_STATE;
  const bool avx512_usable = avx_usable && (state & AVX512_STATE) == AVX512_STATE;
  if (avx_usable) {
    if (bit(c, 28))
      f |= CPU_AVX;
    if (bit(c, 12))
      f |= CPU_FMA;
    if (bit(c, 29))
      f |= CPU_F16C;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    if (bit(b, 3))
      f |= CPU_BMI1;
    if (bit(b, 8))
      f |= CPU_BMI2;
    if (avx_usable && bit(b, 5))
      f |= CPU_AVX2;
    if (avx512_usable) {
      if (bit(b, 16))
        f |= CPU_AVX512F;
      if (bit(b, 17))
        f |= CPU_AVX512DQ;
      if (bit(b, 28))
        f |= CPU_AVX512CD;
      if (bit(b, 30))
        f |= CPU_AVX512BW;
      if (bit(b, 31))
        f |= CPU_AVX512VL;
    }
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) && bit(c, 5))
    f |= CPU_LZCNT;
#endif
  return f;
}

void describe_missing_cpu_features(std::uint32_t needs, std::uint32_t host, char* out, std::size_t size) {
  if (size == 0)
    return;
  out[0] = 0;
  const std::uint32_t missing = needs & ~host;
  if (!missing)
    return;
  append(out, size, "this build of Tarvo needs ");
  bool first = true;
  for (const CpuFeatureName& n : CPU_FEATURE_NAMES)
    if (missing & n.feature) {
      append(out, size, first ? "" : ", ");
      append(out, size, n.name);
      first = false;
    }
  // The build's level: the lowest that holds everything it needs (a -march
  // naming a processor may need less than a whole level, or more than any).
  const char* built_for = nullptr;
  for (const CpuLevel& level : CPU_LEVELS)
    if (!built_for && (needs & ~level.features) == 0)
      built_for = level.arch;
  if (built_for) {
    append(out, size, " (");
    append(out, size, built_for);
    append(out, size, ")");
  }
  const char* runs = CPU_LEVELS[0].arch;
  for (const CpuLevel& level : CPU_LEVELS)
    if ((level.features & ~host) == 0)
      runs = level.arch;
  append(out, size, "; build with ARCH=");
  append(out, size, runs);
}

void require_cpu_features() {
  static char line[256];
  describe_missing_cpu_features(BUILD_CPU_FEATURES, host_cpu_features(), line, sizeof line);
  if (!line[0])
    return;
  std::printf("info string %s\n", line);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
  // Not exit(): no destructor of a part of the program that never started.
  std::_Exit(1);
}

namespace {

// Priority 101 is the first a program may use: before every initialiser of
// default priority in any file, the network's and the tables' included.
[[gnu::constructor(101)]] void check_at_start() { require_cpu_features(); }

}  // namespace

}  // namespace tarvo
