// Terminal settings put back on every way the process can end. The normal
// ends (dk::leave, exit(), the exit safety net) close the line and the
// console, which restore them; SIGHUP, SIGTERM and SIGINT end the door
// through the kit. For the signals that would end the process on the spot
// (a crash, abort(), SIGQUIT, SIGUSR1 from someone's kill ...) a handler
// puts the noted settings back and lets the signal take its course: the
// handler that was there before (a sanitizer's, say) or the default.
#include <signal.h>
#include <termios.h>

#include <atomic>

#include "kit/io/syscalls.h"
#include "kit/serial/fd_line.h"

namespace dk::platform::posix {

namespace {

struct Noted {
    std::atomic<int> fd{-1};
    termios settings{};
};

// The caller's line (in and out) and the sysop's terminal.
constexpr int most_noted = 4;
Noted noted[most_noted];

constexpr int ending_signals[] = {
    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS,
};
struct sigaction before[NSIG];
bool installed = false;

bool is_fault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP;
}

extern "C" void restore_and_end(int sig, siginfo_t* info, void*) {
    for (Noted& n : noted) {
        const int fd = n.fd.load();
        if (fd >= 0) io::sys().tcsetattr(fd, TCSANOW, &n.settings);
    }
    io::sys().sigaction(sig, &before[sig], nullptr);
    // A fault the kernel raised happens again as the handler returns, now
    // for the handler before; a signal that was sent is sent again.
    if (!(is_fault(sig) && info != nullptr && info->si_code > 0)) io::sys().raise(sig);
}

void install_once() {
    if (installed) return;
    installed = true;
    for (int sig : ending_signals) {
        struct sigaction old{};
        if (io::sys().sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the process was told to ignore stays ignored.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        before[sig] = old;
        struct sigaction sa{};
        sa.sa_sigaction = restore_and_end;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        io::sys().sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

void note_terminal_settings(int fd, const termios& settings) {
    install_once();
    Noted* free_slot = nullptr;
    for (Noted& n : noted) {
        if (n.fd.load() == fd) {
            n.fd.store(-1);
            n.settings = settings;
            n.fd.store(fd);
            return;
        }
        if (free_slot == nullptr && n.fd.load() < 0) free_slot = &n;
    }
    if (free_slot == nullptr) return;
    free_slot->settings = settings;
    free_slot->fd.store(fd);
}

void forget_terminal_settings(int fd) {
    for (Noted& n : noted)
        if (n.fd.load() == fd) n.fd.store(-1);
}

}  // namespace dk::platform::posix
