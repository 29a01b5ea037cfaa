// bench_list_build: the door building the entire list of a large BBS.
//
//   bench_list_build [ENTRIES_PER_AREA [AREAS ...]]
//
// For each size (default: 1,000 entries in each of 100 and of 1,000 areas,
// about 7 and 70 MB of listings) it writes a synthetic BBS, runs the door
// on a socket pair as a remote caller (choice 1, then Q at the archive menu
// and Q at the main menu), and prints the build's wall and CPU time, its
// throughput, the door's peak resident size, and the time `cat` takes to
// copy the same listings into one file, and for scale the time of a plain
// read()/write() copy of them. Targets: at most twice cat's time, peak RSS
// under 8 MB and the same at both sizes. Nothing here fails on speed.
#include "bench/bench_support.h"

namespace {

using namespace bench;

const char* const kWords[] = {"archiver", "utility", "shareware", "door", "for", "DOS", "with",
                              "source", "the", "BBS", "ANSI", "editor", "FOSSIL", "registered",
                              "version", "fast", "small", "game", "viewer", "driver"};

// Writes areas x entries listing lines (plus some continuation lines) and
// the area file; returns the listings' paths and their total size.
std::vector<fs::path> make_bbs(const fs::path& root, int areas, int entries,
                               std::uint64_t* total_bytes) {
    std::vector<fs::path> listings;
    std::string records;
    *total_bytes = 0;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int a = 1; a <= areas; ++a) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "a%04d", a);
        fs::create_directories(root / "files" / dir);
        records += area_record("Synthetic Area " + std::to_string(a),
                               std::string("..\\files\\") + dir + "\\");
        std::string text;
        text.reserve(static_cast<std::size_t>(entries) * 80);
        text += " ==================== Synthetic listing ====================\r\n";
        for (int e = 0; e < entries; ++e) {
            char line[160];
            std::string desc;
            for (int w = 0; w < 5; ++w) {
                if (w) desc += ' ';
                desc += kWords[next() % 20];
            }
            int n = std::snprintf(line, sizeof line, "F%03d%04d.ZIP%10u %02u-%02u-%02u  %s\r\n",
                                  a % 1000, e % 10000, next() % 3'000'000, 1 + next() % 12, 1 + next() % 28,
                                  90 + next() % 10, desc.c_str());
            text.append(line, static_cast<std::size_t>(n));
            if (e % 10 == 0) text += "\x02" "Second line of the description.\r\n";
        }
        fs::path listing = root / "files" / dir / "SFFILES.BBS";
        write_file(listing, text);
        *total_bytes += text.size();
        listings.push_back(listing);
    }
    write_file(root / "SFFAREA.DAT", records);
    return listings;
}

double run_cat(const std::vector<fs::path>& files, const fs::path& out) {
    std::vector<std::string> args{"cat"};
    for (const auto& f : files) args.push_back(f.string());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, 1);
        ::execvp("cat", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds_since(start);
}

// The same listings copied into one file through a 64 KB buffer in user
// space, read() and write() and nothing else: the least any program that
// looks at the bytes pays, where cat copies inside the kernel.
double run_plain_copy(const std::vector<fs::path>& files, const fs::path& out) {
    static char buf[64 * 1024];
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

bool run_size(int areas, int entries) {
    fs::path root = make_temp_dir("list-build");
    fs::path node = root / "node1";
    fs::create_directories(node);
    std::uint64_t bytes = 0;
    std::vector<fs::path> listings = make_bbs(root, areas, entries, &bytes);
    write_node_files(node, "..\\SFFAREA.DAT");
    double mb = static_cast<double>(bytes) / 1e6;

    Door door;
    bool ok = door.start(node) && door.read_until("ENTER CHOICE [", 60);
    double build_s = 0;
    std::uintmax_t list_size = 0;
    if (ok) {
        auto start = Clock::now();
        door.send("1");
        ok = door.read_until("ENTER ARCHIVE TYPE [", 3600);
        build_s = seconds_since(start);
        std::error_code ec;
        list_size = fs::file_size(node / "1.TXT", ec);
        door.send("Q");
        ok = ok && door.read_until("ENTER CHOICE [", 60);
        door.send("Q");
    }
    rusage usage{};
    int status = door.pid > 0 ? door.finish(&usage, 120) : -1;
    double cat_s = run_cat(listings, root / "cat.out");
    double copy_s = run_plain_copy(listings, root / "copy.out");

    std::printf("bench_list_build: %d areas x %d entries, %.1f MB of listings\n", areas, entries, mb);
    if (!ok || status != 10) {
        std::printf("  the door did not complete the run (exit status %d)\n", status);
    } else {
        std::printf("  build  %.3f s wall, %.3f s cpu (whole run), %.1f MB/s; list %.1f MB\n",
                    build_s, cpu_seconds(usage), mb / build_s, static_cast<double>(list_size) / 1e6);
        std::printf("  cat    %.3f s wall, %.1f MB/s; door/cat %.2f (target at most 2.00)\n", cat_s,
                    mb / cat_s, build_s / cat_s);
        std::printf("  read/write copy %.3f s wall, %.1f MB/s; door/copy %.2f\n", copy_s, mb / copy_s,
                    build_s / copy_s);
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
    for (int areas : sizes) all_ok = run_size(areas, entries) && all_ok;
    return all_ok ? 0 : 1;
}
