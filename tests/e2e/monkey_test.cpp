// A shortened monkey caller: 100 calls of random keys on one node (the
// long form is bench_monkey). TAVLEN_MONKEY_SEED replays another seed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/monkey.h"

namespace dk::testing {
namespace {

constexpr std::uint32_t default_seed = 19950307;
constexpr int calls = 100;

TEST(MonkeyCaller, HundredRandomCallsEndSoundly) {
    std::uint32_t seed = default_seed;
    if (const char* s = std::getenv("TAVLEN_MONKEY_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    proof::Monkey monkey(seed);
    proof::MonkeyReport report = monkey.run(calls);
    proof::print_report(report, seed);
    EXPECT_EQ(report.calls, calls);
    EXPECT_GT(report.hang_ups, 0);
    EXPECT_GT(report.idle_endings, 0);
    EXPECT_TRUE(report.failures.empty()) << "seed " << seed << ": " << report.failures.front();
}

}  // namespace
}  // namespace dk::testing
