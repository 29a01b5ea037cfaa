// The Linux platform: its wiring, the clock with its waits, and the process
// (environment, directories, child programs, signals, the end).
//
// Signals only set flags and write one byte into a self-pipe; the clock's
// wait polls that pipe with the line and the keyboard, so a signal wakes a
// waiting door at once and is acted on at the kit's next poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/io/calls.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"
#include "kit/platform/posix_console.h"
#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"
#include "kit/serial/fd_line.h"
#include "kit/textutil/letter_case.h"

extern char** environ;

namespace dk::platform {

namespace posix {

namespace {

using io::sys;

std::atomic<int> hangup_pending{0};
std::atomic<int> hangup_ever{0};
std::atomic<int> terminate_pending{0};
// Waits and signals, for the clock's pass stamp.
std::atomic<std::uint32_t> platform_events{0};
int wake_read_fd = -1;
int wake_write_fd = -1;

// The sysop's terminal as the console got it; children run on it.
int console_in_fd = -1;
int console_out_fd = -1;

void make_wake_pipe() {
    if (wake_read_fd >= 0) return;
    int p[2];
    if (sys().pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_fd = p[0];
        wake_write_fd = p[1];
    }
}

void drain_wake_pipe() {
    char buf[64];
    while (io::read(wake_read_fd, buf, sizeof buf).moved()) {
    }
}

extern "C" void on_signal(int sig) {
    const int saved = errno;
    platform_events.fetch_add(1, std::memory_order_relaxed);
    if (sig == SIGHUP) {
        hangup_pending.store(1);
        hangup_ever.store(1);
    } else {
        terminate_pending.store(1);
    }
    // The C library's own write: a test's table of calls has no business
    // in a signal handler.
    if (wake_write_fd >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t r = ::write(wake_write_fd, &b, 1);
    }
    errno = saved;
}

// The signal mask and what was ignored come down from whoever started the
// door. Only what would stand in the door's way is reset: a blocked signal
// (a blocked SIGHUP or SIGTERM would hide carrier loss and the end, a
// blocked SIGCHLD a child's end) and an ignored SIGCHLD (the children's ends
// would be taken away). SIGHUP, SIGTERM and SIGINT get the door's handler,
// ignored or not, and SIGPIPE and SIGXFSZ are ignored (see below).
// Everything else the BBS ignored stays ignored. Two system calls read what
// came down; each reset costs one more, and only where it is needed.
void reset_inherited_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (sys().sigprocmask(SIG_BLOCK, &none, &blocked) != 0 || !sigisemptyset(&blocked))
        sys().sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction child{};
    if (sys().sigaction(SIGCHLD, nullptr, &child) == 0 && !(child.sa_flags & SA_SIGINFO) &&
        child.sa_handler == SIG_IGN) {
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sys().sigaction(SIGCHLD, &dfl, nullptr);
    }
}

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    make_wake_pipe();
    // A write to a closed pipe or socket fails with EPIPE, and one past a
    // file-size limit with EFBIG, where the door looks at it; neither
    // ends the door on the spot.
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sys().sigaction(SIGPIPE, &sa, nullptr);
    sys().sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = on_signal;
    sa.sa_flags = 0;  // no SA_RESTART: a blocked wait must wake up
    sys().sigaction(SIGHUP, &sa, nullptr);
    sys().sigaction(SIGTERM, &sa, nullptr);
    sys().sigaction(SIGINT, &sa, nullptr);
    // Unblocked once the handlers are in place: a hang-up the BBS held
    // back is seen as one, not taken as the default's end.
    reset_inherited_signals();
}

// ---------------------------------------------------------------- clock

// Sleeps ms milliseconds, or less when a signal comes.
void pause_ms(int ms) {
    if (ms <= 0) return;
    const timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

constexpr int failed_poll_pause_ms = 10;

// A wait on set of at most timeout_ms. One that fails (the kernel short of
// memory) would fail again at once: the caller looks again a little later,
// not in a spin.
io::IoResult wait_or_pause(io::PollSet& set, int timeout_ms) {
    const io::IoResult r = set.wait(timeout_ms);
    if (r.failed()) pause_ms(timeout_ms < 0 || timeout_ms > failed_poll_pause_ms ? failed_poll_pause_ms : timeout_ms);
    return r;
}


class PosixClock final : public Clock {
public:
    std::int64_t now() override { return static_cast<std::int64_t>(::time(nullptr)); }

    // The coarse steady clock: every kit pass reads it, and nothing the kit
    // times with it (the BIOS tick, the console's draw interval, a child's
    // run, the wait for the carrier to drop) needs better than its few ms.
    std::int64_t monotonic_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    std::uint32_t ticks() override {
        return static_cast<std::uint32_t>(monotonic_ms() * 182 / 10000);
    }

    // The coarse clock steps every few ms, which bounds how late a key or a
    // hang-up is seen while the door works without waiting; waits and
    // signals count as events so that what they bring is looked at at once.
    std::uint64_t pass_stamp() override {
        const std::uint32_t events = platform_events.load(std::memory_order_relaxed);
        return static_cast<std::uint64_t>(monotonic_ms()) ^ (static_cast<std::uint64_t>(events) << 40);
    }

    std::tm local_time() override {
        const time_t t = ::time(nullptr);
        std::tm out{};
        ::localtime_r(&t, &out);
        return out;
    }

    void wait(int timeout_ms, bool for_output) override {
        Platform& p = current();
        io::PollSet& set = wait_set_;
        set.clear();
        PollableLine* pollable = nullptr;
        std::size_t line_in = no_slot;
        if (timeout_ms < 0) timeout_ms = 0;
        platform_events.fetch_add(1, std::memory_order_relaxed);
        if (p.line != nullptr) {
            pollable = pollable_line(p.line);
            if (pollable != nullptr) pollable->push_output();
            if (p.line->bytes_waiting() > 0) return;
            const int in = p.line->input_descriptor();
            if (in >= 0) line_in = set.add(in, POLLIN);
            // Output the line holds goes on as the descriptor takes it, in
            // every wait: a wait for a key must not leave it there.
            const bool queued = pollable != nullptr && pollable->transmit_queued();
            if (for_output || queued) {
                const int out = p.line->output_descriptor();
                if (out >= 0 && (pollable == nullptr || queued)) {
                    set.add(out, POLLOUT);
                } else if (out >= 0) {
                    // Only the kernel's queue holds output: nothing to poll
                    // for, so look again soon.
                    timeout_ms = std::min(timeout_ms, kernel_queue_poll_ms);
                }
            }
        }
        if (p.keyboard != nullptr) {
            if (p.keyboard->key_waiting()) return;
            const int kb = p.keyboard->input_descriptor();
            if (kb >= 0) set.add(kb, POLLIN);
            const int pending = p.keyboard->pending_key_ms();
            if (pending >= 0) timeout_ms = std::min(timeout_ms, pending);
        }
        if (wake_read_fd >= 0) set.add(wake_read_fd, POLLIN);
        const io::IoResult ready = wait_or_pause(set, timeout_ms);
        // A signal may have interrupted the poll before it saw the pipe: its
        // byte must not cut the next wait short.
        if ((!ready.moved() || ready.count != 0) && wake_read_fd >= 0) drain_wake_pipe();
        if (!ready.moved() || ready.count == 0) return;
        if (line_in != no_slot && set.revents(line_in) != 0 && pollable != nullptr) pollable->input_ready();
    }

private:
    static constexpr std::size_t no_slot = ~std::size_t{0};
    static constexpr int kernel_queue_poll_ms = 10;
    io::PollSet wait_set_;  // kept: the wait runs on every pass
};

// -------------------------------------------------------------- process

// A socket carries a caller only when it is a connected stream socket; a
// listening socket, one never connected and a datagram socket have nobody
// on their other end.
HandleKind socket_kind(int fd) {
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    if (sys().getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type != SOCK_STREAM)
        return HandleKind::datagram_socket;
    size = sizeof listening;
    if (sys().getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
        return HandleKind::listening_socket;
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (sys().getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 && errno == ENOTCONN)
        return HandleKind::unconnected_socket;
    return HandleKind::socket;
}

class PosixProcess : public Process {
public:
    PosixProcess() { install_signal_handlers(); }

    bool get_env(const char* name, std::string& value) override {
        const char* v = std::getenv(name);
        if (v == nullptr) return false;
        value = v;
        return true;
    }

    std::string current_dir() override {
        std::vector<char> buf(256);
        for (;;) {
            if (sys().getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
            if (errno != ERANGE || buf.size() > (1u << 20)) return {};
            buf.resize(buf.size() * 2);
        }
    }

    bool change_dir(const std::string& path) override { return sys().chdir(path.c_str()) == 0; }

    bool run_child(const ChildSpec& child) override;

    [[noreturn]] void exit(int status) override { std::exit(status); }

    void at_exit(void (*fn)()) override {
        if (fn == nullptr || std::find(registered_.begin(), registered_.end(), fn) != registered_.end())
            return;
        if (std::atexit(fn) == 0) registered_.push_back(fn);
    }

    // Asked on every kit pass: a plain load first, the exchange only when a
    // signal came.
    bool take_hangup_signal() override {
        return hangup_pending.load(std::memory_order_relaxed) != 0 && hangup_pending.exchange(0) != 0;
    }
    bool take_terminate_signal() override {
        return terminate_pending.load(std::memory_order_relaxed) != 0 &&
               terminate_pending.exchange(0) != 0;
    }

    std::string command_problem(const std::string& name, const std::string& dir) override;

    HandleKind handle_kind(int fd) override {
        if (fd < 0) return HandleKind::closed;
        const int flags = sys().fcntl(fd, F_GETFD, 0);
        if (flags < 0) return HandleKind::closed;
        if (flags & FD_CLOEXEC) return HandleKind::own;
        struct stat st{};
        if (sys().fstat(fd, &st) != 0) return HandleKind::closed;
        if (S_ISSOCK(st.st_mode)) return socket_kind(fd);
        // A character device is a terminal only when it says so: /dev/null
        // and the like are not.
        if (S_ISCHR(st.st_mode) && sys().isatty(fd)) return HandleKind::terminal;
        return HandleKind::other;
    }

private:
    std::vector<void (*)()> registered_;
};

// ------------------------------------------------------------- children
//
// Every child program runs under a guard: a process of the door's own that
// leads a new process group, in which it starts the child, and that waits
// for the child's end. Signals meant for the child (a hang-up, the end
// signal, the caller's time running out) go to that whole group, so what
// the child started (sz under sh) gets them too. The guard also watches a
// pipe only the door holds: when the door is gone, however it died, the
// pipe reads as ended and the guard ends the group as on a hang-up, then
// kills it, itself with it. So no child outlives the door.
//
// When the child's terminal (the sysop's, or the caller's line) is the
// door's controlling terminal, the child's group is its foreground group
// for the child's life, so that the child's first read or write does not
// stop it; the door ignores SIGTTOU while it hands the foreground over and
// takes it back.

// The descriptors a child finds the line on: below 10, so that a sysop's
// `sh -c 'cmd <&$DOOR_LINE_FD'` works in dash whatever else is open.
constexpr int child_line_fd = 3;      // both ways, or the way in
constexpr int child_line_out_fd = 4;  // the way out, when it is another descriptor
// How long a group told to end gets before it is killed.
constexpr int group_grace_ms = 500;
// What the caller gets of a relayed child's output after the child ended.
constexpr int relay_finish_ms = 2000;

int open_pidfd(pid_t pid) { return sys().pidfd_open(pid, 0); }

// The directories of the door's own commands (dsz, pkzip): where an
// installation puts them, <the door's directory>/../libexec/tavlen, when it
// is there, then the directory of the running door itself. A directory
// whose name holds a colon cannot stand in PATH and is left out.
const std::vector<std::string>& own_command_dirs() {
    static const std::vector<std::string> dirs = [] {
        std::vector<std::string> out;
        char exe[PATH_MAX];
        const ssize_t n = sys().readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return out;
        std::string path(exe, static_cast<std::size_t>(n));
        // A door replaced while it runs still names its old directory.
        if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return out;
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        char installed[PATH_MAX];
        struct stat st{};
        if (sys().realpath((dir + "/../libexec/tavlen").c_str(), installed) != nullptr &&
            sys().stat(installed, &st) == 0 && S_ISDIR(st.st_mode))
            out.emplace_back(installed);
        out.push_back(dir);
        std::erase_if(out, [](const std::string& d) { return d.find(':') != std::string::npos; });
        return out;
    }();
    return dirs;
}

// The longest single string the kernel passes to a new program.
constexpr std::size_t most_environment_string = 128 * 1024 - 1;

// The PATH children get: the door's own command directories ahead of the
// PATH the BBS gave (or the system's standard one when it gave none or an
// empty one), cut at a separator where the whole would be too long to
// pass on. The door's own PATH stays as it was.
std::string children_path() {
    std::string inherited;
    const char* given = std::getenv("PATH");
    if (given != nullptr && *given != '\0') {
        inherited = given;
    } else {
        char standard[256];
        const std::size_t n = ::confstr(_CS_PATH, standard, sizeof standard);
        inherited = n > 0 && n <= sizeof standard ? standard : "/bin:/usr/bin";
    }
    std::string path;
    for (const std::string& dir : own_command_dirs()) path += dir + ":";
    path += inherited;
    const std::size_t room = most_environment_string - std::string_view("PATH=").size();
    if (path.size() > room) {
        const std::size_t cut = path.rfind(':', room);
        path.resize(cut == std::string::npos ? 0 : cut);
    }
    return path;
}

bool is_named(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

// The child's copy of the environment: the line's descriptors named, PATH
// as children get it, and the variables the kit adds for the child.
std::vector<std::string> child_environment(const LineHandoff& line, bool one_descriptor,
                                           const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DOOR_LINE_FD=") || v.starts_with("DOOR_LINE_IN=") ||
            v.starts_with("DOOR_LINE_OUT=") || v.starts_with("PATH="))
            continue;
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
            const std::size_t eq = a.find('=');
            return eq != std::string::npos && is_named(v, std::string_view(a).substr(0, eq));
        });
        if (!replaced) env.emplace_back(v);
    }
    env.push_back("PATH=" + children_path());
    env.insert(env.end(), added.begin(), added.end());
    if (one_descriptor && line.in_fd >= 0) {
        env.push_back("DOOR_LINE_FD=" + std::to_string(child_line_fd));
    } else {
        if (line.in_fd >= 0) env.push_back("DOOR_LINE_IN=" + std::to_string(child_line_fd));
        if (line.out_fd >= 0) env.push_back("DOOR_LINE_OUT=" + std::to_string(child_line_out_fd));
    }
    return env;
}

// What a candidate for a command is, as a shell's search finds it.
enum class Candidate { runnable, missing, directory, not_executable };

Candidate candidate_kind(const std::string& path) {
    struct stat st{};
    if (sys().stat(path.c_str(), &st) != 0) return Candidate::missing;
    if (S_ISDIR(st.st_mode)) return Candidate::directory;
    if (!S_ISREG(st.st_mode) || sys().access(path.c_str(), X_OK) != 0) return Candidate::not_executable;
    return Candidate::runnable;
}

// At most this much of PATH is named in what the sysop is told.
constexpr std::size_t path_shown = 200;

std::string PosixProcess::command_problem(const std::string& name, const std::string& dir) {
    if (name.empty()) return "no program is named";
    auto in_dir = [&](const std::string& path) {
        return path.starts_with("/") || dir.empty() ? path : dir + "/" + path;
    };
    auto told = [](const std::string& path, Candidate kind) {
        return path + (kind == Candidate::directory ? " is a directory" : " is not executable");
    };
    if (name.find('/') != std::string::npos) {
        const Candidate kind = candidate_kind(in_dir(name));
        if (kind == Candidate::runnable) return {};
        return kind == Candidate::missing ? name + " does not exist" : told(name, kind);
    }
    // As a shell searches: the first runnable one wins; a directory or a
    // file without execute permission on the way is what is told when
    // nothing further on can be run.
    const std::string path = children_path();
    std::string first_bad;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        const std::string entry = end > at ? path.substr(at, end - at) : ".";
        const std::string candidate = entry + "/" + name;
        const Candidate kind = candidate_kind(in_dir(candidate));
        if (kind == Candidate::runnable) return {};
        if (kind != Candidate::missing && first_bad.empty()) first_bad = told(candidate, kind);
        at = end + 1;
    }
    if (!first_bad.empty()) return first_bad;
    std::string shown = path.size() > path_shown ? path.substr(0, path_shown) + "..." : path;
    return name + " is not found along PATH (" + shown + ")";
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void set_disposition(int sig, void (*handler)(int), struct sigaction* old = nullptr) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sys().sigaction(sig, &sa, old);
}

bool is_controlling_terminal(int fd) { return fd >= 0 && sys().isatty(fd) && sys().tcgetpgrp(fd) >= 0; }

// Waits until no process of the group is left, at most group_grace_ms, and
// kills what is.
void end_group(pid_t group) {
    for (int i = 0; i < group_grace_ms / 10 && sys().kill(-group, 0) == 0; ++i) pause_ms(10);
    sys().kill(-group, SIGKILL);
}

struct ChildSetup {
    char* const* argv;
    char* const* envp;
    int in, out, err;           // its standard descriptors
    LineHandoff line;           // the line, moved to child_line_fd (and child_line_out_fd)
    bool one_descriptor;
    int exec_report;            // where a failed exec's errno goes
    bool own_session = false;   // in a session of its own, `in` its terminal (a console's pty)
    const char* dir = nullptr;  // where it starts; nullptr: the door's directory
};

// What could not be started tells the door why (errno) and ends.
[[noreturn]] void report_start_failure(int report_fd) {
    const int e = errno;
    [[maybe_unused]] const ssize_t w = sys().write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// In the child, after the guard's fork. Never returns.
[[noreturn]] void start_child(const ChildSetup& c) {
    // Everything as a freshly started program expects it.
    sigset_t none;
    sigemptyset(&none);
    sys().sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) set_disposition(sig, SIG_DFL);
    if (c.in < 0 || c.out < 0) ::_exit(127);
    const io::Syscalls& s = sys();
    // The line first goes out of the way of the numbers it is headed for.
    const int in_high = c.line.in_fd >= 0 ? s.fcntl(c.line.in_fd, F_DUPFD, 10) : -1;
    const int out_high = !c.one_descriptor && c.line.out_fd >= 0 ? s.fcntl(c.line.out_fd, F_DUPFD, 10) : -1;
    s.dup2(c.in, STDIN_FILENO);
    s.dup2(c.out, STDOUT_FILENO);
    s.dup2(c.err, STDERR_FILENO);
    for (int fd : {c.line.in_fd, c.line.out_fd})
        if (fd > child_line_out_fd) s.close(fd);
    if (in_high >= 0) {
        s.dup2(in_high, child_line_fd);
        s.close(in_high);
    }
    if (out_high >= 0) {
        s.dup2(out_high, child_line_out_fd);
        s.close(out_high);
    }
    if (c.dir != nullptr && sys().chdir(c.dir) != 0) report_start_failure(c.exec_report);
    s.execvpe(c.argv[0], c.argv, c.envp);
    report_start_failure(c.exec_report);
}

// The guard, after the door's fork: leads the group, starts the child,
// waits for it, and ends the group when the door is gone. Never returns.
[[noreturn]] void run_guard(const ChildSetup& c, int door_watch, int terminal) {
    if (c.own_session) {
        // The session's leader, with the pty as its terminal, whose
        // foreground is then the guard's group.
        sys().setsid();
        sys().ioctl(c.in, TIOCSCTTY, nullptr);
    } else {
        sys().setpgid(0, 0);
    }
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTTOU, SIGTTIN, SIGTSTP}) set_disposition(sig, SIG_IGN);
    if (terminal >= 0) sys().tcsetpgrp(terminal, sys().getpid());
    const io::Syscalls& s = sys();
    const pid_t child = s.fork();
    if (child == 0) start_child(c);
    if (child < 0) report_start_failure(c.exec_report);
    s.close(c.exec_report);
    // Only the shell may hold a console's pty open: its end is the console's sign.
    if (c.own_session) s.close(c.in);
    const io::Fd child_fd(open_pidfd(child));
    io::PollSet set;
    const io::PollSet::Slot door = set.add(door_watch, POLLIN);
    if (child_fd) set.add(child_fd.get(), POLLIN);
    for (;;) {
        int status = 0;
        const pid_t r = s.waitpid(child, &status, WNOHANG);
        if (r == child) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (r < 0 && errno != EINTR) ::_exit(127);
        const io::IoResult ready = wait_or_pause(set, child_fd ? -1 : 50);
        if (ready.moved() && ready.count > 0 && set.revents(door) != 0) {
            // The door is gone: its line is hung up for the child too.
            s.kill(-s.getpid(), SIGHUP);
            for (int i = 0; i < group_grace_ms / 10 && s.waitpid(child, &status, WNOHANG) == 0; ++i) pause_ms(10);
            s.kill(-s.getpid(), SIGKILL);
            ::_exit(127);
        }
    }
}

// The door acts on a hang-up or an end signal only at its next poll, after
// the child: so the child gets it too (a transfer to a caller who is gone,
// or to a door told to end, must not run on), and so it does when the
// caller's time runs out. What the group still holds after a signal passed
// on gets half a second once the guard is done, then it is killed.
//
// Meanwhile the relay copies between the caller and the child, and the
// node's consoles are served. The guard's end wakes the wait through a
// pidfd, a signal through the self-pipe, the relay through its
// descriptors; a kernel without pidfds is looked at every 50 ms.
class ChildWait {
public:
    ChildWait(pid_t guard, std::int64_t limit_ms, PollableLine* relay, int watch_fd)
        : guard_(guard), guard_fd_(open_pidfd(guard)), deadline_(limit_ms >= 0 ? steady_ms() + limit_ms : -1),
          relay_(relay), watch_fd_(watch_fd), watching_(watch_fd >= 0) {
        // The slots stand for the whole wait; one not wanted at a turn has
        // no descriptor.
        wake_at_ = set_.add(wake_read_fd, POLLIN);
        guard_at_ = set_.add(guard_fd_.get(), POLLIN);
        consoles_at_ = set_.add(-1, POLLIN);
        watch_at_ = set_.add(-1, POLLRDHUP);
    }

    // The child's exit status (the guard's, which ends with it), 128 + the
    // signal that ended it, -1 when not known.
    int run() {
        int exit_status = -1;
        while (!guard_ended(exit_status)) {
            pass_signals();
            wait_for_events();
        }
        guard_fd_.reset();
        if (relay_ != nullptr) relay_->relay_finish(relay_finish_ms);
        if (kill_at_ >= 0) end_group(guard_);
        return exit_status;
    }

private:
    // Whether the guard is gone (or cannot be waited for), with its status.
    bool guard_ended(int& exit_status) {
        if (!look_) return false;
        int status = 0;
        const pid_t r = sys().waitpid(guard_, &status, WNOHANG);
        if (r == guard_) {
            exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                          : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                : -1;
            return true;
        }
        return r < 0 && errno != EINTR;
    }

    void pass(int sig) {
        sys().kill(-guard_, sig);
        if (kill_at_ < 0) kill_at_ = steady_ms() + group_grace_ms;
    }

    // What came for the door is passed on to the child's group: a hang-up,
    // the caller gone, the end signal, the caller's time up; a group told
    // to end that outlasts its grace is killed.
    void pass_signals() {
        if (!passed_hangup_ && hangup_pending.load() != 0) {
            passed_hangup_ = true;
            pass(SIGHUP);
        }
        // The caller gone while a child has his line (seen without reading
        // what is meant for the child): as on SIGHUP, for the child's group
        // now and for the door at its next poll.
        if (!passed_hangup_ && line_gone_) {
            hangup_pending.store(1);
            passed_hangup_ = true;
            pass(SIGHUP);
        }
        if (!passed_terminate_ && terminate_pending.load() != 0) {
            passed_terminate_ = true;
            pass(SIGTERM);
        }
        const std::int64_t now = steady_ms();
        if (deadline_ >= 0 && now >= deadline_ && !passed_hangup_) {
            passed_hangup_ = true;  // the caller's time is up: as on a hang-up
            pass(SIGHUP);
        }
        if (kill_at_ >= 0 && now >= kill_at_) {
            sys().kill(-guard_, SIGKILL);
            kill_at_ = now + group_grace_ms;  // the guard goes with it; looked at again if not
        }
    }

    // Until the next timer: the caller's time, the group's grace.
    int timeout() const {
        const std::int64_t now = steady_ms();
        std::int64_t timeout = guard_fd_ ? -1 : 50;
        for (std::int64_t at : {passed_hangup_ ? -1 : deadline_, kill_at_}) {
            if (at < 0) continue;
            const std::int64_t left = at > now ? at - now : 0;
            if (timeout < 0 || left < timeout) timeout = left;
        }
        return static_cast<int>(timeout);
    }

    void wait_for_events() {
        // The node's consoles are served meanwhile: who is answered, a new
        // console is taken in, keys are dropped.
        const int consoles = console_descriptor();
        set_.set_fd(consoles_at_, consoles);
        set_.set_fd(watch_at_, watching_ ? watch_fd_ : -1);
        if (relay_ != nullptr) relay_->relay_watch(set_);
        const io::IoResult waited = wait_or_pause(set_, timeout());
        const bool ready = waited.moved() && waited.count > 0;
        if (watching_ && ready && set_.revents(watch_at_) != 0) {
            watching_ = false;
            line_gone_ = (set_.revents(watch_at_) & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }
        if (ready && wake_read_fd >= 0 && set_.revents(wake_at_) != 0) drain_wake_pipe();
        look_ = !guard_fd_ || !ready || set_.revents(guard_at_) != 0;
        if (consoles >= 0) serve_consoles(ready && set_.revents(consoles_at_) != 0);
        if (relay_ != nullptr && ready) relay_->relay_step(&set_);
        // The relay reads the caller's line itself and sees its end.
        if (watch_fd_ >= 0 && relay_ != nullptr && current().line != nullptr && current().line->is_open() &&
            !current().line->carrier())
            line_gone_ = true;
    }

    // Served when they have something, and once a second besides for a
    // console that never greets; not on every hop of the relay.
    void serve_consoles(bool readable) {
        const std::int64_t t = steady_ms();
        if (readable || t >= serve_consoles_at_) {
            serve_consoles_during_child();
            serve_consoles_at_ = t + 1000;
        }
    }

    const pid_t guard_;
    io::Fd guard_fd_;
    const std::int64_t deadline_;
    PollableLine* const relay_;
    const int watch_fd_;             // the caller's descriptor, for his hang-up
    bool watching_;
    std::int64_t kill_at_ = -1;      // once told to end, the group has this long
    bool passed_hangup_ = false, passed_terminate_ = false;
    bool look_ = true;               // whether the guard may have ended
    bool line_gone_ = false;
    std::int64_t serve_consoles_at_ = 0;  // the first wakeup serves them
    io::PollSet set_;
    io::PollSet::Slot wake_at_ = 0, guard_at_ = 0, consoles_at_ = 0, watch_at_ = 0;
};

// The program and its arguments, and the environment it gets, as strings
// and as the arrays of pointers into them that exec takes.
struct ChildProgram {
    ChildProgram(const ChildSpec& child, bool one_descriptor)
        : env(child_environment(child.line, one_descriptor, child.environment)) {
        args.push_back(child.program);
        args.insert(args.end(), child.args.begin(), child.args.end());
        argv = pointers(args);
        envp = pointers(env);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
};

// Where the child's standard descriptors lead: the pty of the console that
// asked for the sysop's shell, the sysop's terminal, or /dev/null (and the
// sysop's channel for errors); and the terminal whose foreground it needs,
// if that is ours to give (a console's pty is the guard's own). Holds what
// was opened for the child until it has started.
class ChildStdio {
public:
    // False when the console that asked for the shell cannot have its pty.
    bool choose(const ChildSpec& child) {
        if (child.sysop_shell) {
            const int tty = shell_terminal_for_console();
            if (tty == no_shell_terminal) return false;
            shell_tty_.reset(tty);
        }
        on_pty = shell_tty_.valid();
        const Platform& p = current();
        on_console = !on_pty && child.on_console && p.console != nullptr && p.console->present() &&
                     console_in_fd >= 0 && console_out_fd >= 0;
        if (on_pty) {
            in = out = err = shell_tty_.get();
        } else if (on_console) {
            in = console_in_fd;
            out = err = console_out_fd;
        } else {
            null_fd_.reset(sys().open("/dev/null", O_RDWR | O_CLOEXEC, 0));
            in = out = null_fd_.get();
            // Never the caller's line: sz's and the archivers' messages would
            // land in the transfer.
            err = child_error_fd() >= 0 ? child_error_fd() : null_fd_.get();
        }
        if (on_console && is_controlling_terminal(console_in_fd)) terminal = console_in_fd;
        else if (!on_pty && is_controlling_terminal(child.line.in_fd)) terminal = child.line.in_fd;
        return true;
    }

    // Once the guard has it: only the shell may hold a console's pty
    // open, its end is the console's sign.
    void hand_over_pty() { shell_tty_.reset(); }

    int in = -1, out = -1, err = -1;
    bool on_pty = false;      // a console's pty, in a session of the child's own
    bool on_console = false;  // the sysop's terminal
    int terminal = -1;        // whose foreground the child gets; -1: none

private:
    io::Fd null_fd_, shell_tty_;
};

// The two pipes between the door and the guard: the start report (a failed
// start's errno; closed unwritten by the exec) and the door's watch (only
// the door holds its writing end).
struct GuardPipes {
    GuardPipes() {
        int fds[2];
        if (sys().pipe2(fds, O_CLOEXEC) != 0) return;
        io::Fd report_in(fds[0]), report_out(fds[1]);
        if (sys().pipe2(fds, O_CLOEXEC) != 0) return;
        report[0] = std::move(report_in);
        report[1] = std::move(report_out);
        watch[0].reset(fds[0]);
        watch[1].reset(fds[1]);
    }
    bool made() const { return report[0].valid() && watch[0].valid(); }

    io::Fd report[2];
    io::Fd watch[2];
};

// The door's dispositions while a child runs, put back afterwards. As
// system() does: Ctrl-C or Ctrl-\ typed at the sysop's terminal is meant
// for the child, not for the door; and SIGTTOU is ignored while the door
// hands the terminal's foreground over and takes it back.
class ChildSignals {
public:
    explicit ChildSignals(bool on_console) : on_console_(on_console) {
        if (on_console_) {
            set_disposition(SIGINT, SIG_IGN, &old_int_);
            set_disposition(SIGQUIT, SIG_IGN, &old_quit_);
        }
        set_disposition(SIGTTOU, SIG_IGN, &old_ttou_);
    }
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;
    ~ChildSignals() {
        sys().sigaction(SIGTTOU, &old_ttou_, nullptr);
        if (on_console_) {
            sys().sigaction(SIGINT, &old_int_, nullptr);
            sys().sigaction(SIGQUIT, &old_quit_, nullptr);
        }
    }

private:
    const bool on_console_;
    struct sigaction old_int_{}, old_quit_{}, old_ttou_{};
};

// Forks the guard, which never returns; in the door, the guard's ends of
// the pipes are closed. -1 when there is no guard.
pid_t start_guard(const ChildSetup& setup, GuardPipes& pipes, int terminal) {
    const pid_t guard = sys().fork();
    if (guard == 0) {
        pipes.watch[1].reset();
        pipes.report[0].reset();
        run_guard(setup, pipes.watch[0].get(), terminal);
    }
    pipes.watch[0].reset();
    pipes.report[1].reset();
    return guard;
}

// Whether the child was started: the guard's report is an errno when the
// guard could not fork it or exec failed, nothing when exec closed it.
bool child_started(int report_fd) {
    int child_errno = 0;
    ssize_t r;
    do {
        r = sys().read(report_fd, &child_errno, sizeof child_errno);
    } while (r < 0 && errno == EINTR);
    return r <= 0;
}

bool PosixProcess::run_child(const ChildSpec& child) {
    if (child.program.empty()) return false;
    const bool one_descriptor = child.line.in_fd == child.line.out_fd;
    ChildProgram program(child, one_descriptor);
    ChildStdio stdio;
    if (!stdio.choose(child)) return false;
    const pid_t foreground = stdio.terminal >= 0 ? sys().tcgetpgrp(stdio.terminal) : -1;
    GuardPipes pipes;
    if (!pipes.made()) return false;

    ChildSetup setup{program.argv.data(), program.envp.data(), stdio.in, stdio.out, stdio.err,
                     child.line, one_descriptor, pipes.report[1].get()};
    setup.own_session = stdio.on_pty;
    if (!child.dir.empty()) setup.dir = child.dir.c_str();
    ChildSignals signals(stdio.on_console);
    const pid_t guard = start_guard(setup, pipes, stdio.terminal);
    stdio.hand_over_pty();
    if (guard < 0) return false;

    // Set from both sides, so that the group stands before either goes on
    // (a guard that makes a session of its own sets its own).
    if (!stdio.on_pty) sys().setpgid(guard, guard);
    if (stdio.terminal >= 0) sys().tcsetpgrp(stdio.terminal, guard);
    const bool started = child_started(pipes.report[0].get());
    const int status = ChildWait(guard, child.time_limit_ms, pollable_line(current().line),
                                 child.hangup_watch_fd)
                           .run();
    if (child.exit_status != nullptr && started) *child.exit_status = status;
    // The door's watch ends only now, after the guard.
    pipes.watch[1].reset();
    if (stdio.terminal >= 0 && foreground >= 0) sys().tcsetpgrp(stdio.terminal, foreground);
    return started;
}

// ----------------------------------------------- before the call is known

class AbsentKeyboard : public Keyboard {
public:
    bool key_waiting() override { return false; }
    std::uint16_t read_key() override { return 0; }
};

// No terminal for the sysop: the local screen is kept but not drawn, and
// what is for the sysop only goes to standard error (the BBS's log), or to
// the sysop log when standard error is the caller's line.
class AbsentConsole : public Console {
public:
    bool present() const override { return false; }
    void draw(const screen::LocalScreen&) override {}
    void report(std::string_view text) override { write_sysop_text(text); }
    void suspend() override {}
    void resume() override {}
    void restore() override {}
};

}  // namespace

bool hangup_signal_seen() { return hangup_ever.load() != 0; }

std::unique_ptr<Clock> make_clock() {
    make_wake_pipe();
    return std::make_unique<PosixClock>();
}

std::unique_ptr<Process> make_process() { return std::make_unique<PosixProcess>(); }

}  // namespace posix

namespace {

std::unique_ptr<Line> the_line;
std::unique_ptr<Clock> the_clock;
std::unique_ptr<Process> the_process;
std::unique_ptr<Keyboard> the_keyboard;
std::unique_ptr<Console> the_console;
int sysop_tty_fd = -1;  // /dev/tty in a remote call on a serial device

void install_current() {
    install(Platform{the_line.get(), the_clock.get(), the_keyboard.get(), the_console.get(),
                     the_process.get()});
}

}  // namespace

namespace {

// Standard input, output and error that the BBS left closed are opened on
// /dev/null before the door opens anything: else the first file the door
// opened would take their numbers, and text meant for the sysop (standard
// error) or the caller could land in it.
void keep_standard_descriptors_open() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const io::Syscalls& s = io::sys();
        if (s.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
        const int null_fd = s.open("/dev/null", O_RDWR, 0);
        if (null_fd >= 0 && null_fd != fd) {
            s.dup2(null_fd, fd);
            io::close(null_fd);
        }
    }
}

}  // namespace

void install_posix() {
    static const bool standard_open = (keep_standard_descriptors_open(), true);
    (void)standard_open;
    if (!the_clock) the_clock = posix::make_clock();
    if (!the_process) the_process = posix::make_process();
    if (!the_line) the_line = posix::make_stdio_line(0, 0);
    if (!the_keyboard) the_keyboard = std::make_unique<posix::AbsentKeyboard>();
    if (!the_console) the_console = std::make_unique<posix::AbsentConsole>();
    install_current();
}

namespace {

// The serial device of CallerLine: its path, or ttyS<port> for "serial".
std::string device_path(const PosixSettings& settings) {
    return same_but_case(settings.caller_line, "serial") ? "/dev/ttyS" + std::to_string(settings.port_number)
                                                          : settings.caller_line;
}

// The caller's line: the descriptor the BBS handed over, a serial device,
// or stdin/stdout.
std::unique_ptr<Line> make_caller_line(const PosixSettings& settings, bool stdio) {
    const serial::LineLayers layers{settings.telnet, settings.utf8, settings.ansi, settings.avatar};
    if (settings.line_handle >= 0)
        return posix::make_handle_line(settings.line_handle, settings.receive_buffer, settings.transmit_buffer, layers);
    if (stdio) return posix::make_stdio_line(settings.receive_buffer, settings.transmit_buffer, layers);
    return posix::make_device_line(device_path(settings), settings.receive_buffer, settings.transmit_buffer, layers);
}

// Whether the door's standard error is the caller's line itself: the same
// socket or pty (found by the open files, not by their kinds).
bool stderr_is_caller_line(const PosixSettings& settings, bool stdio) {
    if (settings.local) return false;
    if (settings.line_handle >= 0) return posix::same_open_file(STDERR_FILENO, settings.line_handle);
    if (stdio)
        return posix::same_open_file(STDERR_FILENO, STDIN_FILENO) ||
               posix::same_open_file(STDERR_FILENO, STDOUT_FILENO);
    return posix::same_file_as_path(STDERR_FILENO, device_path(settings));
}

struct SysopTerminal {
    std::unique_ptr<Console> console;
    std::unique_ptr<Keyboard> keyboard;
    int in_fd = -1, out_fd = -1;
    int tty_fd = -1;   // /dev/tty, opened for it
};

// The sysop's terminal: the door's own stdin/stdout in a local call, and
// in a remote one whose line is elsewhere (a handed-over descriptor), when
// they are a terminal other than the caller's; the controlling terminal
// beside a serial device; none when the caller is on stdin/stdout. No
// terminal, no keyboard: /dev/null or a closed stdin never gives keys.
SysopTerminal choose_sysop_terminal(const PosixSettings& settings, bool stdio) {
    SysopTerminal t;
    const bool handle = settings.line_handle >= 0;
    if (settings.local || handle) {
        const bool terminals = io::sys().isatty(STDIN_FILENO) && io::sys().isatty(STDOUT_FILENO);
        const bool callers = handle && (settings.line_handle <= STDOUT_FILENO ||
                                        posix::same_open_file(settings.line_handle, STDIN_FILENO) ||
                                        posix::same_open_file(settings.line_handle, STDOUT_FILENO));
        if (terminals && !callers) {
            t.in_fd = STDIN_FILENO;
            t.out_fd = STDOUT_FILENO;
        }
    } else if (!stdio) {
        t.tty_fd = io::sys().open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
        t.in_fd = t.out_fd = t.tty_fd;
    }
    if (t.in_fd >= 0) {
        t.console = posix::make_terminal_console(t.in_fd, t.out_fd);
        t.keyboard = posix::make_terminal_keyboard(t.in_fd);
    } else {
        t.console = std::make_unique<posix::AbsentConsole>();
        t.keyboard = std::make_unique<posix::AbsentKeyboard>();
    }
    return t;
}

}  // namespace

void route_sysop_lines(const PosixSettings& settings) {
    if (!the_process || current().process != the_process.get()) return;
    const bool stdio = settings.caller_line.empty() || same_but_case(settings.caller_line, "stdio");
    posix::route_sysop_lines(stderr_is_caller_line(settings, stdio), settings.sysop_log);
}

void configure_posix(const PosixSettings& settings) {
    Platform& cur = current();
    if (!the_process || cur.process != the_process.get()) return;

    const bool stdio = settings.caller_line.empty() || same_but_case(settings.caller_line, "stdio");
    // Before anything is said on the call: where the sysop's lines go.
    posix::route_sysop_lines(stderr_is_caller_line(settings, stdio), settings.sysop_log);
    std::unique_ptr<Line> line = make_caller_line(settings, stdio);

    SysopTerminal sysop = choose_sysop_terminal(settings, stdio);
    std::unique_ptr<Console> console = std::move(sysop.console);
    std::unique_ptr<Keyboard> keyboard = std::move(sysop.keyboard);
    const int tty_fd = sysop.tty_fd;
    posix::console_in_fd = sysop.in_fd;
    posix::console_out_fd = sysop.out_fd;

    // The node's console socket, offered beside whatever terminal console
    // there is: attached consoles see what it shows and type as its keyboard.
    if (settings.node > 0) {
        posix::withdraw_node_console();
        auto pieces = posix::offer_node_console(std::move(console), std::move(keyboard),
                                                settings.runtime_dir, settings.installation_dir, settings.node);
        console = std::move(pieces.console);
        keyboard = std::move(pieces.keyboard);
    }

    if (the_line && the_line->is_open()) the_line->close();
    // The old pieces go only after the new ones are in force.
    std::unique_ptr<Line> old_line = std::move(the_line);
    std::unique_ptr<Console> old_console = std::move(the_console);
    std::unique_ptr<Keyboard> old_keyboard = std::move(the_keyboard);
    const int old_tty = sysop_tty_fd;
    the_line = std::move(line);
    the_console = std::move(console);
    the_keyboard = std::move(keyboard);
    sysop_tty_fd = tty_fd;
    install_current();
    old_keyboard.reset();
    old_console.reset();
    old_line.reset();
    if (old_tty >= 0) io::close(old_tty);
}

}  // namespace dk::platform
