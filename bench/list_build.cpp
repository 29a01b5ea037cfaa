// bench_list_build: the door building the entire list of a large BBS.
//
//   [BENCH_ROUNDS=n] bench_list_build [ENTRIES_PER_AREA [AREAS ...]]
//
// For each size (default: 1,000 entries in each of 100 and of 1,000 areas,
// about 7 and 70 MB of listings) it writes a synthetic BBS, runs the door
// on a socket pair as a remote caller, and builds the whole list n times
// (default 5: choice 1, then Q at the archive menu), each round followed by
// `cat` copying the same listings into one file and, for scale, a plain
// read()/write() copy of them. It prints the best and the median wall time
// of each, their throughput, the build's CPU time and the door's peak
// resident size. Targets: within 1.3 times cat's time, peak RSS under 8 MB
// and the same at both sizes. Each round's old output is removed before its
// timing starts, the door's list and cat's copy alike; a cat round also
// pays for starting cat, which is printed on its own. Nothing here fails on
// speed.
#include <algorithm>

#include "bench/bench_support.h"

namespace {

using namespace bench;

// The same listings copied into one file through a 64 KB buffer in user
// space, read() and write() and nothing else: the least any program that
// looks at the bytes pays, where cat copies inside the kernel.
double run_plain_copy(const std::vector<fs::path>& files, const fs::path& out) {
    static char buf[64 * 1024];
    std::error_code ec;
    fs::remove(out, ec);
    auto start = Clock::now();
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0) return 0;
    for (const auto& f : files) {
        int i = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (i < 0) continue;
        ssize_t n;
        while ((n = ::read(i, buf, sizeof buf)) > 0)
            if (::write(o, buf, static_cast<std::size_t>(n)) != n) break;
        ::close(i);
    }
    ::close(o);
    return seconds_since(start);
}

bool run_size(int areas, int entries, int rounds) {
    fs::path root = make_temp_dir("list-build");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t bytes = 0;
    std::vector<fs::path> listings = make_bbs(root, areas, entries, &bytes);
    write_node_files(node, "..\\SFFAREA.DAT");
    double mb = static_cast<double>(bytes) / 1e6;
    // The listings as a BBS's are once callers have read them: in the page
    // cache and with their access times set, for the door and cat alike.
    run_plain_copy(listings, root / "warm.out");

    // Rounds of build, cat and copy in turn, so that whatever else the
    // machine does falls on all three alike; the build is the door's
    // choice 1 again from its main menu, each into a new list file.
    Times build, cat, copy, cat_start;
    Door door;
    bool ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
    std::uintmax_t list_size = 0;
    for (int r = 0; ok && r < rounds; ++r) {
        ok = build_round(door, node, build, &list_size);
        cat.runs.push_back(run_cat(listings, root / "cat.out"));
        copy.runs.push_back(run_plain_copy(listings, root / "copy.out"));
        cat_start.runs.push_back(run_cat({"/dev/null"}, root / "empty.out"));
    }
    if (ok) door.send("Q");
    rusage usage{};
    int status = door.pid > 0 ? door.finish(&usage, 120) : -1;

    std::printf("bench_list_build: %d areas x %d entries, %.1f MB of listings, %d rounds\n", areas,
                entries, mb, rounds);
    if (!ok || status != 10) {
        std::printf("  the door did not complete the run (exit status %d)\n", status);
    } else {
        std::printf("  build  best %.3f s, median %.3f s wall; %.1f MB/s; list %.1f MB\n", build.min(),
                    build.median(), mb / build.min(), static_cast<double>(list_size) / 1e6);
        std::printf("         cpu %.3f s a build, %.3f s of it in the kernel (the door's whole run over %d builds)\n",
                    cpu_seconds(usage) / rounds, seconds(usage.ru_stime) / rounds, rounds);
        std::printf("  cat    best %.3f s, median %.3f s wall; %.1f MB/s\n", cat.min(), cat.median(),
                    mb / cat.min());
        std::printf("         of it starting cat and copying nothing: best %.4f s, median %.4f s\n",
                    cat_start.min(), cat_start.median());
        std::printf("  door/cat %.2f best to best, %.2f median to median (target at most 1.30)\n",
                    build.min() / cat.min(), build.median() / cat.median());
        std::printf("           %.2f and %.2f against cat's copying alone (its start taken out)\n",
                    build.min() / (cat.min() - cat_start.min()), build.median() / (cat.median() - cat_start.median()));
        std::printf("  read/write copy best %.3f s, median %.3f s; door/copy %.2f best to best\n",
                    copy.min(), copy.median(), build.min() / copy.min());
        std::printf("  peak RSS %.2f MB (target under 8 MB)\n",
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok && status == 10;
}

}  // namespace

int main(int argc, char** argv) {
    int entries = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (entries <= 0) entries = 1000;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        if (std::atoi(argv[i]) > 0) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100, 1000};
    bool all_ok = true;
    const int rounds = rounds_from_env(5);
    for (int areas : sizes) all_ok = run_size(areas, entries, rounds) && all_ok;
    return all_ok ? 0 : 1;
}
