#pragma once
// splitmix64: a small generator with a fixed sequence for every seed, on any
// compiler and standard library. The position keys come from it at compile
// time, and the tools use it wherever a seed must give the same result on
// every machine.

#include <cstdint>

namespace tarvo {

struct SplitMix64 {
  std::uint64_t state;

  constexpr explicit SplitMix64(std::uint64_t seed) : state(seed) {}
  constexpr std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) without modulo bias worth mentioning (n < 2^32).
  constexpr std::uint64_t below(std::uint64_t n) { return ((next() >> 32) * n) >> 32; }
  // Uniform in [0, 1).
  constexpr double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

}  // namespace tarvo
