// Process-wide test setup. The slider attack tables are filled at program
// start in the engine; every test binary run (including a single test picked
// by name) gets the same through a global environment.

#include <gtest/gtest.h>

#include "magic.hpp"

using namespace tarvo;

namespace {

struct SliderTables : ::testing::Environment {
  void SetUp() override { init_slider_attacks(); }
};

[[maybe_unused]] ::testing::Environment* const SLIDER_TABLES = ::testing::AddGlobalTestEnvironment(new SliderTables);

}  // namespace
