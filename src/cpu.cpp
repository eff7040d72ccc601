#include "cpu.hpp"

namespace tarvo {

// Compiled with the build's own -march, so these macros say what the
// compiler may have used in every other file.
constexpr std::uint32_t build_cpu_features() {
  std::uint32_t f = 0;
#ifdef __SSE3__
  f |= CPU_SSE3;
#endif
#ifdef __SSSE3__
  f |= CPU_SSSE3;
#endif
#ifdef __SSE4_1__
  f |= CPU_SSE41;
#endif
#ifdef __SSE4_2__
  f |= CPU_SSE42;
#endif
#ifdef __POPCNT__
  f |= CPU_POPCNT;
#endif
#ifdef __AVX__
  f |= CPU_AVX;
#endif
#ifdef __AVX2__
  f |= CPU_AVX2;
#endif
#ifdef __BMI__
  f |= CPU_BMI1;
#endif
#ifdef __BMI2__
  f |= CPU_BMI2;
#endif
#ifdef __FMA__
  f |= CPU_FMA;
#endif
#ifdef __F16C__
  f |= CPU_F16C;
#endif
#ifdef __LZCNT__
  f |= CPU_LZCNT;
#endif
#ifdef __MOVBE__
  f |= CPU_MOVBE;
#endif
#ifdef __AVX512F__
  f |= CPU_AVX512F;
#endif
#ifdef __AVX512BW__
  f |= CPU_AVX512BW;
#endif
#ifdef __AVX512CD__
  f |= CPU_AVX512CD;
#endif
#ifdef __AVX512DQ__
  f |= CPU_AVX512DQ;
#endif
#ifdef __AVX512VL__
  f |= CPU_AVX512VL;
#endif
  return f;
}

constinit const std::uint32_t BUILD_CPU_FEATURES = build_cpu_features();

}  // namespace tarvo
