// The sysop's side of the node console: `tavlen --attach N` shows node N's
// local screen on this terminal and sends the keys typed here to the door,
// and `tavlen --who` asks every running node what its call is doing.
//
// The door draws the screen for this terminal (the renderer runs there, as
// for a local console) and decodes the keys; this side only relays, keeps
// the terminal raw on its alternate screen, and watches for the detach key.
// When the sysop's shell key is pressed here the door sends the master of
// the shell's pty, and this side relays the pty until the door draws again.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/io/byte_queue.h"
#include "kit/io/calls.h"
#include "kit/io/copy.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"
#include "kit/platform/console_protocol.h"
#include "kit/platform/posix_console.h"

namespace dk::platform {

namespace {

namespace proto = dk::platform::console;
using io::sys;

constexpr unsigned char detach_key = 0x1D;  // Ctrl-]
constexpr int who_patience_ms = 2000;
constexpr std::size_t notices_kept = 8;
constexpr const char* enter_screen = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr const char* leave_screen = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The shell's pty and this terminal: what each way holds, and what one
// wake of the loop moves at most, so that neither way starves the other
// or the door's messages.
constexpr std::size_t shell_queue_bytes = 16 * 1024;
constexpr std::size_t shell_turn_bytes = 16 * 1024;
// What the shell wrote before it ended, at most, goes out after its end.
constexpr int shell_finish_turns = 64;

// Set by the handler and read by the loops. A volatile sig_atomic_t is the type a handler may
// store to without tearing.
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

void say(const std::string& text) {
    std::string line = text + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const io::IoResult w = io::write(STDERR_FILENO, rest.data(), rest.size());
        if (!w.moved() || w.count == 0) return;
        rest.remove_prefix(w.count);
    }
}

bool write_all(int fd, std::string_view bytes) {
    io::PollSet room;
    room.add(fd, POLLOUT);
    while (!bytes.empty()) {
        const io::IoResult w = io::write(fd, bytes.data(), bytes.size());
        if (w.would_block()) {
            room.wait(100);
            continue;
        }
        if (!w.moved() || w.count == 0) return false;
        bytes.remove_prefix(w.count);
    }
    return true;
}

std::string node_dir(const std::string& setting) {
    return proto::runtime_dir(setting, std::getenv("XDG_RUNTIME_DIR"), static_cast<unsigned>(sys().geteuid()));
}

// Connects to node's console; none with the reason in why.
io::Fd connect_node(const std::string& dir, const std::string& tag, int node, std::string& why) {
    const std::string path = proto::socket_path(dir, tag, node);
    if (!proto::fits_socket_address(path)) {
        why = posix::too_long_text(path);
        return {};
    }
    io::Fd fd(sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        return {};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (sys().connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ECONNREFUSED)
            why = "no door is running on node " + std::to_string(node) + " (nothing listens at " + path + ")";
        else if (e == EAGAIN)
            why = "node " + std::to_string(node) + " is busy; try again";
        else
            why = "cannot connect to " + path + ": " + std::strerror(e);
        return {};
    }
    const long uid = posix::peer_uid(fd.get());
    if (!posix::peer_allowed(uid) && sys().geteuid() != 0) {
        why = path + " is held by uid " + std::to_string(uid) + ", neither this user nor root";
        return {};
    }
    // The door's side never blocks; this side may.
    const int flags = sys().fcntl(fd.get(), F_GETFL, 0);
    if (flags >= 0) sys().fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool send_message(int fd, proto::Kind kind, std::string_view payload) {
    const std::string packet = proto::encode(kind, payload);
    for (;;) {
        if (sys().send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// One packet from the door, with a descriptor when one came along (-1).
ssize_t receive(int fd, std::vector<char>& buf, int& passed_fd) {
    passed_fd = -1;
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = sys().recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR && stop_signal == 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (passed_fd < 0) passed_fd = got;
            else io::close(got);
        }
    }
    return n;
}

// The door's refusal when one is waiting: a door that refuses closes at
// once, so a greeting sent after it may fail while the reason is queued.
std::string waiting_refusal(int fd) {
    std::vector<char> buf(4096);
    const io::IoResult got = io::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (!got.moved() || got.count == 0) return {};
    const auto m = proto::decode(std::string_view(buf.data(), got.count), false);
    return m && m->kind == proto::Kind::refused ? std::string(m->payload) : std::string();
}

class AttachedTerminal {
public:
    AttachedTerminal() {
        raw_ = sys().isatty(STDIN_FILENO) && sys().tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (raw_) {
            termios t = saved_;
            ::cfmakeraw(&t);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            sys().tcsetattr(STDIN_FILENO, TCSANOW, &t);
        }
        enter();
    }
    ~AttachedTerminal() {
        leave();
        if (raw_) sys().tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
    }
    void enter() {
        if (!on_screen_) write_all(STDOUT_FILENO, enter_screen);
        on_screen_ = true;
    }
    void leave() {
        if (on_screen_) write_all(STDOUT_FILENO, leave_screen);
        on_screen_ = false;
    }

private:
    bool raw_ = false;
    bool on_screen_ = false;
    termios saved_{};
};

void pause_after_failed_wait() {
    const timespec t{0, 10 * 1000000L};
    ::nanosleep(&t, nullptr);
}

// A source read at most once a turn: the keys typed here come from a
// descriptor this side does not make non-blocking (the sysop's shell
// shares it), so it is read only when the wait has found it readable.
template <class Source>
auto read_once(Source source) {
    return [source, done = false](std::uint8_t* into, std::size_t n) mutable {
        if (done) return io::IoResult::blocked();
        done = true;
        return source(into, n);
    };
}

// The shell's pty while it runs: its output to this terminal, the keys
// typed here to it, each way through a bounded queue.
struct ShellRelay {
    io::Fd master;
    io::ByteQueue to_terminal{shell_queue_bytes};
    io::ByteQueue to_shell{shell_queue_bytes};

    bool running() const { return master.valid(); }

    // The master is this side's alone once the door has passed it (the door
    // closes its own), so it is made non-blocking.
    void start(int fd, AttachedTerminal& terminal) {
        master.reset(fd);
        const int flags = sys().fcntl(fd, F_GETFL, 0);
        if (flags >= 0) sys().fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        terminal.leave();
        winsize size{};
        if (sys().ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
            sys().ioctl(fd, TIOCSWINSZ, &size);
    }
    // The shell's output to this terminal; false when the shell has ended.
    bool output() {
        const io::CopyStep step = io::copy_step(io::fd_source(master.get()), to_terminal,
                                                io::fd_sink(STDOUT_FILENO), shell_turn_bytes);
        return !step.from.finished();
    }
    // Keys typed here to the shell (with those it could not take before);
    // false when no more keys come.
    bool keys() { return !send_keys(read_once(io::fd_source(STDIN_FILENO))).from.finished(); }
    // The keys the shell could not take before.
    void flush_keys() {
        send_keys([](std::uint8_t*, std::size_t) { return io::IoResult::blocked(); });
    }
    template <class Source>
    io::CopyStep send_keys(Source&& source) {
        const io::CopyStep step = io::copy_step(source, to_shell, io::fd_sink(master.get()), shell_turn_bytes);
        if (step.to.failed()) to_shell.clear();  // the shell is going: its end is seen on its output
        return step;
    }

    // What the shell wrote before it ended goes out first.
    void finish(AttachedTerminal& terminal) {
        if (!running()) return;
        for (int turn = 0; turn < shell_finish_turns; ++turn) {
            const io::CopyStep step = io::copy_step(io::fd_source(master.get()), to_terminal,
                                                    io::fd_sink(STDOUT_FILENO), shell_turn_bytes);
            if (step.from.finished() || step.from.would_block() || step.to.failed()) break;
            if (step.from.count == 0 && step.to.count == 0) break;
        }
        const auto left = to_terminal.bytes();
        write_all(STDOUT_FILENO, std::string_view(reinterpret_cast<const char*>(left.data()), left.size()));
        to_terminal.clear();
        to_shell.clear();
        master.reset();
        terminal.enter();
    }
};

// The attach loop: the door's messages, the keys typed here and the
// shell's output while one runs, until the door ends, the sysop detaches
// or a signal stops this side.
class AttachSession {
public:
    AttachSession(int fd, int node) : fd_(fd), node_(node), buf_(proto::max_packet + 1) {}

    void run() {
        AttachedTerminal terminal;
        terminal_ = &terminal;
        relay();
        shell_.master.reset();
        terminal_ = nullptr;
    }
    // What the sysop is told once the terminal is his again.
    int finish() const {
        for (const std::string& notice : notices_) {
            std::string line = notice;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            say(line);
        }
        if (!farewell_.empty()) say(farewell_);
        return status_;
    }

private:
    // After each event: on to the next one of this turn, back to waiting,
    // or the end of the session.
    enum class Next { go_on, wait_again, end };

    void relay() {
        io::PollSet set;
        const io::PollSet::Slot door = set.add(fd_, POLLIN);
        const io::PollSet::Slot keys = set.add(STDIN_FILENO, POLLIN);
        const io::PollSet::Slot shell = set.add(-1, POLLIN);
        const io::PollSet::Slot terminal = set.add(STDOUT_FILENO, POLLOUT);
        for (;;) {
            if (stop_signal != 0) {
                farewell_ = detached();
                return;
            }
            // Each way is read while its queue has room, and written to
            // while it holds bytes the other end would not take at once.
            const bool shell_runs = shell_.running();
            set.set_fd(keys, keys_open_ && (!shell_runs || !shell_.to_shell.full()) ? STDIN_FILENO : -1);
            set.set_fd(shell, shell_runs ? shell_.master.get() : -1);
            short shell_events = 0;
            if (shell_runs && !shell_.to_terminal.full()) shell_events |= POLLIN;
            if (shell_runs && !shell_.to_shell.empty()) shell_events |= POLLOUT;
            set.set_events(shell, shell_events);
            set.set_fd(terminal, shell_runs && !shell_.to_terminal.empty() ? STDOUT_FILENO : -1);
            const io::IoResult ready = set.wait(-1);
            // A wait that fails (the kernel short of memory) would fail again
            // at once: looked at again a little later, not in a spin.
            if (ready.failed()) pause_after_failed_wait();
            if (!ready.moved()) continue;

            Next next = set.revents(door) != 0 ? from_door() : Next::go_on;
            if (next == Next::go_on && shell_.running()) {
                if (set.revents(shell) & POLLOUT) shell_.flush_keys();
                if ((set.revents(shell) & ~POLLOUT) != 0 || set.revents(terminal) != 0) next = from_shell();
            }
            if (next == Next::go_on && set.revents(keys) != 0) next = from_keyboard();
            if (next == Next::end || !farewell_.empty()) return;
        }
    }

    Next from_door() {
        int passed = -1;
        const ssize_t got = receive(fd_, buf_, passed);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) return Next::wait_again;
            shell_.finish(*terminal_);
            farewell_ = "The door on node " + std::to_string(node_) + " has ended.";
            return Next::end;
        }
        const auto m = proto::decode(std::string_view(buf_.data(), static_cast<std::size_t>(got)), false);
        if (m && m->kind == proto::Kind::shell && passed >= 0 && !shell_.running()) {
            shell_.start(passed, *terminal_);
            return Next::wait_again;
        }
        if (passed >= 0) io::close(passed);
        if (!m) return Next::wait_again;
        if (m->kind == proto::Kind::screen) {
            // The door draws again: the shell is over.
            shell_.finish(*terminal_);
            write_all(STDOUT_FILENO, m->payload);
        } else if (m->kind == proto::Kind::notice) {
            if (notices_.size() == notices_kept) notices_.erase(notices_.begin());
            notices_.emplace_back(m->payload);
        } else if (m->kind == proto::Kind::refused) {
            farewell_ = "tavlen: node " + std::to_string(node_) + " refused: " + std::string(m->payload);
            status_ = 1;
            return Next::end;
        }
        return Next::go_on;
    }

    Next from_shell() {
        if (!shell_.output()) shell_.finish(*terminal_);
        return Next::go_on;
    }

    // Keys typed here: to the shell while it runs, else to the door up to
    // the detach key.
    Next from_keyboard() {
        if (shell_.running()) {
            if (!shell_.keys()) keys_open_ = false;  // no more keys; go on watching
            return Next::go_on;
        }
        char keys[proto::max_keys_payload];
        const io::IoResult got = io::read(STDIN_FILENO, keys, sizeof keys);
        if (got.would_block()) return Next::go_on;
        if (!got.moved()) {
            keys_open_ = false;  // no more keys; go on watching
            return Next::go_on;
        }
        const std::string_view typed(keys, got.count);
        const std::size_t cut = typed.find(static_cast<char>(detach_key));
        if (cut != 0 && !send_message(fd_, proto::Kind::keys, typed.substr(0, cut))) return Next::wait_again;
        if (cut != std::string_view::npos) {
            farewell_ = detached();
            return Next::end;
        }
        return Next::go_on;
    }

    std::string detached() const { return "Detached from node " + std::to_string(node_) + "."; }

    const int fd_;
    const int node_;
    std::vector<char> buf_;
    AttachedTerminal* terminal_ = nullptr;
    ShellRelay shell_;
    bool keys_open_ = true;
    std::vector<std::string> notices_;
    std::string farewell_;
    int status_ = 0;
};

// The node's console socket, greeted; none, with the reason said, when
// there is none or it will not have this side.
io::Fd open_node_console(const std::string& runtime_dir, const std::string& installation_dir, int node) {
    const std::string dir = node_dir(runtime_dir);
    struct stat st{};
    if (sys().lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        say("tavlen: no door is running on node " + std::to_string(node) + " (there is no " + dir + ")");
        return {};
    }
    if (std::string why = posix::check_runtime_dir(dir, false); !why.empty()) {
        say("tavlen: " + why);
        return {};
    }
    std::string why;
    io::Fd fd = connect_node(dir, posix::installation_tag_of(installation_dir), node, why);
    if (!fd) {
        say("tavlen: " + why);
        return {};
    }
    if (!send_message(fd.get(), proto::Kind::attach, proto::protocol_version)) {
        const std::string refusal = waiting_refusal(fd.get());
        say("tavlen: node " + std::to_string(node) +
            (refusal.empty() ? " closed its console" : " refused: " + refusal));
        return {};
    }
    return fd;
}

void catch_stop_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sys().sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sys().sigaction(SIGPIPE, &sa, nullptr);
}

// The nodes of this installation with a socket in dir, in order.
std::vector<int> nodes_with_sockets(const std::string& dir, const std::string& tag) {
    std::vector<int> nodes;
    if (DIR* d = sys().opendir(dir.c_str())) {
        while (dirent* e = sys().readdir(d)) {
            const int node = proto::node_of_entry(e->d_name, tag);
            if (node > 0) nodes.push_back(node);
        }
        sys().closedir(d);
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// Node's row of `tavlen --who`: its status, or that it did not answer in
// time. False for a stale socket, whose door is gone.
bool ask_node(const std::string& dir, const std::string& tag, int node, std::string& row) {
    std::string why;
    const io::Fd fd = connect_node(dir, tag, node, why);
    if (!fd) return false;
    std::optional<proto::StatusRow> status;
    if (send_message(fd.get(), proto::Kind::who, proto::protocol_version)) {
        io::PollSet answer;
        answer.add(fd.get(), POLLIN);
        std::vector<char> buf(4096);
        int passed = -1;
        const io::IoResult ready = answer.wait(who_patience_ms);
        if (ready.moved() && ready.count > 0) {
            const ssize_t got = receive(fd.get(), buf, passed);
            if (passed >= 0) io::close(passed);
            if (got > 0) {
                const auto m = proto::decode(std::string_view(buf.data(), static_cast<std::size_t>(got)), false);
                if (m && m->kind == proto::Kind::status) status = proto::decode_status(m->payload);
            }
        }
    }
    if (status) {
        row = proto::who_row(*status);
    } else {
        char line[64];
        std::snprintf(line, sizeof line, "%4d  (no answer)", node);
        row = line;
    }
    return true;
}

}  // namespace

int attach_console(const std::string& runtime_dir, const std::string& installation_dir, int node) {
    io::Fd fd = open_node_console(runtime_dir, installation_dir, node);
    if (!fd) return 1;
    catch_stop_signals();
    AttachSession session(fd.get(), node);
    session.run();
    fd.reset();
    return session.finish();
}

int list_nodes(const std::string& runtime_dir, const std::string& installation_dir) {
    const std::string dir = node_dir(runtime_dir);
    const std::string tag = posix::installation_tag_of(installation_dir);
    struct stat st{};
    if (sys().lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        say("No node is running (there is no " + dir + ").");
        return 0;
    }
    if (std::string why = posix::check_runtime_dir(dir, false); !why.empty()) {
        say("tavlen: " + why);
        return 1;
    }
    std::vector<std::string> rows;
    for (int node : nodes_with_sockets(dir, tag)) {
        std::string row;
        if (ask_node(dir, tag, node, row)) rows.push_back(row);
    }
    if (rows.empty()) {
        std::printf("No node is running.\n");
        return 0;
    }
    std::printf("%s\n", proto::who_heading().c_str());
    for (const std::string& row : rows) std::printf("%s\n", row.c_str());
    return 0;
}

}  // namespace dk::platform
