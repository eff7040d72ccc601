/*
 * Checks the line describe_missing_cpu_features writes when a build needs more than a processor
 * has, its cut at a small buffer, and the CPU_LEVELS table together with this machine's fitness
 * for this build.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu.hpp"

using namespace tarvo;

namespace {

std::string describe(std::uint32_t needs, std::uint32_t host, std::size_t size = 256) {
  char line[256];
  describe_missing_cpu_features(needs, host, line, size);
  return line;
}

}  // namespace

TEST(CpuCheck, TheLineNamesWhatIsMissingTheBuildsLevelAndTheBuildToUse) {
  struct Case {
    const char* what;
    std::uint32_t needs, host;
    const char* line;
  };
  // The two levels in a line come from different sides. The one in brackets is the lowest that
  // holds all the needed features, and the advised build is the highest the processor covers in
  // full. When nothing is missing the line is empty.
  const Case cases[] = {
      {"v3 build on a v2 processor", CPU_V3, CPU_V2,
       "this build of Tarvo needs AVX, AVX2, BMI1, BMI2, FMA, F16C, LZCNT, MOVBE (x86-64-v3); build with "
       "ARCH=x86-64-v2"},
      {"v3 build on a processor with AVX but no AVX2", CPU_V3, CPU_V2 | CPU_AVX | CPU_POPCNT,
       "this build of Tarvo needs AVX2, BMI1, BMI2, FMA, F16C, LZCNT, MOVBE (x86-64-v3); build with ARCH=x86-64-v2"},
      {"v2 build on a baseline processor", CPU_V2, CPU_SSE3,
       "this build of Tarvo needs SSSE3, SSE4.1, SSE4.2, POPCNT (x86-64-v2); build with ARCH=x86-64"},
      {"v4 build on a v3 processor", CPU_V4, CPU_V3,
       "this build of Tarvo needs AVX-512F, AVX-512BW, AVX-512CD, AVX-512DQ, AVX-512VL (x86-64-v4); build with "
       "ARCH=x86-64-v3"},
      // A processor with part of v4 runs the v3 build.
      {"v4 build, AVX-512F only", CPU_V4, CPU_V3 | CPU_AVX512F,
       "this build of Tarvo needs AVX-512BW, AVX-512CD, AVX-512DQ, AVX-512VL (x86-64-v4); build with ARCH=x86-64-v3"},
      // A -march naming a processor may need part of a level: the level
      // named is the lowest that holds it all.
      {"a processor's own -march", CPU_V2 | CPU_AVX, CPU_V2,
       "this build of Tarvo needs AVX (x86-64-v3); build with ARCH=x86-64-v2"},
      {"v3 build on a v4 processor", CPU_V3, CPU_V4, ""},
      {"baseline build anywhere", 0, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(c.needs, c.host), c.line) << c.what;
}

TEST(CpuCheck, ALineLongerThanTheBufferIsCutNotOverrun) {
  char line[40];
  std::memset(line, 'x', sizeof line);
  // The size passed is 24, not the buffer's 40, so the text may hold 23 characters and the
  // terminator. The filler from byte 24 on must survive, and line[30] is a sample of it.
  describe_missing_cpu_features(CPU_V4, 0, line, 24);
  EXPECT_EQ(std::string(line), std::string("this build of Tarvo nee"));
  EXPECT_EQ(line[30], 'x');
}

TEST(CpuCheck, ThisProcessorRunsThisBuildAndTheLevelsNest) {
  // The tests run: whatever the build needs, this processor has.
  EXPECT_EQ(BUILD_CPU_FEATURES & ~host_cpu_features(), 0u);
  // Starts at 1 because each level is compared with the one below it. A feature missing from the
  // higher level would leave a bit set.
  for (std::size_t i = 1; i < std::size(CPU_LEVELS); ++i)
    EXPECT_EQ(CPU_LEVELS[i - 1].features & ~CPU_LEVELS[i].features, 0u) << CPU_LEVELS[i].arch;
#if defined(__x86_64__) && defined(__AVX2__)
  EXPECT_EQ(BUILD_CPU_FEATURES & CPU_V3, CPU_V3);
#endif
}
