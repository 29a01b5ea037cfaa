// bench_transfer: a download through the door as the caller meets it,
// against the bare sender to the same receiver over the same kind of line.
//
//   [BENCH_ROUNDS=n] [BENCH_PROTOCOLS=ZYX] [BENCH_DOOR=path] bench_transfer [MB [XY_MB]]
//
// A synthetic BBS with about MB of listings (default 50) for ZModem, and
// one of XY_MB (default 5) for X and YModem, whose every block waits for
// the receiver's answer. Each round,
// for each protocol and with the door's telnet layer off and on (Telnet No
// or Yes in TAVLEN.CFG, the line a socket pair on standard input and
// output), a fresh door builds the entire list, the caller takes it
// uncompressed with the protocol, and the time runs from his last key (M,
// back to the main menu after the download) to the end of lrzsz's receiver
// (rz, rb, rx), which he starts when the door says to begin. The anchor,
// timed in the same round, is lrzsz's sender run as dsz runs it on these
// lines (sz, sb, sx with -q -t 100, and sz with -e: neither line is known
// to pass control characters unchanged, the caller's client here agreeing
// to no telnet option) on a socket pair, its standard error a file as the
// door's is, from its fork to the receiver's end. On
// the caller's side a small client of the benchmark's own sits between the
// line and the receiver in every case (a plain copy, or telnet's work on a
// telnet line). The best and the median of each are printed with their
// ratios (target: within 1.05 times the bare sender). Beside them, not a
// target, the bare sender through one process that only copies the bytes
// (poll, read, write): the least any program between the sender and the
// caller costs, as the door's relay on a telnet line is; X and YModem wait
// for every block's answer, so such a hop costs them its wake-ups twice per
// block. Nothing here fails on speed.
#include <sys/wait.h>

#include "bench/bench_support.h"
#include "bench/caller_side.h"

namespace {

using namespace bench;

struct Protocol {
    char key;
    const char* sender;
    std::vector<std::string> receiver;
    const char* name;
};

const Protocol kProtocols[] = {
    {'Z', "sz", {"rz", "-q", "-y"}, "ZModem"},
    {'Y', "sb", {"rb", "-q", "-y"}, "YModem"},
    {'X', "sx", {"rx", "-q", "1.TXT"}, "XModem"},
};

double wait_caller(pid_t caller, const fs::path& sent, const fs::path& dir, Clock::time_point start) {
    int status = 0;
    ::waitpid(caller, &status, 0);
    const double took = seconds_since(start);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) std::fprintf(stderr, "bench_transfer: the receiver ended with status %d\n", status);
    // XModem pads its last block with Ctrl-Z: only the sent length counts.
    std::error_code ec;
    const fs::path got = dir / "1.TXT";
    if (fs::file_size(got, ec) > fs::file_size(sent, ec)) fs::resize_file(got, fs::file_size(sent, ec), ec);
    return ok && same_file(sent, got) ? took : -1;
}

fs::path fresh_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

// The download through a fresh door in node; seconds from the key to the
// receiver's end, or -1.
double through_door(const std::string& door_program, const fs::path& node, const Protocol& p, bool telnet) {
    const fs::path dir = fresh_dir(node.parent_path() / "received");
    Door door;
    bool ok = door.start(node, door_program) && door.read_until("ENTER CHOICE [", 30);
    door.send("1");
    ok = ok && door.read_until("ENTER ARCHIVE TYPE [", 600);
    door.send("N");
    ok = ok && door.read_until("ENTER PROTOCOL [", 60);
    door.send(std::string(1, p.key));
    ok = ok && door.read_until("After Download? [", 60);
    double took = -1;
    if (ok) {
        const auto start = Clock::now();
        door.send("M");
        if (door.read_until(" to Abort Download\n\r\n\r", 60)) {
            const pid_t caller = start_caller(door.fd, telnet, dir, p.receiver);
            took = wait_caller(caller, node / "1.TXT", dir, start);
            // The door removes its work files at the end of the call; the
            // bare sender sends this copy.
            std::error_code ec;
            fs::copy_file(node / "1.TXT", node.parent_path() / "1.TXT", fs::copy_options::overwrite_existing, ec);
        }
        if (!door.read_until("ENTER CHOICE [", 120)) took = -1;
        door.send("Q");
    }
    rusage usage{};
    if (door.pid > 0 && door.finish(&usage, 60) != 10) took = -1;
    return took;
}

// A process that only copies bytes between two sockets, one poll, read and
// write per turn: what any program between the sender and the caller (the
// door's relay on a telnet line) costs at the least. Ends with either side.
pid_t start_copy_hop(int a, int b) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char> buf(65536);
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            const ssize_t r = ::recv(p[i].fd, buf.data(), buf.size(), 0);
            if (r <= 0) ::_exit(0);
            for (ssize_t off = 0; off < r;) {
                const ssize_t w = ::send(p[1 - i].fd, buf.data() + off, static_cast<std::size_t>(r - off), MSG_NOSIGNAL);
                if (w <= 0) ::_exit(0);
                off += w;
            }
        }
    }
}

// The bare sender on a socket pair, as dsz runs it (with hop, one plain copy
// between it and the caller); seconds from its fork to the receiver's end,
// or -1.
double bare(const fs::path& file, const fs::path& root, const Protocol& p, bool hop = false) {
    const fs::path dir = fresh_dir(root / "received");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    int hv[2] = {-1, -1};
    if (hop && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hv) != 0) return -1;
    const auto start = Clock::now();
    const pid_t sender = ::fork();
    if (sender == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        // Its standard error a file, as the door's is here: lrzsz reports
        // its progress there unless it is told to be quiet.
        const int err = ::open((root / "bare.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        std::vector<const char*> args = {p.sender, "-q", "-t", "100"};
        if (p.key == 'Z') args.push_back("-e");
        for (const char* rest : {"--", file.c_str()}) args.push_back(rest);
        args.push_back(nullptr);
        ::execvp(p.sender, const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    ::close(sv[1]);
    const pid_t copier = hop ? start_copy_hop(sv[0], hv[0]) : -1;
    const pid_t caller = start_caller(hop ? hv[1] : sv[0], false, dir, p.receiver);
    ::close(sv[0]);
    if (hop) {
        ::close(hv[0]);
        ::close(hv[1]);
    }
    const double took = wait_caller(caller, file, dir, start);
    int status = 0;
    ::waitpid(sender, &status, 0);
    if (copier > 0) {
        ::kill(copier, SIGKILL);
        ::waitpid(copier, &status, 0);
    }
    return took;
}

// The protocols of `which` through fresh doors on a BBS of about
// `megabytes` of listings in root; false when a download did not arrive
// whole.
bool run(const fs::path& root, double megabytes, const std::string& which, int rounds) {
    const char* door_env = std::getenv("BENCH_DOOR");
    const std::string door = door_env && *door_env ? door_env : door_path();
    // About 70 bytes a listing line, 100 areas.
    const int entries = std::max(1, static_cast<int>(megabytes * 1e6 / 100 / 72));
    std::uint64_t listing_bytes = 0;
    make_bbs(root, 100, entries, &listing_bytes);
    const fs::path plain_node = root / "plain", telnet_node = root / "telnet";
    for (const fs::path& node : {plain_node, telnet_node}) {
        fs::create_directories(node);
        write_node_files(node, "..\\SFFAREA.DAT");
        std::ofstream(node / "TAVLEN.CFG", std::ios::app) << (node == telnet_node ? "Telnet Yes\r\n" : "Telnet No\r\n");
    }

    bool ok = true;
    std::printf("bench_transfer: downloads of the entire list (%.1f MB of listings), %d rounds\n",
                static_cast<double>(listing_bytes) / 1e6, rounds);
    for (const Protocol& p : kProtocols) {
        if (which.find(p.key) == std::string::npos) continue;
        Times anchor, plain, telnet, hopped;
        for (int r = 0; ok && r < rounds; ++r) {
            const double d = through_door(door, plain_node, p, false);
            const double b = bare(root / "1.TXT", root, p);
            const double t = through_door(door, telnet_node, p, true);
            const double h = bare(root / "1.TXT", root, p, true);
            ok = d >= 0 && b >= 0 && t >= 0 && h >= 0;
            plain.runs.push_back(d);
            anchor.runs.push_back(b);
            telnet.runs.push_back(t);
            hopped.runs.push_back(h);
        }
        if (!ok) {
            std::printf("  %s: a download did not arrive whole\n", p.name);
            break;
        }
        std::error_code ec;
        const double mb = static_cast<double>(fs::file_size(root / "1.TXT", ec)) / 1e6;
        std::printf("  %s of %.1f MB\n", p.name, mb);
        std::printf("    bare %s           best %.3f s, median %.3f s\n", p.sender, anchor.min(), anchor.median());
        std::printf("    door, telnet off  best %.3f s, median %.3f s\n", plain.min(), plain.median());
        std::printf("    door, telnet on   best %.3f s, median %.3f s\n", telnet.min(), telnet.median());
        std::printf("    off/bare %.3f best to best, %.3f median to median (target at most 1.05)\n",
                    plain.min() / anchor.min(), plain.median() / anchor.median());
        std::printf("    on/bare  %.3f best to best, %.3f median to median (target at most 1.05)\n",
                    telnet.min() / anchor.min(), telnet.median() / anchor.median());
        // Not a target: what one process between sender and caller costs
        // by itself, beside which the door's relay on a telnet line stands.
        std::printf("    bare %s through one plain copy  best %.3f s, median %.3f s: %.3f / %.3f of bare;"
                    " door, telnet on %.3f / %.3f of it\n",
                    p.sender, hopped.min(), hopped.median(), hopped.min() / anchor.min(),
                    hopped.median() / anchor.median(), telnet.min() / hopped.min(),
                    telnet.median() / hopped.median());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
    const double block_megabytes = argc > 2 ? std::atof(argv[2]) : 5.0;
    const int rounds = rounds_from_env(3);
    const char* which = std::getenv("BENCH_PROTOCOLS");
    const std::string protocols = which && *which ? which : "ZYX";
    ::signal(SIGPIPE, SIG_IGN);
    // The door finds dsz, as an installed one does, along PATH.
    const std::string bin = fs::path(door_path()).parent_path().string();
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    // X and YModem wait for the receiver's answer to every block (and
    // lrzsz spends seconds of its own at their ends): they get less.
    std::string zmodem, blocks;
    for (char c : protocols) (c == 'Z' ? zmodem : blocks) += c;
    bool ok = true;
    for (const auto& [which, size] : {std::pair{zmodem, megabytes}, std::pair{blocks, block_megabytes}}) {
        if (which.empty()) continue;
        const fs::path root = make_temp_dir("transfer");
        ok = run(root, size, which, rounds) && ok;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return ok ? 0 : 1;
}
