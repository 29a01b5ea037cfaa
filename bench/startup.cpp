// bench_startup: how long a caller waits for the main menu, from the moment
// the BBS starts the door, against a trivial C program started the same way.
//
//   [BENCH_ROUNDS=n] [BENCH_DOOR=path] bench_startup
//
// Three ways a BBS starts a door, each in a node directory of its own:
//   stdio    DOOR.SYS, the caller's socket as standard input and output;
//   door32   DOOR32.SYS of a telnet caller, the socket handed over as
//            descriptor 3 (standard input and output /dev/null);
//   telnet   DOOR.SYS on standard input and output, --telnet on the door's
//            command line.
// A fourth start, for the reading of the three, is the stdio one with the
// node log off (DisableLogging) and no place for the console socket
// (RuntimeDir names a file): what the two files the door makes at every
// start, TAVLEN.<node> and the console's socket, cost the caller. It has
// no target.
// Each round forks a child that puts the socket in place and execs the door
// (to "ENTER CHOICE [", then Q) or build/bin/trivial_program (which writes
// the same text to the same descriptor and ends); the two alternate. Where
// the caller speaks telnet, this side answers the door's offers at once, as
// a client does. The time runs from the exec, stamped by the child just
// before it, to the text's arrival: what the door costs. The fork and the
// child's set-up before the exec are the BBS's and are the same for any
// program; they are printed on their own (from the fork) and, added to
// both sides, pull a ratio towards 1. Best and median of each (default 60
// rounds), and the ratio with its target beside it. Nothing here fails on
// speed.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>

#include "bench/bench_support.h"

namespace {

using namespace bench;

constexpr std::string_view menu_end = "ENTER CHOICE [";

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Way {
    const char* name;
    const char* description;
    fs::path node;
    bool handed = false;    // the socket as descriptor 3
    bool telnet = false;    // the door speaks telnet on it
    std::vector<std::string> door_args;
    bool target = true;     // false: a start shown beside the others, without a target
};

// A telnet client's prompt answers to what arrived: agreement to every
// offer, and the window size (80 x 24) for NAWS.
std::string answers(std::string_view bytes) {
    constexpr unsigned char iac = 255, will = 251, wont = 252, do_ = 253, dont = 254, sb = 250, se = 240;
    constexpr unsigned char naws = 31;
    std::string out;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != iac) continue;
        const auto verb = static_cast<unsigned char>(bytes[i + 1]);
        const auto option = static_cast<unsigned char>(bytes[i + 2]);
        if (verb == will) {
            out += {static_cast<char>(iac), static_cast<char>(do_), static_cast<char>(option)};
        } else if (verb == do_) {
            out += {static_cast<char>(iac), static_cast<char>(will), static_cast<char>(option)};
            if (option == naws)
                out += {static_cast<char>(iac), static_cast<char>(sb), static_cast<char>(naws), 0, 80, 0, 24,
                        static_cast<char>(iac), static_cast<char>(se)};
        } else if (verb != wont && verb != dont) {
            continue;
        }
        i += 2;
    }
    return out;
}

struct Timing {
    double from_exec = -1;
    double from_fork = -1;
};

// One start of `program` the given way, timed to the menu's last text.
Timing start_once(const Way& way, const std::string& program, bool is_door, std::atomic<std::int64_t>* exec_stamp) {
    Timing t;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return t;
    std::vector<std::string> args{program};
    if (is_door) args.insert(args.end(), way.door_args.begin(), way.door_args.end());
    else if (way.handed) args.emplace_back("3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = (way.node / "door.err").string();
    exec_stamp->store(0);
    const auto forked = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (way.handed) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (sv[1] == 3) ::fcntl(3, F_SETFD, 0);
            else ::dup2(sv[1], 3);
        } else {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
        }
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (e >= 0) ::dup2(e, 2);
        if (::chdir(way.node.c_str()) != 0) ::_exit(126);
        ::unsetenv("TASK");
        ::unsetenv("COMSPEC");
        ::setenv("XDG_RUNTIME_DIR", way.node.parent_path().c_str(), 1);
        exec_stamp->store(now_ns());
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    Door run;
    run.pid = pid;
    run.fd = sv[0];
    std::string seen;
    char buf[65536];
    bool arrived = false;
    while (!arrived) {
        pollfd p{run.fd, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) break;
        const ssize_t n = ::read(run.fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        arrived = seen.find(menu_end) != std::string::npos;
        if (arrived) {
            const std::int64_t done = now_ns();
            t.from_fork = seconds_since(forked);
            t.from_exec = static_cast<double>(done - exec_stamp->load()) / 1e9;
        } else if (way.telnet) {
            const std::string reply = answers(std::string_view(buf, static_cast<std::size_t>(n)));
            if (!reply.empty()) run.send(reply);
        }
    }
    if (is_door) run.send("Q");
    rusage usage{};
    const int status = run.finish(&usage, 30);
    if (!arrived || (is_door && status != 10)) t = Timing{};
    return t;
}

void write_door32(const fs::path& node) {
    write_node_files(node, "../SFFAREA.DAT");
    std::error_code ec;
    fs::remove(node / "DOOR.SYS", ec);
    const char* lines[] = {"2", "3", "38400", "Bench BBS", "1", "Bench Caller", "BENCH CALLER", "100", "60", "1", "1"};
    std::string text;
    for (const char* l : lines) text += std::string(l) + "\r\n";
    write_file(node / "DOOR32.SYS", text);
}

}  // namespace

int main() {
    const int rounds = rounds_from_env(60);
    const fs::path root = make_temp_dir("startup");
    write_file(root / "SFFAREA.DAT", area_record("Bench Area", "../files/"));
    std::vector<Way> ways = {
        {"stdio", "DOOR.SYS, socket on standard input and output", root / "stdio", false, false, {}},
        {"door32", "DOOR32.SYS, telnet socket handed as descriptor 3", root / "door32", true, true, {}},
        {"telnet", "DOOR.SYS, socket on standard input and output, --telnet", root / "telnet", false, true, {"--telnet"}},
        {"bare", "as stdio, without the node log and the console socket (no target)", root / "bare", false, false, {},
         false},
    };
    for (Way& way : ways) {
        fs::create_directories(way.node);
        if (way.handed) write_door32(way.node);
        else write_node_files(way.node, "../SFFAREA.DAT");
        if (!way.target) {
            std::ofstream config(way.node / "TAVLEN.CFG", std::ios::binary | std::ios::app);
            config << "DisableLogging\r\nRuntimeDir " << (way.node / "TAVLEN.CFG").string() << "\r\n";
        }
    }
    auto* exec_stamp = static_cast<std::atomic<std::int64_t>*>(
        ::mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (exec_stamp == MAP_FAILED) return 1;
    new (exec_stamp) std::atomic<std::int64_t>(0);
    const std::string door = door_path();
    const std::string trivial = program_path("trivial_program");
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);

    std::printf("bench_startup: from the exec to \"ENTER CHOICE [\", %d alternating rounds a way (load %.2f)\n", rounds,
                load[0]);
    std::printf("  door: %s\n", door.c_str());
    bool all_ok = true;
    for (const Way& way : ways) {
        Times door_exec, door_fork, plain_exec, plain_fork;
        bool ok = true;
        for (int r = 0; ok && r < rounds; ++r) {
            // Which of the two goes first alternates as well.
            const bool door_first = r % 2 == 0;
            Timing d, p;
            if (door_first) d = start_once(way, door, true, exec_stamp);
            p = start_once(way, trivial, false, exec_stamp);
            if (!door_first) d = start_once(way, door, true, exec_stamp);
            ok = d.from_exec >= 0 && p.from_exec >= 0;
            door_exec.runs.push_back(d.from_exec);
            door_fork.runs.push_back(d.from_fork);
            plain_exec.runs.push_back(p.from_exec);
            plain_fork.runs.push_back(p.from_fork);
        }
        std::printf("  %-7s %s\n", way.name, way.description);
        if (!ok) {
            std::printf("          a run did not reach the menu (see %s)\n", (way.node / "door.err").c_str());
            all_ok = false;
            continue;
        }
        std::printf("          door       best %.3f ms, median %.3f ms\n", door_exec.min() * 1e3, door_exec.median() * 1e3);
        std::printf("          trivial C  best %.3f ms, median %.3f ms\n", plain_exec.min() * 1e3,
                    plain_exec.median() * 1e3);
        std::printf("          door/trivial %.2f best to best, %.2f median to median%s\n",
                    door_exec.min() / plain_exec.min(), door_exec.median() / plain_exec.median(),
                    way.target ? " (target at most 1.15)" : "");
        std::printf("          from the fork (the BBS's fork and set-up included): door %.3f / %.3f ms, trivial %.3f / "
                    "%.3f ms, ratio %.2f best, %.2f median\n",
                    door_fork.min() * 1e3, door_fork.median() * 1e3, plain_fork.min() * 1e3, plain_fork.median() * 1e3,
                    door_fork.min() / plain_fork.min(), door_fork.median() / plain_fork.median());
        Times door_before, plain_before;
        for (std::size_t i = 0; i < door_fork.runs.size(); ++i) {
            door_before.runs.push_back(door_fork.runs[i] - door_exec.runs[i]);
            plain_before.runs.push_back(plain_fork.runs[i] - plain_exec.runs[i]);
        }
        std::printf("          of it from the fork to the exec: door %.3f / %.3f ms, trivial %.3f / %.3f ms\n",
                    door_before.min() * 1e3, door_before.median() * 1e3, plain_before.min() * 1e3,
                    plain_before.median() * 1e3);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return all_ok ? 0 : 1;
}
