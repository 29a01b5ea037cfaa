// bench_telnet_relay: what the telnet relay costs a transfer. A ZModem
// send of a 70 MB list (the shipped dsz running lrzsz's sz, as the door
// runs it) to lrzsz's rz, once on a plain socket line and once on a telnet
// line, where the door relays between sz and the caller and doubles every
// 0xFF. On the caller's side a small telnet client of the benchmark's own
// sits between the line and rz in both cases (a plain copy on the plain
// line), so the difference is the door's relay (target: the telnet send
// within 1.2 times the plain one).
//
//   [BENCH_ROUNDS=n] bench_telnet_relay [MEGABYTES]
#include <sys/prctl.h>

#include <memory>

#include "bench/bench_support.h"
#include "bench/caller_side.h"
#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"
#include "kit/serial/fd_line.h"
#include "kit/serial/telnet.h"

namespace {

using namespace bench;
namespace platform = dk::platform;

// A list of about `bytes` bytes: listing lines with their CP437 text, one
// 0xFF (a CP437 blank) in every hundred lines.
std::uint64_t write_list(const fs::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::uint64_t written = 0;
    char line[160];
    for (std::uint64_t i = 0; written < bytes; ++i) {
        const int n = std::snprintf(line, sizeof line, "F%07llu.ZIP    123,456 06-15-93  Generated entry %llu %s\r\n",
                                    static_cast<unsigned long long>(i), static_cast<unsigned long long>(i),
                                    i % 100 == 0 ? "caf\x82\xff\xc4\xc4" : "of the bench's long list");
        out.write(line, n);
        written += static_cast<std::uint64_t>(n);
    }
    return written;
}

// One send; its wall time, or a negative figure when it failed.
double send_once(const fs::path& root, const fs::path& list, bool telnet, double* door_cpu) {
    const fs::path received = root / (telnet ? "received-telnet" : "received-plain");
    fs::remove_all(received);
    fs::create_directories(received);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    auto fd_line = std::make_unique<platform::posix::FdLine>(sv[0], sv[0], 0, 0, false);
    fd_line->set_layers({telnet, false, false, false});
    const pid_t caller = start_caller(sv[1], telnet, received, {"rz", "-q", "-y"});
    ::close(sv[1]);
    auto clock = platform::posix::make_clock();
    auto process = platform::posix::make_process();
    platform::install(platform::Platform{fd_line.get(), clock.get(), nullptr, nullptr, process.get()});
    fd_line->open(115200);  // the telnet line offers and waits a moment for answers first

    platform::ChildSpec child;
    child.program = (fs::path(door_path()).parent_path() / "dsz").string();
    child.args = {"port", "1", "sz", list.string()};
    child.on_console = false;
    // sz's progress report is no figure of ours.
    const int saved_err = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    child.line = fd_line->release();
    const bool started = process->run_child(child);
    fd_line->reclaim();
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    int status = 0;
    ::waitpid(caller, &status, 0);
    const double took = seconds_since(start);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (door_cpu != nullptr) *door_cpu = cpu_seconds(after) - cpu_seconds(before);
    fd_line->close();
    ::close(sv[0]);
    const bool whole = started && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                       same_file(list, received / list.filename());
    return whole ? took : -took;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 70.0;
    const int rounds = rounds_from_env(3);
    const fs::path root = make_temp_dir("telnet-relay");
    const fs::path list = root / "1.TXT";
    const std::uint64_t bytes = write_list(list, static_cast<std::uint64_t>(megabytes * 1e6));
    const double mb = static_cast<double>(bytes) / 1e6;
    ::signal(SIGPIPE, SIG_IGN);

    Times plain, telnet;
    double plain_cpu = 0, telnet_cpu = 0;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        for (bool over_telnet : {false, true}) {
            double cpu = 0;
            const double t = send_once(root, list, over_telnet, &cpu);
            (over_telnet ? telnet_cpu : plain_cpu) += cpu;
            if (t < 0) {
                std::fprintf(stderr, "bench_telnet_relay: the %s send did not arrive whole\n",
                             over_telnet ? "telnet" : "plain");
                ok = false;
            }
            (over_telnet ? telnet : plain).runs.push_back(t < 0 ? -t : t);
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);

    std::printf("bench_telnet_relay: ZModem send of a %.1f MB list, %d rounds\n", mb, rounds);
    std::printf("  plain socket  best %.3f s, median %.3f s; %.1f MB/s\n", plain.min(), plain.median(),
                mb / plain.min());
    std::printf("  telnet relay  best %.3f s, median %.3f s; %.1f MB/s\n", telnet.min(), telnet.median(),
                mb / telnet.min());
    std::printf("  telnet/plain %.2f best to best, %.2f median to median (target at most 1.20)\n",
                telnet.min() / plain.min(), telnet.median() / plain.median());
    std::printf("  the door's processor time a send: %.3f s relaying, %.3f s on the plain line\n",
                telnet_cpu / rounds, plain_cpu / rounds);
    return ok ? 0 : 1;
}
