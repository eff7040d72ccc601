#pragma once
// What the processor must have for this build, and the check that it does.
// A build for x86-64-v3 lets the compiler use AVX2 anywhere, static
// initialisers included, so on an older processor the program would die of
// an illegal instruction before main. The check (cpu_check.cpp, compiled for
// baseline x86-64 whatever the build's target) runs before every other
// initialiser and ends the program with one line saying what is missing and
// which build to use instead.

#include <cstddef>
#include <cstdint>

namespace tarvo {

// x86-64 instruction set extensions beyond the baseline (SSE2), one bit each.
enum CpuFeature : std::uint32_t {
  CPU_SSE3 = 1u << 0,
  CPU_SSSE3 = 1u << 1,
  CPU_SSE41 = 1u << 2,
  CPU_SSE42 = 1u << 3,
  CPU_POPCNT = 1u << 4,
  CPU_AVX = 1u << 5,
  CPU_AVX2 = 1u << 6,
  CPU_BMI1 = 1u << 7,
  CPU_BMI2 = 1u << 8,
  CPU_FMA = 1u << 9,
  CPU_F16C = 1u << 10,
  CPU_LZCNT = 1u << 11,
  CPU_MOVBE = 1u << 12,
  CPU_AVX512F = 1u << 13,
  CPU_AVX512BW = 1u << 14,
  CPU_AVX512CD = 1u << 15,
  CPU_AVX512DQ = 1u << 16,
  CPU_AVX512VL = 1u << 17,
};

struct CpuFeatureName {
  std::uint32_t feature;
  const char* name;
};
// In the order a message lists them.
inline constexpr CpuFeatureName CPU_FEATURE_NAMES[] = {
    {CPU_SSE3, "SSE3"},         {CPU_SSSE3, "SSSE3"},       {CPU_SSE41, "SSE4.1"},      {CPU_SSE42, "SSE4.2"},
    {CPU_POPCNT, "POPCNT"},     {CPU_AVX, "AVX"},           {CPU_AVX2, "AVX2"},         {CPU_BMI1, "BMI1"},
    {CPU_BMI2, "BMI2"},         {CPU_FMA, "FMA"},           {CPU_F16C, "F16C"},         {CPU_LZCNT, "LZCNT"},
    {CPU_MOVBE, "MOVBE"},       {CPU_AVX512F, "AVX-512F"},  {CPU_AVX512BW, "AVX-512BW"}, {CPU_AVX512CD, "AVX-512CD"},
    {CPU_AVX512DQ, "AVX-512DQ"}, {CPU_AVX512VL, "AVX-512VL"},
};

// The x86-64 levels a build may target (ARCH=...), each with what it adds
// to the ones before it.
struct CpuLevel {
  const char* arch;
  std::uint32_t features;  // all of it, the lower levels' included
};
inline constexpr std::uint32_t CPU_V2 = CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_SSE42 | CPU_POPCNT;
inline constexpr std::uint32_t CPU_V3 =
    CPU_V2 | CPU_AVX | CPU_AVX2 | CPU_BMI1 | CPU_BMI2 | CPU_FMA | CPU_F16C | CPU_LZCNT | CPU_MOVBE;
inline constexpr std::uint32_t CPU_V4 = CPU_V3 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512CD | CPU_AVX512DQ | CPU_AVX512VL;
inline constexpr CpuLevel CPU_LEVELS[] = {
    {"x86-64", 0}, {"x86-64-v2", CPU_V2}, {"x86-64-v3", CPU_V3}, {"x86-64-v4", CPU_V4}};

// The extensions the compiler was allowed to use in this build (its -march);
// constant data, readable before any initialiser has run. 0 off x86-64.
extern const std::uint32_t BUILD_CPU_FEATURES;

// The extensions this processor and its operating system support (AVX and
// AVX-512 count only when the system saves their registers). 0 off x86-64.
std::uint32_t host_cpu_features();

// The line for a processor that has `host` when the build needs `needs`:
// "this build of Tarvo needs AVX2, BMI2 (x86-64-v3); build with
// ARCH=x86-64-v2" (the missing extensions, the lowest level that holds all
// the build needs, the highest level the processor runs). Empty (out[0] ==
// 0) when nothing is missing. Written into `out`, at most `size` bytes with
// the terminating zero, as it must work before the library is initialised.
void describe_missing_cpu_features(std::uint32_t needs, std::uint32_t host, char* out, std::size_t size);

// Ends the program with status 1 when this processor lacks what the build
// needs, saying so as a UCI info string on standard output and on standard
// error. Runs on its own before every other initialiser; main names it too,
// so that the linker keeps it when the engine comes from a static library.
void require_cpu_features();

}  // namespace tarvo
