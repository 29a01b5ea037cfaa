// bench_console: what the sysop's local screen and the node's console cost
// the door, in one run.
//
//   [BENCH_ROUNDS=n] [BENCH_PART=view|build] bench_console [AREAS [ENTRIES]]
//
// 1. The nonstop view. The door builds the entire list of a synthetic BBS
//    (default 100 areas of 15,000 entries, about 104 MB), the caller
//    chooses V and N at the first page pause and reads as fast as the
//    socket gives; beside it `cat` copies the same list file into the same
//    kind of socket pair. Goal: the view at least 0.6 of cat's rate.
// 2. The same view with one console attached that takes every frame. Goal:
//    at least 0.5 of cat's rate.
// 3. The list build of 10,000 areas of 10 entries, per area, against `cat`
//    of the same listings into a file. Goal: within 1.2 times cat's.
// Each view is a fresh door's, as a BBS starts it, alternating round by
// round with cat; the best and the median of n rounds (default 5) are
// printed. Nothing here fails on speed.
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/bench_support.h"
#include "kit/platform/console_protocol.h"

namespace {

using namespace bench;
namespace proto = dk::platform::console;

struct Rate {
    double seconds = 0;
    std::uint64_t bytes = 0;
    double mb_per_s() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// `cat FILE` into one end of a socket pair, read at the other.
Rate cat_into_socket(const fs::path& file) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(sv[1], 1);
        ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    Rate r;
    static char buf[65536];
    ssize_t n;
    while ((n = ::read(sv[0], buf, sizeof buf)) > 0) r.bytes += static_cast<std::uint64_t>(n);
    r.seconds = seconds_since(start);
    ::close(sv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

// A console attached to the node that reads every frame, on a thread.
class WatchingConsole {
public:
    explicit WatchingConsole(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string hello = proto::encode(proto::Kind::attach, proto::protocol_version);
        if (::send(fd_, hello.data(), hello.size(), 0) < 0) return;
        ok_ = true;
        reader_ = std::thread([this] {
            std::vector<char> buf(proto::max_packet + 1);
            for (;;) {
                ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
                if (n <= 0) return;
                ++frames;
                bytes += static_cast<std::uint64_t>(n);
            }
        });
    }
    ~WatchingConsole() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::atomic<std::uint64_t> frames{0}, bytes{0};

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread reader_;
};

// One nonstop view of the built list, from N at the first pause to the end.
bool view_once(Door& door, Rate& rate) {
    door.send("V");
    if (!door.read_until("MORE:", 60)) return false;
    std::uint64_t before = door.received;
    auto start = Clock::now();
    door.send("N");
    if (!door.read_until("End Of List, Press Any Key to Continue", 600)) return false;
    rate.seconds = seconds_since(start);
    rate.bytes = door.received - before;
    door.send("X");
    return door.read_until("ENTER ARCHIVE TYPE [", 60);
}

// A fresh door in node, as a BBS starts it: it builds the entire list, and
// the caller views it nonstop, with a console attached when watched; the
// view's seconds and bytes, false when the door did not get through.
bool fresh_view(const fs::path& root, const fs::path& node, bool watched, Rate& rate,
                std::uint64_t* frames, std::uint64_t* frame_bytes) {
    Door door;
    bool ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
    door.send("1");
    ok = ok && door.read_until("ENTER ARCHIVE TYPE [", 3600);
    if (ok && watched) {
        // The node's console, named for the installation: the door's
        // configuration is the node's own.
        const std::string tag = dk::platform::console::installation_tag(fs::canonical(node).string());
        WatchingConsole console(dk::platform::console::socket_path((root / "tavlen").string(), tag, 1));
        // The door takes the console in at its idle wait, as a sysop's
        // attach before the caller's view.
        ::usleep(20'000);
        ok = console.ok() && view_once(door, rate);
        *frames += console.frames;
        *frame_bytes += console.bytes;
    } else if (ok) {
        ok = view_once(door, rate);
    }
    if (ok) {
        door.send("Q");
        ok = door.read_until("ENTER CHOICE [", 60);
        door.send("Q");
    }
    rusage usage{};
    const int status = door.pid > 0 ? door.finish(&usage, 120) : -1;
    return ok && status == 10;
}

bool bench_view(int areas, int entries, int rounds) {
    fs::path root = make_temp_dir("console");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t listing_bytes = 0;
    make_bbs(root, areas, entries, &listing_bytes);
    write_node_files(node, "..\\SFFAREA.DAT");

    // The list as the door builds it, for cat.
    const fs::path list = root / "list.txt";
    bool ok = true;
    {
        Door door;
        ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
        door.send("1");
        ok = ok && door.read_until("ENTER ARCHIVE TYPE [", 3600);
        std::error_code ec;
        fs::copy_file(node / "1.TXT", list, fs::copy_options::overwrite_existing, ec);
        door.send("Q");
        ok = ok && !ec && door.read_until("ENTER CHOICE [", 60);
        door.send("Q");
        rusage usage{};
        ok = door.finish(&usage, 120) == 10 && ok;
    }
    Times alone, watched, cat;
    std::uint64_t view_bytes = 0, cat_bytes = 0, frames = 0, frame_bytes = 0;
    for (int r = 0; ok && r < rounds; ++r) {
        Rate v, w;
        ok = fresh_view(root, node, false, v, &frames, &frame_bytes);
        const Rate c = cat_into_socket(list);
        ok = ok && fresh_view(root, node, true, w, &frames, &frame_bytes);
        alone.runs.push_back(v.seconds);
        watched.runs.push_back(w.seconds);
        cat.runs.push_back(c.seconds);
        view_bytes = v.bytes;
        cat_bytes = c.bytes;
    }
    std::printf("bench_console: nonstop view of a %d x %d list (%.1f MB of listings), fresh doors, %d rounds\n",
                areas, entries, static_cast<double>(listing_bytes) / 1e6, rounds);
    if (!ok) {
        std::printf("  the door did not complete the run\n");
    } else {
        const double mb = static_cast<double>(view_bytes) / 1e6, cat_mb = static_cast<double>(cat_bytes) / 1e6;
        std::printf("  view, nobody watching  best %.1f ms, median %.1f ms (%.1f MB, %.0f MB/s at best)\n",
                    alone.min() * 1e3, alone.median() * 1e3, mb, mb / alone.min());
        std::printf("  view, one console      best %.1f ms, median %.1f ms (%.0f MB/s at best); the console took "
                    "%llu frames, %.1f KB a view\n",
                    watched.min() * 1e3, watched.median() * 1e3, mb / watched.min(),
                    static_cast<unsigned long long>(frames / rounds / 2), static_cast<double>(frame_bytes) / rounds / 1e3);
        std::printf("  cat into a socket pair best %.1f ms, median %.1f ms (%.1f MB, %.0f MB/s at best)\n",
                    cat.min() * 1e3, cat.median() * 1e3, cat_mb, cat_mb / cat.min());
        const double rate_best = (mb / alone.min()) / (cat_mb / cat.min());
        const double rate_median = (mb / alone.median()) / (cat_mb / cat.median());
        std::printf("  view/cat rate %.2f best to best, %.2f median to median (target at least 0.60)\n", rate_best,
                    rate_median);
        std::printf("  watched view/cat rate %.2f best to best, %.2f median to median (target at least 0.50)\n",
                    (mb / watched.min()) / (cat_mb / cat.min()), (mb / watched.median()) / (cat_mb / cat.median()));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok;
}

bool bench_build(int rounds) {
    const int areas = 10000, entries = 10;
    fs::path root = make_temp_dir("console-build");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t bytes = 0;
    std::vector<fs::path> listings = make_bbs(root, areas, entries, &bytes);
    write_node_files(node, "..\\SFFAREA.DAT");
    run_cat(listings, root / "warm.out");
    Door door;
    bool ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
    Times build, cat;
    for (int r = 0; ok && r < rounds; ++r) {
        ok = build_round(door, node, build);
        cat.runs.push_back(run_cat(listings, root / "cat.out"));
    }
    if (ok) door.send("Q");
    rusage usage{};
    int status = door.pid > 0 ? door.finish(&usage, 120) : -1;
    std::printf("bench_console: list build of %d areas x %d entries (%.1f MB), %d rounds\n", areas, entries,
                static_cast<double>(bytes) / 1e6, rounds);
    if (!ok || status != 10) {
        std::printf("  the door did not complete the run (exit status %d)\n", status);
    } else {
        double b = build.min();
        double c = cat.min();
        const double user = seconds(usage.ru_utime) / rounds, kernel = seconds(usage.ru_stime) / rounds;
        std::printf("  build  %.1f us an area (%.3f s), median %.1f us; door cpu %.1f us user + %.1f us kernel\n",
                    b / areas * 1e6, b, build.median() / areas * 1e6, user / areas * 1e6, kernel / areas * 1e6);
        std::printf("  cat    %.1f us an area (%.3f s), median %.1f us\n", c / areas * 1e6, c,
                    cat.median() / areas * 1e6);
        std::printf("  build/cat %.2f best to best, %.2f median to median (goal at most 1.20)\n", b / c,
                    build.median() / cat.median());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok && status == 10;
}

}  // namespace

int main(int argc, char** argv) {
    int areas = argc > 1 ? std::atoi(argv[1]) : 100;
    int entries = argc > 2 ? std::atoi(argv[2]) : 15000;
    if (areas <= 0) areas = 100;
    if (entries <= 0) entries = 15000;
    const int rounds = rounds_from_env(5);
    // BENCH_PART=view or build runs only that part (for a profiler).
    const char* part_env = std::getenv("BENCH_PART");
    const std::string part = part_env ? part_env : "";
    bool ok = true;
    if (part.empty() || part == "view") ok = bench_view(areas, entries, rounds) && ok;
    if (part.empty() || part == "build") ok = bench_build(rounds) && ok;
    return ok ? 0 : 1;
}
