// bench_startup: how long the door takes from its start to the main menu,
// against a trivial C program started the same way.
//
//   [BENCH_ROUNDS=n] bench_startup
//
// Each round starts the door on a socket pair in a node directory (a remote
// caller's DOOR.SYS, a small area file) and times it from the fork to the
// end of "ENTER CHOICE [", then ends it with Q; and starts the trivial
// program (build/bin/trivial_program, which writes the same text and ends)
// the same way and times it to the same text. The rounds alternate, so
// whatever else the machine does falls on both alike; the best and the
// median of each are printed (default 21 rounds). Goal: the door within
// 1.2 times the trivial program. Nothing here fails on speed.
#include <algorithm>

#include "bench/bench_support.h"

namespace {

using namespace bench;

// Seconds from the start of `program` to the menu's last text, or -1.
double to_menu(const fs::path& node, const std::string& program, bool is_door) {
    Door run;
    const auto start = Clock::now();
    if (!run.start(node, program) || !run.read_until("ENTER CHOICE [", 30)) return -1;
    const double took = seconds_since(start);
    if (is_door) run.send("Q");
    rusage usage{};
    run.finish(&usage, 30);
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const int rounds = rounds_from_env(21);
    fs::path root = make_temp_dir("startup");
    fs::path node = root / "node1";
    fs::create_directories(node);
    write_file(root / "SFFAREA.DAT", area_record("Bench Area", "../files/"));
    write_node_files(node, "../SFFAREA.DAT");
    const std::string trivial = program_path("trivial_program");

    std::vector<double> door, plain;
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        const double d = to_menu(node, door_path(), true);
        const double t = to_menu(node, trivial, false);
        ok = d >= 0 && t >= 0;
        door.push_back(d);
        plain.push_back(t);
    }
    std::printf("bench_startup: from the start to \"ENTER CHOICE [\", %d rounds\n", rounds);
    if (!ok) {
        std::printf("  a run did not reach the menu\n");
    } else {
        const double db = *std::min_element(door.begin(), door.end());
        const double pb = *std::min_element(plain.begin(), plain.end());
        std::printf("  door             best %.2f ms, median %.2f ms\n", db * 1e3, median(door) * 1e3);
        std::printf("  trivial C        best %.2f ms, median %.2f ms\n", pb * 1e3, median(plain) * 1e3);
        std::printf("  door/trivial %.2f best to best, %.2f median to median (goal at most 1.20)\n", db / pb,
                    median(door) / median(plain));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
