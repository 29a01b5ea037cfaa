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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kit/io/byte_queue.h"
#include "kit/io/calls.h"
#include "kit/io/copy.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"

namespace {

namespace io = dk::io;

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

std::int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
    if (io::sys().fcntl(static_cast<int>(value), F_GETFD, 0) == -1) return false;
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
    int flags = io::sys().fcntl(fd, F_GETFL, 0);
    if (flags != -1 && (flags & O_NONBLOCK)) io::sys().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Puts the line on standard input and output, whatever numbers it came in.
bool attach_line(int in_fd, int out_fd) {
    int in_copy = io::sys().fcntl(in_fd, F_DUPFD_CLOEXEC, 10);
    int out_copy = io::sys().fcntl(out_fd, F_DUPFD_CLOEXEC, 10);
    if (in_copy < 0 || out_copy < 0) return false;
    if (io::sys().dup2(in_copy, 0) < 0 || io::sys().dup2(out_copy, 1) < 0) return false;
    io::close(in_copy);
    io::close(out_copy);
    if (in_fd > 2) io::close(in_fd);
    if (out_fd > 2 && out_fd != in_fd) io::close(out_fd);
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
        io::sys().execvpe(name.c_str(), args.data(), environ);
        if (errno != ENOENT) {
            complain("cannot run " + name + ": " + std::strerror(errno));
            return cannot_run_status;
        }
    }
    complain("cannot find " + protocol + " or " + prefixed + " along PATH (install lrzsz)");
    return not_found_status;
}

// What the door's line is for the copy: a private, non-blocking opening of
// the terminal where /proc gives one (the open file itself stays blocking,
// as lrzsz and the door expect it), else the terminal as it is, looked at
// before each read or write, and written a little at a time.
struct LineEnd {
    io::Fd own;
    int fd = -1;
    bool look_first = false;
};

constexpr std::size_t careful_write = 256;

LineEnd open_line_end(int fd, int flags) {
    LineEnd end;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    end.own.reset(io::sys().open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    end.fd = end.own.valid() ? end.own.get() : fd;
    end.look_first = !end.own.valid();
    return end;
}

bool ready(int fd, short events) {
    io::PollSet look;
    look.add(fd, events);
    const io::IoResult r = look.wait_through_signals(0);
    return r.moved() && r.count > 0;
}

// Each way holds at most this much; a side whose queue is full is not read
// until the other has taken some of it.
constexpr std::size_t queue_bound = 64 * 1024;
// What the last of the sender's output gets to reach the caller once the
// sender has ended, counted from the last byte that moved.
constexpr int finish_stall_ms = 5000;

// The sender on a socket pair, its bytes moved to and from the terminal.
// Nothing here blocks: each way is a bounded queue, read only while it has
// room and written only as far as the other side takes it, so a caller who
// does not read holds up the sender (through the socket pair), never the
// other way, and the door's memory stays what the queues allow. A caller
// gone ends the send: the sender meets the end of its line both ways.
int send_through(int in_fd, int out_fd, const std::string& protocol, const char* file) {
    int sv[2];
    if (io::sys().socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        complain(std::string("cannot make a socket pair: ") + std::strerror(errno));
        return cannot_run_status;
    }
    io::Fd ours(sv[0]), theirs(sv[1]);
    const int terminal = io::sys().isatty(out_fd) ? out_fd : in_fd;
    termios saved{};
    const bool have_saved = io::sys().tcgetattr(terminal, &saved) == 0;
    if (have_saved) {
        termios raw = saved;
        ::cfmakeraw(&raw);
        raw.c_cflag |= saved.c_cflag & (CRTSCTS | CLOCAL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        io::sys().tcsetattr(terminal, TCSANOW, &raw);
    }
    // A caller gone shows as the end of the line, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = io::sys().fork();
    if (pid == 0) {
        if (io::sys().dup2(theirs.get(), 0) < 0 || io::sys().dup2(theirs.get(), 1) < 0)
            ::_exit(cannot_run_status);
        ::_exit(exec_sender(protocol, file));
    }
    theirs.reset();
    if (pid < 0) {
        complain(std::string("cannot start the sender: ") + std::strerror(errno));
        if (have_saved) io::sys().tcsetattr(terminal, TCSADRAIN, &saved);
        return cannot_run_status;
    }
    io::Fd pid_fd(io::sys().pidfd_open(pid, 0));

    const LineEnd line_in = open_line_end(in_fd, in_fd == out_fd ? O_RDWR : O_RDONLY);
    const LineEnd line_out = in_fd == out_fd && line_in.own.valid() ? LineEnd{io::Fd(), line_in.fd, false}
                                                                    : open_line_end(out_fd, O_WRONLY);
    auto from_line = [&](std::uint8_t* into, std::size_t n) {
        if (line_in.look_first && !ready(line_in.fd, POLLIN)) return io::IoResult::blocked();
        return io::read(line_in.fd, into, n);
    };
    auto to_line = [&](const std::uint8_t* from, std::size_t n) {
        if (line_out.look_first) {
            if (!ready(line_out.fd, POLLOUT)) return io::IoResult::blocked();
            n = std::min(n, careful_write);
        }
        return io::write(line_out.fd, from, n);
    };
    io::ByteQueue to_sender(queue_bound), to_caller(queue_bound);
    bool line_open = true, sender_reads = true, sender_writes = true;
    auto caller_gone = [&] {
        // The sender reads the end of its line and cannot write on.
        line_open = false;
        to_caller.clear();
        io::sys().shutdown(ours.get(), SHUT_RDWR);
    };

    io::PollSet watch;
    const io::PollSet::Slot line_slot = watch.add(line_in.fd, 0);
    const io::PollSet::Slot out_slot = watch.add(line_out.fd, 0);
    const io::PollSet::Slot sender_slot = watch.add(ours.get(), 0);
    const io::PollSet::Slot ended_slot = watch.add(pid_fd.get(), POLLIN);
    int status = 0;
    bool ended = false;
    std::int64_t stall_from = 0;
    for (;;) {
        const bool look = !pid_fd.valid() || (watch.revents(ended_slot) & POLLIN) != 0;
        if (!ended && look && io::sys().waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            watch.disable(ended_slot);
            stall_from = monotonic_ms();
        }
        // Done when the sender has ended and all it wrote has gone on, or
        // can no longer go anywhere.
        if (ended && (!line_open || (!sender_writes && to_caller.empty()))) break;
        if (ended && monotonic_ms() - stall_from > finish_stall_ms) break;

        const bool take_from_line = line_open && sender_reads && !to_sender.full();
        const bool take_from_sender = sender_writes && !to_caller.full();
        // A slot that wants nothing is left out: poll() would report a
        // hang-up on it at every turn.
        auto arm = [&](io::PollSet::Slot slot, int fd, short events) {
            watch.set_fd(slot, events != 0 ? fd : -1);
            watch.set_events(slot, events);
        };
        arm(line_slot, line_in.fd, take_from_line ? POLLIN : 0);
        arm(out_slot, line_out.fd, line_open && !to_caller.empty() ? POLLOUT : 0);
        arm(sender_slot, ours.get(),
            static_cast<short>((take_from_sender ? POLLIN : 0) | (sender_reads && !to_sender.empty() ? POLLOUT : 0)));
        const io::IoResult woke = watch.wait(pid_fd.valid() && !ended ? -1 : 50);
        if (woke.failed()) break;
        // A terminal hung up while its queue to the sender is full is not
        // read, but it is gone all the same.
        if (line_open && !take_from_line && watch.broken(out_slot)) caller_gone();

        // The caller's bytes to the sender.
        const io::CopyStep in = io::copy_step(from_line, to_sender, io::socket_sink(ours.get()),
                                              take_from_line && watch.readable(line_slot) ? queue_bound : 0);
        if (in.from.finished()) caller_gone();
        if (in.to.failed()) {
            // The sender has closed its end: what it did not take goes with it.
            sender_reads = false;
            to_sender.clear();
        }
        // The sender's bytes to the caller.
        const bool sender_ready = take_from_sender && watch.readable(sender_slot);
        if (line_open) {
            const io::CopyStep out = io::copy_step(io::socket_source(ours.get()), to_caller, to_line,
                                                   sender_ready ? queue_bound : 0);
            if (out.from.finished()) sender_writes = false;
            if (out.to.failed()) caller_gone();
            if (out.from.count + out.to.count > 0) stall_from = monotonic_ms();
        } else if (sender_ready) {
            // Nobody to pass it to: read and dropped, so the sender is not held up.
            std::uint8_t drop[4096];
            if (io::recv(ours.get(), drop, sizeof drop, MSG_DONTWAIT).finished()) sender_writes = false;
        }
    }
    if (!ended) {
        // Only an error of the wait itself ends the copy early.
        io::sys().kill(pid, SIGTERM);
        io::sys().waitpid(pid, &status, 0);
    }
    if (have_saved) io::sys().tcsetattr(terminal, TCSADRAIN, &saved);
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
    if (io::sys().isatty(in_fd) || io::sys().isatty(out_fd))
        return send_through(in_fd, out_fd, std::string(protocol), file);
    if (!attach_line(in_fd, out_fd)) {
        complain(std::string("cannot take over the line: ") + std::strerror(errno));
        return usage_status;
    }
    return exec_sender(std::string(protocol), file);
}
