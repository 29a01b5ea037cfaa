// bench_monkey: the long monkey caller run.
//
//   bench_monkey [SEED [CALLS]]        (defaults: 19950307, 500)
//
// Runs CALLS calls of random keys on one node with the door built beside
// this program and prints the seed, the exit statuses, the longest exit
// after a hang-up and every failure; the exit status is 1 when a call
// failed. The caller harness of the tests is compiled in here, as this
// program links only the door.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
std::string bin_dir;
std::string source_dir;
}  // namespace

#define TAVLEN_BIN_DIR bin_dir.c_str()
#define TAVLEN_SOURCE_DIR source_dir.c_str()
#include "tests/support/caller.cpp"
#include "tests/support/temp_dir.cpp"
#include "tests/e2e/monkey.h"

int main(int argc, char** argv) {
    std::uint32_t seed = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 19950307;
    int calls = argc > 2 ? std::atoi(argv[2]) : 500;
    if (calls < 1) calls = 1;

    // The door and the shipped commands lie beside this program; the sample
    // BBS in the source tree this file came from.
    std::error_code ec;
    bin_dir = std::filesystem::canonical("/proc/self/exe", ec).parent_path().string();
    source_dir = std::filesystem::path(__FILE__).parent_path().parent_path().string();
    if (const char* s = std::getenv("TAVLEN_SOURCE_DIR")) source_dir = s;
    if (!std::filesystem::exists(bin_dir + "/tavlen") ||
        !std::filesystem::exists(source_dir + "/examples/bbs/AREAS.CFG")) {
        std::fprintf(stderr, "bench_monkey: needs %s/tavlen and the source tree at %s (TAVLEN_SOURCE_DIR)\n",
                     bin_dir.c_str(), source_dir.c_str());
        return 2;
    }

    auto began = std::chrono::steady_clock::now();
    dk::testing::proof::Monkey monkey(seed);
    dk::testing::proof::MonkeyReport report = monkey.run(calls);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    dk::testing::proof::print_report(report, seed);
    std::printf("[monkey] %d calls in %.1f s (%.0f ms a call)\n", report.calls, seconds,
                1000.0 * seconds / report.calls);
    return report.failures.empty() ? 0 : 1;
}
