// The engine boundary: what the engine has to say reaches the output it is
// given, and nothing of it goes to standard output on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.hpp"
#include "test_util.hpp"

using namespace tarvo;

namespace {

struct Heard {
  std::vector<std::string> lines, notes, failures;
};

EngineOutput listening_to(Heard& heard) {
  return {[&](std::string_view l) { heard.lines.emplace_back(l); },
          [&](std::string_view l) { heard.notes.emplace_back(l); },
          [&](std::string_view l) { heard.failures.emplace_back(l); }};
}

TEST(Engine, SpeaksOnlyThroughItsOutput) {
  Heard heard;
  testing::internal::CaptureStdout();
  {
    Engine engine(1, listening_to(heard));
    engine.load_network("/no/such/net.nnue");
    std::size_t reports = 0;
    SearchOutput out{[&](const SearchReport&) { ++reports; },
                     [](const SearchResult& r) { return r.m.is_null() ? std::string("none") : std::string("a move"); }};
    engine.go(depth_limits(3), RootMoves{}, out);
    engine.wait();
    EXPECT_FALSE(engine.searching());
    EXPECT_EQ(reports, 3u) << "one report per depth";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(heard.notes,
            (std::vector<std::string>{"EvalFile refused: cannot open /no/such/net.nnue; the network in use stays"}));
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"a move"})) << "the answer, once";
  EXPECT_TRUE(heard.failures.empty());
}

}  // namespace
