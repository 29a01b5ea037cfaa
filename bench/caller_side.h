// The caller's side of a download for the benchmarks: lrzsz's receiver
// behind a small telnet client of the benchmark's own, and a comparison of
// what arrived with what was sent.
#pragma once

#include <sys/prctl.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kit/serial/telnet.h"

namespace bench {

// The caller's side: the receiver (lrzsz's rz, rb or rx) in dir, and
// between it and the line either a plain copy or a telnet client's work
// (commands out, 0xFF doubled back).
// Runs in a process of its own until the receiver has ended, and ends
// with its status.
inline pid_t start_caller(int line, bool telnet, const fs::path& dir, std::vector<std::string> receiver) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::_exit(1);
    const pid_t rz = ::fork();
    if (rz == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (std::string& a : receiver) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    dk::serial::TelnetSession session;
    std::string to_rz, to_line;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        int status = 0;
        if (::waitpid(rz, &status, WNOHANG) == rz) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        pollfd p[2] = {{line, static_cast<short>(to_rz.size() < (1 << 20) ? POLLIN : 0), 0},
                       {sv[0], static_cast<short>(POLLIN | (to_rz.empty() ? 0 : POLLOUT)), 0}};
        if (!to_line.empty()) p[0].events |= POLLOUT;
        ::poll(p, 2, 20);
        ssize_t r = ::recv(line, buf.data(), buf.size(), MSG_DONTWAIT);
        for (std::size_t i = 0, n = r > 0 ? static_cast<std::size_t>(r) : 0; i < n;) {
            // Between commands the bytes up to the next 0xFF are data as they stand.
            if (!telnet || session.between_commands()) {
                const void* iac = telnet ? std::memchr(buf.data() + i, 0xFF, n - i) : nullptr;
                const std::size_t end = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - buf.data()) : n;
                to_rz.append(reinterpret_cast<const char*>(buf.data()) + i, end - i);
                i = end;
                if (i == n) break;
            }
            const int b = session.feed(buf[i++]);
            if (b >= 0) to_rz += static_cast<char>(b);
        }
        r = ::recv(sv[0], buf.data(), buf.size(), MSG_DONTWAIT);
        if (r > 0) {
            if (telnet) dk::serial::append_telnet_data(to_line, buf.data(), static_cast<std::size_t>(r));
            else to_line.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(r));
        }
        ssize_t w = to_rz.empty() ? 0 : ::send(sv[0], to_rz.data(), to_rz.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) to_rz.erase(0, static_cast<std::size_t>(w));
        w = to_line.empty() ? 0 : ::send(line, to_line.data(), to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) to_line.erase(0, static_cast<std::size_t>(w));
    }
}

inline bool same_file(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        if (std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
    }
}

}  // namespace bench
