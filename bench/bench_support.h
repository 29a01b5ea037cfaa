// What the benchmarks share: a scratch BBS on disk, and the real door run
// on a socket pair as a remote caller would have it, with its resource use
// taken from wait4 when it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The wall times of a benchmark's rounds.
struct Times {
    std::vector<double> runs;
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double median() const {
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// A program beside the benchmark's own binary (all in build/bin).
inline std::string program_path(const char* name) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string("./") + name;
    buf[n] = '\0';
    return (fs::path(buf).parent_path() / name).string();
}

// The door: BENCH_DOOR, else the one built beside the benchmark (BENCH_DOOR
// times another build of it, such as one from before a change).
inline std::string door_path() {
    const char* other = std::getenv("BENCH_DOOR");
    return other != nullptr && *other != '\0' ? std::string(other) : program_path("tavlen");
}

// The rounds a benchmark runs: BENCH_ROUNDS, else its own default.
inline int rounds_from_env(int fallback) {
    const char* text = std::getenv("BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : fallback;
    return rounds > 0 ? rounds : fallback;
}

inline std::string make_temp_dir(const char* what) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavlen-" + what + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return buf.data();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One 256-byte SFFAREA.DAT record: level 0 for all, title, directory.
inline std::string area_record(const std::string& title, const std::string& directory) {
    std::string r(256, '\0');
    std::size_t t = std::min<std::size_t>(title.size(), 40);
    r[2] = static_cast<char>(t);
    r.replace(3, t, title.substr(0, t));
    std::size_t d = std::min<std::size_t>(directory.size(), 60);
    r[43] = static_cast<char>(d);
    r.replace(44, d, directory.substr(0, d));
    return r;
}

inline const char* const kWords[] = {"archiver", "utility", "shareware", "door", "for", "DOS", "with",
                              "source", "the", "BBS", "ANSI", "editor", "FOSSIL", "registered",
                              "version", "fast", "small", "game", "viewer", "driver"};

// Writes areas x entries listing lines (plus some continuation lines) and
// the area file; returns the listings' paths and their total size.
inline std::vector<fs::path> make_bbs(const fs::path& root, int areas, int entries,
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

// Each copy below writes a new file, as the door's build does.
inline double run_cat(const std::vector<fs::path>& files, const fs::path& out) {
    std::error_code ec;
    fs::remove(out, ec);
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

// The node directory's TAVLEN.CFG (with BENCH_CONFIG, a line of settings,
// at its end) and a DOOR.SYS of a remote ANSI caller.
inline void write_node_files(const fs::path& node, const std::string& area_file) {
    const char* extra = std::getenv("BENCH_CONFIG");
    write_file(node / "TAVLEN.CFG", "SystemName Bench BBS\r\nSTRIPHEADER 1\r\nBBSSFFAREA " + area_file + "\r\n" +
                                        (extra != nullptr && *extra != '\0' ? std::string(extra) + "\r\n" : ""));
    const char* lines[] = {"COM1:", "38400", "8", "1", "N", "Y", "Y", "Y", "Y", "BENCH CALLER",
                           "Oslo", "555-0100", "555-0101", "X", "100", "1", "01-01-95", "3600",
                           "60", "GR", "24", "N", "A", "1", "12-31-99", "1", "Z", "0", "0", "0",
                           "9999"};
    std::string text;
    for (const char* l : lines) text += std::string(l) + "\r\n";
    write_file(node / "DOOR.SYS", text);
}

struct Door {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;  // the door's output, kept only for its last bytes
    std::uint64_t received = 0;  // bytes read from the door in all

    // Starts the door (or another program) in dir with its standard input
    // and output on a socket.
    bool start(const fs::path& dir, const std::string& program = door_path()) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        std::string err = (dir / "door.err").string();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e >= 0) ::dup2(e, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::unsetenv("TASK");
            // The node's console socket goes beside the scratch BBS.
            ::setenv("XDG_RUNTIME_DIR", dir.parent_path().c_str(), 1);
            ::unsetenv("COMSPEC");
            // BENCH_WRAP puts a profiler in front of the door, e.g.
            // BENCH_WRAP="valgrind --tool=callgrind" or "strace -c -o FILE".
            const char* wrap = std::getenv("BENCH_WRAP");
            if (wrap != nullptr && *wrap != '\0') {
                const std::string line = std::string(wrap) + " \"$0\"";
                ::execl("/bin/sh", "sh", "-c", line.c_str(), program.c_str(), static_cast<char*>(nullptr));
            } else {
                ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(sv[1]);
        fd = sv[0];
        return pid > 0;
    }

    // Reads until the text has arrived; false after timeout_s or at the end.
    bool read_until(std::string_view text, double timeout_s) {
        auto start = Clock::now();
        char buf[65536];
        for (;;) {
            if (seen.find(text) != std::string::npos) {
                seen.clear();
                return true;
            }
            double left = timeout_s - seconds_since(start);
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
            if (r <= 0) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            received += static_cast<std::uint64_t>(n);
            seen.append(buf, static_cast<std::size_t>(n));
            // Keep only a tail long enough to hold the text across reads.
            if (seen.size() > 8192 && seen.find(text) == std::string::npos)
                seen.erase(0, seen.size() - 4096);
        }
    }

    // Reads and throws away whatever comes within the time.
    void idle(double seconds) {
        auto start = Clock::now();
        char buf[4096];
        while (seconds_since(start) < seconds) {
            pollfd p{fd, POLLIN, 0};
            int left_ms = static_cast<int>((seconds - seconds_since(start)) * 1000) + 1;
            if (::poll(&p, 1, left_ms) > 0 && ::read(fd, buf, sizeof buf) <= 0) return;
        }
    }

    void send(std::string_view keys) {
        if (::send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) < 0) std::perror("send");
    }

    // Waits for the end and returns the exit status (-1 if killed); *usage
    // gets the door's own resource use.
    int finish(rusage* usage, double timeout_s = 30) {
        auto start = Clock::now();
        char buf[4096];
        for (;;) {
            int status = 0;
            pid_t r = ::wait4(pid, &status, WNOHANG, usage);
            if (r == pid) {
                ::close(fd);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (seconds_since(start) > timeout_s) {
                ::kill(pid, SIGKILL);
            }
            pollfd p{fd, POLLIN, 0};
            // Once the line has closed the door is on its way out.
            if (::poll(&p, 1, 20) > 0 && ::read(fd, buf, sizeof buf) <= 0) ::usleep(10'000);
        }
    }
};

// One round of the list build: the door's choice 1 from its main menu into
// a new list file, timed to the archive prompt, then back to the main menu.
// list_size, when given, gets the list file's size. False when the door
// did not get there.
inline bool build_round(Door& door, const fs::path& node, Times& build, std::uintmax_t* list_size = nullptr) {
    std::error_code ec;
    fs::remove(node / "1.TXT", ec);
    auto start = Clock::now();
    door.send("1");
    bool ok = door.read_until("ENTER ARCHIVE TYPE [", 3600);
    build.runs.push_back(seconds_since(start));
    if (list_size != nullptr) *list_size = fs::file_size(node / "1.TXT", ec);
    door.send("Q");
    return ok && door.read_until("ENTER CHOICE [", 60);
}

}  // namespace bench
