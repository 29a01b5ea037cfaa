// bench_list_build: the first list of a call, as the caller meets it.
//
//   [BENCH_ROUNDS=n] [BENCH_DOOR=path] bench_list_build [AREASxENTRIES ...]
//
// For each size (default: 140x1000, 1400x1000 and 14000x1000 entries, about
// 10 MB, 100 MB and 1 GB of listings, and 10000x10, ten thousand small
// areas) it writes a synthetic BBS and runs n rounds (default 5), each of:
//   - the first build: a new door started as a BBS starts it (on a socket
//     pair, DOOR.SYS, in its node directory), its main menu read, then its
//     choice 1 timed from the key to the archive prompt, then Q and Q;
//   - cat copying the same listings into one new file, a new process too.
// Which of the two goes first alternates. It prints the best and the median
// of each, their ratio with the target beside it (at most 1.05), and the
// largest peak resident size of those doors, read from the door itself at
// the main menu after its build (target: under 8 MB and the same at every
// size). Then, marked as such, the figure of earlier rounds:
// repeated builds in one door process (which the caller meets only from his
// second list on). Each round's old output is removed before it is timed.
// Nothing here fails on speed.
#include <algorithm>

#include "bench/bench_support.h"

namespace {

using namespace bench;

struct Size {
    int areas;
    int entries;
};

// The door's own peak resident size so far (VmHWM), in KB; 0 when unknown.
// What wait4 reports is no use here: a child's maximum counts the memory
// of the process it was forked from until its exec, the benchmark's own.
long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One first build in a new door; false when the door did not get there.
bool first_build(const fs::path& node, Times& build, long* peak_kb) {
    std::error_code ec;
    fs::remove(node / "1.TXT", ec);
    Door door;
    if (!door.start(node) || !door.read_until("ENTER CHOICE [", 60)) return false;
    const auto start = Clock::now();
    door.send("1");
    bool ok = door.read_until("ENTER ARCHIVE TYPE [", 3600);
    build.runs.push_back(seconds_since(start));
    door.send("Q");
    ok = ok && door.read_until("ENTER CHOICE [", 60);
    // Back at the main menu: the start and the build are behind it.
    *peak_kb = std::max(*peak_kb, peak_rss_kb(door.pid));
    door.send("Q");
    rusage usage{};
    const int status = door.finish(&usage, 120);
    return ok && status == 10;
}

bool run_size(const Size& size, int rounds, long* peak_kb) {
    fs::path root = make_temp_dir("list-build");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t bytes = 0;
    std::vector<fs::path> listings = make_bbs(root, size.areas, size.entries, &bytes);
    write_node_files(node, "..\\SFFAREA.DAT");
    const double mb = static_cast<double>(bytes) / 1e6;
    // The listings as a BBS's are once callers have read them: in the page
    // cache, for the door and cat alike.
    run_cat(listings, root / "warm.out");

    Times first, cat;
    long peak = 0;
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        const bool door_first = r % 2 == 0;
        if (!door_first) cat.runs.push_back(run_cat(listings, root / "cat.out"));
        ok = first_build(node, first, &peak);
        if (door_first) cat.runs.push_back(run_cat(listings, root / "cat.out"));
    }
    std::error_code ec;
    fs::remove(root / "cat.out", ec);
    fs::remove(root / "warm.out", ec);

    // The figure earlier rounds gave: builds repeated in one door.
    Times repeated;
    rusage usage{};
    int status = -1;
    if (ok) {
        Door door;
        bool again = door.start(node) && door.read_until("ENTER CHOICE [", 60);
        for (int r = 0; again && r < rounds; ++r) again = build_round(door, node, repeated);
        if (again) door.send("Q");
        status = door.pid > 0 ? door.finish(&usage, 120) : -1;
        ok = again && status == 10;
    }

    std::printf("  %d areas x %d entries, %.1f MB of listings\n", size.areas, size.entries, mb);
    if (!ok) {
        std::printf("    the door did not complete the run (exit status %d)\n", status);
    } else {
        std::printf("    first build  best %.4f s, median %.4f s; %.0f MB/s\n", first.min(), first.median(),
                    mb / first.min());
        std::printf("    cat          best %.4f s, median %.4f s; %.0f MB/s\n", cat.min(), cat.median(),
                    mb / cat.min());
        std::printf("    first build/cat %.2f best to best, %.2f median to median (target at most 1.05)\n",
                    first.min() / cat.min(), first.median() / cat.median());
        std::printf("    peak RSS of the doors %.2f MB (target under 8 MB, the same at every size)\n",
                    static_cast<double>(peak) / 1024.0);
        std::printf("    [in-process, repeated builds in one door] best %.4f s, median %.4f s; /cat %.2f and %.2f\n",
                    repeated.min(), repeated.median(), repeated.min() / cat.min(), repeated.median() / cat.median());
    }
    *peak_kb = std::max(*peak_kb, peak);
    fs::remove_all(root, ec);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        Size s{};
        if (std::sscanf(argv[i], "%dx%d", &s.areas, &s.entries) == 2 && s.areas > 0 && s.entries > 0) sizes.push_back(s);
    }
    if (sizes.empty()) sizes = {{140, 1000}, {1400, 1000}, {14000, 1000}, {10000, 10}};
    const int rounds = rounds_from_env(5);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("bench_list_build: the first list of a call against cat, %d alternating rounds a size (load %.2f)\n",
                rounds, load[0]);
    std::printf("  door: %s\n", door_path().c_str());
    bool all_ok = true;
    long peak_kb = 0;
    for (const Size& size : sizes) all_ok = run_size(size, rounds, &peak_kb) && all_ok;
    std::printf("  largest peak RSS %.2f MB (target under 8 MB)\n", static_cast<double>(peak_kb) / 1024.0);
    return all_ok ? 0 : 1;
}
