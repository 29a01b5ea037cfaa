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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/posix_console.h"
#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"
#include "kit/serial/fd_line.h"

extern char** environ;

namespace dk::platform {

namespace posix {

namespace {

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
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read_fd = p[0];
        wake_write_fd = p[1];
    }
}

void drain_wake_pipe() {
    char buf[64];
    while (::read(wake_read_fd, buf, sizeof buf) > 0) {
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
    if (wake_write_fd >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t r = ::write(wake_write_fd, &b, 1);
    }
    errno = saved;
}

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    make_wake_pipe();
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = on_signal;
    sa.sa_flags = 0;  // no SA_RESTART: a blocked wait must wake up
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// ---------------------------------------------------------------- clock

class PosixClock : public Clock {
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
        pollfd fds[4];
        nfds_t n = 0;
        int line_in = -1;
        PollableLine* pollable = nullptr;
        if (timeout_ms < 0) timeout_ms = 0;
        platform_events.fetch_add(1, std::memory_order_relaxed);
        if (p.line != nullptr) {
            pollable = dynamic_cast<PollableLine*>(p.line);
            if (pollable != nullptr) pollable->push_output();
            if (p.line->bytes_waiting() > 0) return;
            line_in = p.line->input_descriptor();
            if (line_in >= 0) fds[n++] = {line_in, POLLIN, 0};
            if (for_output) {
                const int out = p.line->output_descriptor();
                if (out >= 0 && (pollable == nullptr || pollable->transmit_queued())) {
                    fds[n++] = {out, POLLOUT, 0};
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
            if (kb >= 0) fds[n++] = {kb, POLLIN, 0};
            const int pending = p.keyboard->pending_key_ms();
            if (pending >= 0) timeout_ms = std::min(timeout_ms, pending);
        }
        if (wake_read_fd >= 0) fds[n++] = {wake_read_fd, POLLIN, 0};
        const int ready = ::poll(fds, n, timeout_ms);
        // A signal may have interrupted the poll before it saw the pipe: its
        // byte must not cut the next wait short.
        if (ready != 0 && wake_read_fd >= 0) drain_wake_pipe();
        if (ready <= 0) return;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].fd == line_in && fds[i].revents != 0 && pollable != nullptr)
                pollable->input_ready();
        }
    }

private:
    static constexpr int kernel_queue_poll_ms = 10;
};

// -------------------------------------------------------------- process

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
            if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
            if (errno != ERANGE || buf.size() > (1u << 20)) return {};
            buf.resize(buf.size() * 2);
        }
    }

    bool change_dir(const std::string& path) override { return ::chdir(path.c_str()) == 0; }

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

private:
    std::vector<void (*)()> registered_;
};

// The child's copy of the environment with the line's descriptors named.
std::vector<std::string> child_environment(const LineHandoff& line, bool one_descriptor) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DOOR_LINE_FD=") || v.starts_with("DOOR_LINE_IN=") ||
            v.starts_with("DOOR_LINE_OUT="))
            continue;
        env.emplace_back(v);
    }
    if (one_descriptor && line.in_fd >= 0) {
        env.push_back("DOOR_LINE_FD=" + std::to_string(line.in_fd));
    } else {
        if (line.in_fd >= 0) env.push_back("DOOR_LINE_IN=" + std::to_string(line.in_fd));
        if (line.out_fd >= 0) env.push_back("DOOR_LINE_OUT=" + std::to_string(line.out_fd));
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The door acts on a hang-up or an end signal only at its next poll, after
// the child: so the child gets it too (a transfer to a caller who is gone,
// or to a door told to end, must not run on).
// What the shell started may outlive it for a moment after a passed-on
// signal: it gets half a second to finish, then it is killed.
void end_group(pid_t group) {
    for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) ::usleep(10000);
    ::kill(-group, SIGKILL);
}

// Returns the child's exit status, 128 + the signal that ended it.
int wait_for_child(pid_t pid, pid_t target) {
    // The child's end wakes the wait through a pidfd, a signal through the
    // self-pipe; a kernel without pidfds is looked at every 50 ms.
    const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool passed_hangup = false;
    bool passed_terminate = false;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            if (child_fd >= 0) ::close(child_fd);
            if (target < 0 && (passed_hangup || passed_terminate)) end_group(-target);
            if (r != pid) return -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (!passed_hangup && hangup_pending.load() != 0) {
            passed_hangup = true;
            ::kill(target, SIGHUP);
        }
        if (!passed_terminate && terminate_pending.load() != 0) {
            passed_terminate = true;
            ::kill(target, SIGTERM);
        }
        pollfd p[3];
        nfds_t n = 0;
        if (wake_read_fd >= 0) p[n++] = {wake_read_fd, POLLIN, 0};
        if (child_fd >= 0) p[n++] = {child_fd, POLLIN, 0};
        // The node's consoles are served meanwhile: who is answered, a new
        // console is taken in, keys are dropped.
        const int consoles = console_descriptor();
        if (consoles >= 0) p[n++] = {consoles, POLLIN, 0};
        if (::poll(p, n, child_fd >= 0 ? -1 : 50) > 0 && wake_read_fd >= 0) drain_wake_pipe();
        if (consoles >= 0) serve_consoles_during_child();
    }
}

bool PosixProcess::run_child(const ChildSpec& child) {
    if (child.program.empty()) return false;

    // The child's standard descriptors are replaced, so a line on 0, 1 or 2
    // is handed over under another number.
    const bool one_descriptor = child.line.in_fd == child.line.out_fd;
    LineHandoff line = child.line;
    std::vector<int> lifted;
    auto lift = [&lifted](int fd) {
        if (fd < 0 || fd > STDERR_FILENO) return fd;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (copy >= 0) lifted.push_back(copy);
        return copy;
    };
    line.in_fd = lift(line.in_fd);
    line.out_fd = one_descriptor ? line.in_fd : lift(line.out_fd);

    std::vector<std::string> args;
    args.push_back(child.program);
    args.insert(args.end(), child.args.begin(), child.args.end());
    std::vector<std::string> env = child_environment(line, one_descriptor);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    // The sysop's shell asked for from an attached console runs on a pty
    // that the console relays.
    int shell_tty = -1;
    if (child.sysop_shell) {
        shell_tty = shell_terminal_for_console();
        if (shell_tty == no_shell_terminal) {
            for (int fd : lifted) ::close(fd);
            return false;
        }
    }
    const bool on_pty = shell_tty >= 0;

    const Platform& p = current();
    const bool on_console = !on_pty && child.on_console && p.console != nullptr && p.console->present() &&
                            console_in_fd >= 0 && console_out_fd >= 0;
    int null_fd = -1;
    int child_in = console_in_fd, child_out = console_out_fd, child_err = console_out_fd;
    if (on_pty) {
        child_in = child_out = child_err = shell_tty;
    } else if (!on_console) {
        null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        child_in = child_out = null_fd;
        child_err = STDERR_FILENO;
    }

    auto cleanup = [&] {
        for (int fd : lifted) ::close(fd);
        if (null_fd >= 0) ::close(null_fd);
        if (shell_tty >= 0) ::close(shell_tty);
        shell_tty = -1;
    };
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        cleanup();
        return false;
    }

    // As system() does: Ctrl-C or Ctrl-\ typed at the sysop's terminal is
    // meant for the child, not for the door.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (on_console) {
        ::sigaction(SIGINT, &ignore, &old_int);
        ::sigaction(SIGQUIT, &ignore, &old_quit);
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Without the sysop's terminal to share, the child and whatever it
        // starts get a group of their own, so a signal passed on reaches them all.
        if (on_pty) {
            // A session of its own, with the pty as its terminal.
            ::setsid();
            ::ioctl(shell_tty, TIOCSCTTY, 0);
        } else if (!on_console) {
            ::setpgid(0, 0);
        }
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
        if (child_in < 0 || child_out < 0) ::_exit(127);
        ::dup2(child_in, STDIN_FILENO);
        ::dup2(child_out, STDOUT_FILENO);
        ::dup2(child_err, STDERR_FILENO);
        if (line.in_fd >= 0) ::fcntl(line.in_fd, F_SETFD, 0);
        if (line.out_fd >= 0) ::fcntl(line.out_fd, F_SETFD, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        const int e = errno;
        [[maybe_unused]] const ssize_t w = ::write(exec_pipe[1], &e, sizeof e);
        ::_exit(127);
    }

    ::close(exec_pipe[1]);
    // Only the shell may hold the pty open: its end is the console's sign.
    if (shell_tty >= 0) ::close(shell_tty);
    shell_tty = -1;
    bool started = pid > 0;
    if (started) {
        if (!on_console && !on_pty) ::setpgid(pid, pid);
        int child_errno = 0;
        ssize_t r;
        do {
            r = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
        } while (r < 0 && errno == EINTR);
        if (r > 0) started = false;
        // On the shared terminal the door's own group holds the child; it is
        // only the door's to signal when the door leads it.
        const pid_t target = !on_console ? -pid : ::getpgrp() == ::getpid() ? 0 : pid;
        const int status = wait_for_child(pid, target);
        if (child.exit_status != nullptr && r <= 0) *child.exit_status = status;
    }
    ::close(exec_pipe[0]);
    if (on_console) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
    }
    cleanup();
    return started;
}

// ----------------------------------------------- before the call is known

class AbsentKeyboard : public Keyboard {
public:
    bool key_waiting() override { return false; }
    std::uint16_t read_key() override { return 0; }
};

// No terminal for the sysop: the local screen is kept but not drawn, and
// what is for the sysop only goes to standard error (the BBS's log).
class AbsentConsole : public Console {
public:
    bool present() const override { return false; }
    void draw(const screen::LocalScreen&) override {}
    void report(std::string_view text) override {
        while (!text.empty()) {
            const ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(w));
        }
    }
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

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void install_current() {
    install(Platform{the_line.get(), the_clock.get(), the_keyboard.get(), the_console.get(),
                     the_process.get()});
}

}  // namespace

void install_posix() {
    if (!the_clock) the_clock = posix::make_clock();
    if (!the_process) the_process = posix::make_process();
    if (!the_line) the_line = posix::make_stdio_line(0, 0);
    if (!the_keyboard) the_keyboard = std::make_unique<posix::AbsentKeyboard>();
    if (!the_console) the_console = std::make_unique<posix::AbsentConsole>();
    install_current();
}

void configure_posix(const PosixSettings& settings) {
    Platform& cur = current();
    if (!the_process || cur.process != the_process.get()) return;

    std::unique_ptr<Line> line;
    const bool stdio = settings.caller_line.empty() || same_text(settings.caller_line, "stdio");
    if (stdio) {
        line = posix::make_stdio_line(settings.receive_buffer, settings.transmit_buffer);
    } else {
        const std::string device = same_text(settings.caller_line, "serial")
                                       ? "/dev/ttyS" + std::to_string(settings.port_number)
                                       : settings.caller_line;
        line = posix::make_device_line(device, settings.receive_buffer, settings.transmit_buffer);
    }

    std::unique_ptr<Console> console;
    std::unique_ptr<Keyboard> keyboard;
    int tty_fd = -1;
    posix::console_in_fd = posix::console_out_fd = -1;
    if (settings.local) {
        if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
            console = posix::make_terminal_console(STDIN_FILENO, STDOUT_FILENO);
            keyboard = posix::make_terminal_keyboard(STDIN_FILENO);
            posix::console_in_fd = STDIN_FILENO;
            posix::console_out_fd = STDOUT_FILENO;
        }
    } else if (!stdio) {
        tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_fd >= 0) {
            console = posix::make_terminal_console(tty_fd, tty_fd);
            keyboard = posix::make_terminal_keyboard(tty_fd);
            posix::console_in_fd = posix::console_out_fd = tty_fd;
        }
    }
    if (!console) console = std::make_unique<posix::AbsentConsole>();
    if (!keyboard) keyboard = std::make_unique<posix::AbsentKeyboard>();

    // The node's console socket, offered beside whatever terminal console
    // there is: attached consoles see what it shows and type as its keyboard.
    if (settings.node > 0) {
        posix::withdraw_node_console();
        auto pieces = posix::offer_node_console(std::move(console), std::move(keyboard),
                                                settings.runtime_dir, settings.node);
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
    if (old_tty >= 0) ::close(old_tty);
}

}  // namespace dk::platform
