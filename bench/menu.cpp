// bench_menu: how long a telnet caller waits for the main menu, from the
// exec of a fresh door to the end of "ENTER CHOICE [", against a trivial C
// program started the same way.
//
//   [BENCH_ROUNDS=n] [BENCH_DOOR=path] bench_menu
//
// The door runs with --telnet on a socket pair (a DOOR.SYS caller, a small
// area file), as a BBS that hands its telnet socket to the door on
// standard input and output starts it, and the caller's side is either
// silent (a raw TCP client, a pass-through that swallows the offers: it
// answers nothing) or prompt (it answers every offer the moment it reads
// it, as a telnet client does, and reports an 80 x 24 window). The anchor
// is build/bin/trivial_program, which writes the same text and ends. The
// three alternate round by round; the best and the median of each are
// printed (default 21 rounds) with their ratios. Goal: the door within 1.2
// times the trivial program, silent client or prompt. Nothing here fails
// on speed.
#include "bench/bench_support.h"
#include "kit/serial/telnet.h"

namespace {

using namespace bench;
namespace t = dk::serial::telnet;

// The answers a prompt client owes for what it has read so far, the bytes
// being scanned from `at` on: DO is agreed to with WILL (and DO NAWS with
// the window size at once), WILL with DO.
std::string answers(const std::string& seen, std::size_t& at) {
    std::string out;
    for (; at + 2 < seen.size(); ++at) {
        if (static_cast<std::uint8_t>(seen[at]) != t::iac) continue;
        const auto verb = static_cast<std::uint8_t>(seen[at + 1]);
        const auto option = static_cast<char>(seen[at + 2]);
        if (verb == t::do_) {
            out += {static_cast<char>(t::iac), static_cast<char>(t::will), option};
            if (static_cast<std::uint8_t>(option) == t::naws)
                out += {static_cast<char>(t::iac), static_cast<char>(t::sb), static_cast<char>(t::naws), 0, 80, 0, 24,
                        static_cast<char>(t::iac), static_cast<char>(t::se)};
        } else if (verb == t::will) {
            out += {static_cast<char>(t::iac), static_cast<char>(t::do_), option};
        } else {
            continue;
        }
        at += 2;
    }
    return out;
}

// Seconds from the fork to the menu's last text, or -1.
double to_menu(const fs::path& node, const std::string& program, bool is_door, bool prompt) {
    const char* needle = "ENTER CHOICE [";
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    const std::string err = (node / "door.err").string();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) ::dup2(e, 2);
        if (::chdir(node.c_str()) != 0) ::_exit(126);
        ::setenv("XDG_RUNTIME_DIR", node.parent_path().c_str(), 1);
        ::execl(program.c_str(), program.c_str(), is_door ? "--telnet" : nullptr, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    std::string seen;
    std::size_t scanned = 0;
    double took = -1;
    char buf[4096];
    while (took < 0 && seconds_since(start) < 30) {
        pollfd p{sv[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::read(sv[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (prompt) {
            const std::string reply = answers(seen, scanned);
            if (!reply.empty() && ::send(sv[0], reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        if (seen.find(needle) != std::string::npos) took = seconds_since(start);
    }
    if (is_door && ::send(sv[0], "Q", 1, MSG_NOSIGNAL) < 0) took = -1;
    // The end of the call is no part of the figure.
    while (::read(sv[0], buf, sizeof buf) > 0) {
    }
    ::close(sv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return took;
}

}  // namespace

int main() {
    const int rounds = rounds_from_env(21);
    fs::path root = make_temp_dir("menu");
    fs::path node = root / "node1";
    fs::create_directories(node);
    write_file(root / "SFFAREA.DAT", area_record("Bench Area", "../files/"));
    write_node_files(node, "../SFFAREA.DAT");
    const char* door_env = std::getenv("BENCH_DOOR");
    const std::string door = door_env && *door_env ? door_env : door_path();
    const std::string trivial = program_path("trivial_program");
    ::signal(SIGPIPE, SIG_IGN);

    Times silent, prompt, plain;
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        const double s = to_menu(node, door, true, false);
        const double t = to_menu(node, trivial, false, false);
        const double p = to_menu(node, door, true, true);
        ok = s >= 0 && t >= 0 && p >= 0;
        silent.runs.push_back(s);
        plain.runs.push_back(t);
        prompt.runs.push_back(p);
    }
    std::printf("bench_menu: fresh door with --telnet, from the exec to \"ENTER CHOICE [\", %d rounds\n", rounds);
    if (!ok) {
        std::printf("  a run did not reach the menu\n");
    } else {
        std::printf("  door, client silent   best %7.2f ms, median %7.2f ms\n", silent.min() * 1e3,
                    silent.median() * 1e3);
        std::printf("  door, client prompt   best %7.2f ms, median %7.2f ms\n", prompt.min() * 1e3,
                    prompt.median() * 1e3);
        std::printf("  trivial C             best %7.2f ms, median %7.2f ms\n", plain.min() * 1e3,
                    plain.median() * 1e3);
        std::printf("  silent/trivial %.2f best to best, %.2f median to median (target at most 1.20)\n",
                    silent.min() / plain.min(), silent.median() / plain.median());
        std::printf("  prompt/trivial %.2f best to best, %.2f median to median (target at most 1.20)\n",
                    prompt.min() / plain.min(), prompt.median() / plain.median());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
