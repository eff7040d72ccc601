/*
 * Builds the reduction table from the LMR_ constants and, in a tuning build, changes constants by
 * name. A change is written through the row's pointer and the table is then rebuilt, so the two
 * agree. In the normal build the row list is empty: every name is refused and no lines are
 * produced.
 */
#include "tune.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tarvo {

namespace {

#ifdef TARVO_TUNE
#define TARVO_TUNABLE_ROW(name, value, min, max, c_end) TunableSpec{#name, value, min, max, c_end, &tune::name},
constexpr std::array TUNABLES = {TARVO_TUNABLES(TARVO_TUNABLE_ROW)};
#undef TARVO_TUNABLE_ROW
#else
constexpr std::array<TunableSpec, 0> TUNABLES{};
#endif

}  // namespace

LMRTable LMRTable::make_default() {
  using namespace tune;
  LMRTable t{};
  // Row and column 0 keep the zeros of t{}, as ln(0) is minus infinity.
  for (int d = 1; d < LMR_TABLE_SIZE; ++d) {
    for (int n = 1; n < LMR_TABLE_SIZE; ++n) {
      const double product = std::log(double(d)) * std::log(double(n));
      t.reduction_table[0][d][n] = std::int32_t(LMR_NOISY_BASE / 100.0 + product / (LMR_NOISY_DIVISOR / 100.0));
      // The cast drops the fraction: at depth 8, move 8 the defaults give 0.85 + 4.32 / 2.46 =
      // 2.61, stored as 2.
      t.reduction_table[1][d][n] = std::int32_t(LMR_QUIET_BASE / 100.0 + product / (LMR_QUIET_DIVISOR / 100.0));
    }
  }
  return t;
}

LMRTable LMR_TABLE = LMRTable::make_default();

void refresh_lmr_table() { LMR_TABLE = LMRTable::make_default(); }

std::span<const TunableSpec> tunable_table() { return TUNABLES; }

// The clamp works in 64 bits, so a huge value meets its bound before narrowing to int.
bool set_tunable(std::string_view name, std::int64_t value) {
  const auto row = std::find_if(TUNABLES.begin(), TUNABLES.end(), [&](const TunableSpec& t) { return t.name == name; });
  if (row == TUNABLES.end())
    return false;
  *row->value = int(std::clamp<std::int64_t>(value, row->min, row->max));
  refresh_lmr_table();
  return true;
}

std::vector<std::string> spsa_inputs() {
  std::vector<std::string> lines;
  for (const TunableSpec& t : TUNABLES) {
    char line[160];
    std::snprintf(line, sizeof line, "%.*s, int, %d, %d, %d, %d, %g", int(t.name.size()), t.name.data(), *t.value,
                  t.min, t.max, t.c_end, SPSA_R_END);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace tarvo
