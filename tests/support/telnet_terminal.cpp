#include "tests/support/telnet_terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace dk::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Writes as much of out as fd accepts now and keeps the rest for a later call. The socket end is
// in blocking mode, so it needs MSG_DONTWAIT; the master is already non-blocking.
void move(int fd, std::string& out, bool socket) {
    while (!out.empty()) {
        const ssize_t w = socket ? ::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, out.data(), out.size());
        if (w <= 0) return;
        out.erase(0, static_cast<std::size_t>(w));
    }
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<Handed>& handed,
            const std::string& err_path, bool controlling, const std::vector<std::string>& env) {
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> av = argv_pointers(a), ev = argv_pointers(e);
    const pid_t pid = ::fork();
    // The parent leaves here, with -1 if fork failed. The child below ends only through exec or
    // _exit, so it never returns into the test's code.
    if (pid != 0) return pid;
    ::setsid();
    // Each descriptor first goes above every number it may be handed as.
    std::vector<Handed> moved;
    for (const Handed& h : handed) {
        // Copies at 100 or above cannot be overwritten by the dup2 calls below, even when one
        // entry's target is another's source. dup2 does not carry close-on-exec over, so the final
        // numbers survive the exec.
        const int fd = h.fd >= 0 ? ::fcntl(h.fd, F_DUPFD_CLOEXEC, 100) : ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) ::_exit(126);
        moved.push_back({fd, h.as});
    }
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
    for (const Handed& h : moved)
        if (::dup2(h.fd, h.as) < 0) ::_exit(126);
    // With 0 and 1 handed over, highest stays 2 and everything from 3 up is closed. With 0, 1 and
    // 5, the loop below also closes 3 and 4 but keeps standard error.
    int highest = STDERR_FILENO;
    for (const Handed& h : moved) highest = std::max(highest, h.as);
    ::close_range(static_cast<unsigned>(highest) + 1, ~0U, 0);
    for (int fd = 0; fd < highest; ++fd) {
        bool keep = fd == STDERR_FILENO;
        for (const Handed& h : moved) keep = keep || h.as == fd;
        if (!keep) ::close(fd);
    }
    // Taking a controlling terminal needs a session leader without one, hence the setsid above,
    // and descriptor 0 already in place. Status 125 sets this failure apart from 126 for other
    // setup and 127 for exec.
    if (controlling && ::ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) ::_exit(125);
    // Changing directory comes after the log is opened, so a relative err_path is resolved against
    // the test's directory, not dir.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(av[0], av.data(), ev.data());
    ::_exit(127);
}

Started::~Started() {
    for (pid_t pid : pids) {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal; 0 would hit the test's own process group.
        if (pid <= 0) continue;
        ::kill(pid, SIGKILL);
        wait_pid(pid, 5000);
    }
}

Terminal::Terminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::Terminal(int connection) : master_(connection) {
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
    close_slave();
    if (master_ >= 0) ::close(master_);
}

void Terminal::close_slave() {
    if (slave_ >= 0) ::close(slave_);
    // The reset makes a second call, such as the destructor's, harmless: the number may belong to
    // another descriptor by then.
    slave_ = -1;
}

bool Terminal::read_until(std::string_view needle, int timeout_ms) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (!pending_.empty()) {
            show(pending_[0]);
            pending_.erase(0, 1);
            // The match must lie wholly after cursor_, so text that satisfied one call cannot
            // satisfy the next. With cursor_ at 10 and a needle of 2, the text must reach 12
            // characters first.
            if (text_.size() >= cursor_ + needle.size() &&
                text_.compare(text_.size() - needle.size(), needle.size(), needle) == 0) {
                cursor_ = text_.size();
                return true;
            }
        }
        if (!take(ms_left(deadline))) return false;
    }
}

void Terminal::resize(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ";
}

void Terminal::type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t w = ::write(master_, keys.data(), keys.size());
        // A full line is retried after a millisecond without a time limit; an error other than
        // EAGAIN or EINTR drops the remaining keys.
        if (w > 0) keys.remove_prefix(static_cast<std::size_t>(w));
        else if (w < 0 && errno != EAGAIN && errno != EINTR) return;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Terminal::receive(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
                      int timeout_ms) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    const pid_t pid = spawn(argv, dir, {{sv[1], 0}, {sv[1], 1}}, log, false, door_environment());
    // sv[1] stays open here too: what the receiver never read of the line
    // (the door's next screen, when it outlasts the transfer) is read back
    // from it once the receiver has ended, as a terminal would show it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string to_receiver = pending_, to_line;
    pending_.clear();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    int status = -1;
    char buf[65536];
    ssize_t r;
    while (status < 0 && ms_left(deadline) > 0) {
        pollfd p[3] = {{master_, static_cast<short>(POLLIN | (to_line.empty() ? 0 : POLLOUT)), 0},
                       {sv[0], static_cast<short>(POLLIN | (to_receiver.empty() ? 0 : POLLOUT)), 0},
                       {pidfd, POLLIN, 0}};
        ::poll(p, 3, 50);
        status = wait_pid(pid, 0);
        if (status < 0) {
            while ((r = ::read(master_, buf, sizeof buf)) > 0) to_receiver.append(buf, static_cast<std::size_t>(r));
            move(sv[0], to_receiver, true);
        }
        while ((r = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) to_line.append(buf, static_cast<std::size_t>(r));
        move(master_, to_line, false);
    }
    if (status < 0) {
        ::kill(pid, SIGKILL);
        wait_pid(pid, 5000);
    }
    // The receiver's last bytes still go to the line; what it did not take
    // is the terminal's to show.
    while (!to_line.empty() && ms_left(deadline) > 0) {
        move(master_, to_line, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string unread;
    while ((r = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) unread.append(buf, static_cast<std::size_t>(r));
    pending_ = unread + to_receiver;
    if (pidfd >= 0) ::close(pidfd);
    ::close(sv[0]);
    ::close(sv[1]);
    return status;
}

bool Terminal::take(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(r));
    return true;
}

void Terminal::show(char c) {
    raw_ += c;
    const auto u = static_cast<unsigned char>(c);
    // State 0 is plain text, 1 follows ESC, and 2 is inside a sequence opened by ESC [. In ESC [ 3
    // 1 m the digits lie below 0x40 and are skipped, and m ends it. esc_ outlives the call, so a
    // sequence split between reads is still removed.
    switch (esc_) {
    case 0: if (u == 0x1B) esc_ = 1; else text_ += c; break;
    case 1: esc_ = u == '[' ? 2 : 0; break;
    default: if (u >= 0x40 && u <= 0x7E) esc_ = 0; break;
    }
}

Listener::Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname writes it back.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "no loopback listener";
        return;
    }
    port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

int Listener::accept_one(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

pid_t start_telnet_client(Terminal& term, const std::string& dir, const std::string& host, int port) {
    const pid_t pid = spawn({"telnet", "-8", "-E", host, std::to_string(port)}, dir,
                            {{term.slave(), 0}, {term.slave(), 1}}, dir + "/telnet.err", true,
                            door_environment({{"HOME", dir}, {"TERM", "ansi"}}));
    // The child has its own copies since the fork. With the test's copy closed, the master sees a
    // hangup once the last holder of the slave ends.
    term.close_slave();
    return pid;
}

}  // namespace dk::testing
