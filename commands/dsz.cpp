// dsz: the protocol driver the door runs for a download, on Linux.
//
//   dsz port N sx|sb|sz FILE
//
// Sends FILE over the caller's line with lrzsz (sx XModem, sb YModem batch,
// sz ZModem). The door hands the line over in DOOR_LINE_FD (one descriptor
// both ways) or DOOR_LINE_IN and DOOR_LINE_OUT; the port number is checked
// but not otherwise used, since the line is already open. The exit status
// is lrzsz's own. No shell is involved and FILE reaches lrzsz as one
// argument.
//
// lrzsz runs quietly (-q): its progress would be noise on the sysop's
// channel, and the door tells him the outcome itself. ZModem escapes every
// control character (sz -e) unless DOOR_LINE_ESCAPE is 0: a BBS between the
// door and the caller may turn LF into CR LF, expand TABs or drop the NUL
// after a CR, which no unescaped binary stream survives; the door sets 0
// only for a line it knows to be clean. XModem and YModem have no such
// escaping.
//
// On a socket or a pipe lrzsz replaces this process. On a terminal it does
// not get the terminal itself: at its end lrzsz drains the terminal and
// then flushes it both ways, and on a pty, whose drain waits for nothing,
// the flush throws away its last bytes (ZModem's "OO") whenever the
// caller's side has not read them yet; the receiver then repeats its ZFIN
// to a door that has taken the line back. So on a terminal lrzsz gets a
// socket pair, and dsz moves the bytes between it and the line (raw for
// the transfer, as lrzsz would set it) until lrzsz has ended and its last
// bytes are on their way.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int usage_status = 2;
constexpr int cannot_run_status = 126;
constexpr int not_found_status = 127;

void complain(const std::string& text) {
    std::fprintf(stderr, "dsz: %s\n", text.c_str());
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: dsz port N sx|sb|sz FILE\n");
    std::exit(usage_status);
}

// A descriptor number from the environment: digits only, and open.
bool descriptor_from_env(const char* name, int& fd) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 1'000'000) return false;
    }
    if (::fcntl(static_cast<int>(value), F_GETFD) == -1) return false;
    fd = static_cast<int>(value);
    return true;
}

bool port_number_valid(std::string_view text) {
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 255;
}

// The door may have left the line non-blocking; the flag belongs to the open
// file, which lrzsz shares, and lrzsz expects blocking reads and writes.
void make_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Puts the line on standard input and output, whatever numbers it came in.
bool attach_line(int in_fd, int out_fd) {
    int in_copy = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 10);
    int out_copy = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 10);
    if (in_copy < 0 || out_copy < 0) return false;
    if (::dup2(in_copy, 0) < 0 || ::dup2(out_copy, 1) < 0) return false;
    ::close(in_copy);
    ::close(out_copy);
    if (in_fd > 2) ::close(in_fd);
    if (out_fd > 2 && out_fd != in_fd) ::close(out_fd);
    make_blocking(0);
    make_blocking(1);
    return true;
}

// True unless the door said the line passes control characters unchanged.
bool escape_controls() {
    const char* text = std::getenv("DOOR_LINE_ESCAPE");
    return text == nullptr || std::string_view(text) != "0";
}

// Runs lrzsz's sender for the protocol (sx, else lsx, ...) on standard input
// and output. Returns only when it cannot be run, with the status to end
// with.
int exec_sender(const std::string& protocol, const char* file) {
    // An inherited "ignore" would turn a dropped line into endless EPIPEs.
    std::signal(SIGPIPE, SIG_DFL);
    const std::string prefixed = "l" + protocol;
    for (const std::string& name : {protocol, prefixed}) {
        // A ten-second wait for the receiver, the classic XModem timeout: a
        // receiver that never answers ends the send instead of hanging it.
        std::vector<char*> args = {const_cast<char*>(name.c_str()), const_cast<char*>("-q"),
                                   const_cast<char*>("-t"), const_cast<char*>("100")};
        if (protocol == "sz" && escape_controls()) args.push_back(const_cast<char*>("-e"));
        for (const char* rest : {"--", file}) args.push_back(const_cast<char*>(rest));
        args.push_back(nullptr);
        ::execvp(name.c_str(), args.data());
        if (errno != ENOENT) {
            complain("cannot run " + name + ": " + std::strerror(errno));
            return cannot_run_status;
        }
    }
    complain("cannot find " + protocol + " or " + prefixed + " along PATH (install lrzsz)");
    return not_found_status;
}

// Writes what it can of `pending` to fd; false when fd is gone.
bool write_some(int fd, std::string& pending) {
    const ssize_t w = ::write(fd, pending.data(), pending.size());
    if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
    return w >= 0 || errno == EINTR || errno == EAGAIN;
}

// The sender on a socket pair, its bytes moved to and from the terminal.
int send_through(int in_fd, int out_fd, const std::string& protocol, const char* file) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        complain(std::string("cannot make a socket pair: ") + std::strerror(errno));
        return cannot_run_status;
    }
    const int terminal = ::isatty(out_fd) ? out_fd : in_fd;
    termios saved{};
    const bool have_saved = ::tcgetattr(terminal, &saved) == 0;
    if (have_saved) {
        termios raw = saved;
        ::cfmakeraw(&raw);
        raw.c_cflag |= saved.c_cflag & (CRTSCTS | CLOCAL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(terminal, TCSANOW, &raw);
    }
    // A caller gone shows as the end of the line, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(sv[1], 0) < 0 || ::dup2(sv[1], 1) < 0) ::_exit(cannot_run_status);
        ::_exit(exec_sender(protocol, file));
    }
    ::close(sv[1]);
    if (pid < 0) {
        complain(std::string("cannot start the sender: ") + std::strerror(errno));
        return cannot_run_status;
    }
    const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string to_sender, to_line;
    bool line_open = true;
    int status = 0;
    char buf[65536];
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd p[4];
        nfds_t n = 0;
        const nfds_t line_at = n;
        if (line_open) p[n++] = {in_fd, POLLIN, 0};
        const nfds_t sender_at = n;
        p[n++] = {sv[0], static_cast<short>(POLLIN | (to_sender.empty() ? 0 : POLLOUT)), 0};
        if (line_open && !to_line.empty()) p[n++] = {out_fd, POLLOUT, 0};
        if (pid_fd >= 0) p[n++] = {pid_fd, POLLIN, 0};
        if (::poll(p, n, pid_fd >= 0 ? -1 : 50) < 0 && errno != EINTR) break;
        if (line_open && p[line_at].revents != 0) {
            const ssize_t r = ::read(in_fd, buf, sizeof buf);
            if (r > 0) {
                to_sender.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The caller is gone: the sender reads the end of its line.
                line_open = false;
                ::shutdown(sv[0], SHUT_WR);
            }
        }
        if (p[sender_at].revents & POLLIN) {
            const ssize_t r = ::read(sv[0], buf, sizeof buf);
            if (r > 0) to_line.append(buf, static_cast<std::size_t>(r));
        }
        if (!to_sender.empty() && !write_some(sv[0], to_sender)) to_sender.clear();
        if (line_open && !to_line.empty() && !write_some(out_fd, to_line)) line_open = false;
    }
    // The sender has ended: what it wrote last goes to the caller.
    for (ssize_t r; line_open && (r = ::read(sv[0], buf, sizeof buf)) > 0;)
        to_line.append(buf, static_cast<std::size_t>(r));
    while (line_open && !to_line.empty())
        if (!write_some(out_fd, to_line)) break;
    if (have_saved) ::tcsetattr(terminal, TCSADRAIN, &saved);
    if (pid_fd >= 0) ::close(pid_fd);
    ::close(sv[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) usage();
    std::string_view port_word = argv[1];
    if (port_word != "port" && port_word != "PORT") usage();
    if (!port_number_valid(argv[2])) {
        complain(std::string("bad port number: ") + argv[2]);
        usage();
    }
    std::string_view protocol = argv[3];
    if (protocol != "sx" && protocol != "sb" && protocol != "sz") {
        complain(std::string("unknown protocol: ") + argv[3]);
        usage();
    }
    const char* file = argv[4];
    if (!*file) usage();

    int in_fd = -1;
    int out_fd = -1;
    if (descriptor_from_env("DOOR_LINE_FD", in_fd)) {
        out_fd = in_fd;
    } else if (!descriptor_from_env("DOOR_LINE_IN", in_fd) ||
               !descriptor_from_env("DOOR_LINE_OUT", out_fd)) {
        complain("no caller's line handed over (DOOR_LINE_FD, or DOOR_LINE_IN and DOOR_LINE_OUT)");
        return usage_status;
    }
    make_blocking(in_fd);
    make_blocking(out_fd);
    if (::isatty(in_fd) || ::isatty(out_fd)) return send_through(in_fd, out_fd, std::string(protocol), file);
    if (!attach_line(in_fd, out_fd)) {
        complain(std::string("cannot take over the line: ") + std::strerror(errno));
        return usage_status;
    }
    return exec_sender(std::string(protocol), file);
}
