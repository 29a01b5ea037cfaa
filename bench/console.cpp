// bench_console: what the sysop's local screen and the node's console cost
// the door, in one run.
//
//   [BENCH_ROUNDS=n] [BENCH_PART=view|build] bench_console [AREAS [ENTRIES]]
//
// 1. The nonstop view. The door builds the entire list of a synthetic BBS
//    (default 100 areas of 1,000 entries, about 7 MB), the caller chooses V
//    and N at the first page pause and reads as fast as the socket gives;
//    beside it `cat` copies the same list file into the same kind of socket
//    pair. Goal: the view at least a quarter of cat's rate.
// 2. The same view with one console attached that takes every frame. Goal:
//    no slower than without, beyond the console's own drawing.
// 3. The list build of 10,000 areas of 10 entries, per area, against `cat`
//    of the same listings into a file. Goal: within 1.2 times cat's.
// Each figure is the best of n rounds (default 3). Nothing here fails on speed.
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

Rate best(const std::vector<Rate>& rates) {
    Rate b;
    for (const Rate& r : rates)
        if (b.seconds == 0 || r.mb_per_s() > b.mb_per_s()) b = r;
    return b;
}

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

bool bench_view(int areas, int entries, int rounds) {
    fs::path root = make_temp_dir("console");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t listing_bytes = 0;
    make_bbs(root, areas, entries, &listing_bytes);
    write_node_files(node, "..\\SFFAREA.DAT");

    Door door;
    bool ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
    door.send("1");
    ok = ok && door.read_until("ENTER ARCHIVE TYPE [", 3600);
    std::vector<Rate> alone, watched, cat;
    std::uint64_t frames = 0, frame_bytes = 0;
    for (int r = 0; ok && r < rounds; ++r) {
        Rate v;
        ok = view_once(door, v);
        alone.push_back(v);
        {
            WatchingConsole console((root / "tavlen" / "node1").string());
            ok = ok && console.ok() && view_once(door, v);
            watched.push_back(v);
            frames += console.frames;
            frame_bytes += console.bytes;
        }
        cat.push_back(cat_into_socket(node / "1.TXT"));
    }
    if (ok) {
        door.send("Q");
        ok = door.read_until("ENTER CHOICE [", 60);
        door.send("Q");
    }
    rusage usage{};
    int status = door.pid > 0 ? door.finish(&usage, 120) : -1;
    std::printf("bench_console: nonstop view of a %d x %d list (%.1f MB of listings), %d rounds\n", areas, entries,
                static_cast<double>(listing_bytes) / 1e6, rounds);
    if (!ok || status != 10) {
        std::printf("  the door did not complete the run (exit status %d)\n", status);
    } else {
        Rate a = best(alone), w = best(watched), c = best(cat);
        std::printf("  view, nobody watching   %8.1f MB/s (%.1f MB in %.3f s)\n", a.mb_per_s(),
                    static_cast<double>(a.bytes) / 1e6, a.seconds);
        std::printf("  cat into a socket pair  %8.1f MB/s\n", c.mb_per_s());
        std::printf("  view/cat %.2f (goal at least 0.25)\n", a.mb_per_s() / c.mb_per_s());
        std::printf("  view, one console       %8.1f MB/s; %.2f of the view alone; the console took %llu frames, "
                    "%.1f KB a view\n",
                    w.mb_per_s(), w.mb_per_s() / a.mb_per_s(), static_cast<unsigned long long>(frames / rounds),
                    static_cast<double>(frame_bytes) / rounds / 1e3);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok && status == 10;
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
    int entries = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (areas <= 0) areas = 100;
    if (entries <= 0) entries = 1000;
    const int rounds = rounds_from_env(3);
    // BENCH_PART=view or build runs only that part (for a profiler).
    const char* part_env = std::getenv("BENCH_PART");
    const std::string part = part_env ? part_env : "";
    bool ok = true;
    if (part.empty() || part == "view") ok = bench_view(areas, entries, rounds) && ok;
    if (part.empty() || part == "build") ok = bench_build(rounds) && ok;
    return ok ? 0 : 1;
}
