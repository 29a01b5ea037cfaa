// A shortened monkey caller: 100 calls of random keys (the long form is
// bench_monkey), in four parts of 25 on nodes of their own, which ctest
// runs side by side. Part p plays the seed plus p; TAVLEN_MONKEY_SEED
// replays another seed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/monkey.h"

namespace dk::testing {
namespace {

constexpr std::uint32_t default_seed = 19950307;
constexpr int parts = 4;
constexpr int calls = 100;

class MonkeyCaller : public ::testing::TestWithParam<int> {};

TEST_P(MonkeyCaller, RandomCallsEndSoundly) {
    std::uint32_t seed = default_seed;
    if (const char* s = std::getenv("TAVLEN_MONKEY_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    seed += static_cast<std::uint32_t>(GetParam());
    proof::Monkey monkey(seed);
    proof::MonkeyReport report = monkey.run(calls / parts);
    proof::print_report(report, seed);
    EXPECT_EQ(report.calls, calls / parts);
    EXPECT_GT(report.hang_ups, 0);
    EXPECT_GT(report.idle_endings, 0);
    EXPECT_TRUE(report.failures.empty()) << "seed " << seed << ": " << report.failures.front();
}

INSTANTIATE_TEST_SUITE_P(Part, MonkeyCaller, ::testing::Range(0, parts));

}  // namespace
}  // namespace dk::testing
