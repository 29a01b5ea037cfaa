#include "kit/io/syscall_faults.h"

#include <cerrno>
#include <type_traits>

namespace dk::io {

namespace {

SyscallFaults* active = nullptr;

// What a failed call returns: a null pointer, or -1.
template <class R>
R failed() {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

template <Call C, auto Entry, class F>
struct Faulty;

template <Call C, auto Entry, class R, class... A>
struct Faulty<C, Entry, R (*)(A...)> {
    static R call(A... args) {
        if (active->hit(C)) {
            // ptsname_r tells its failure by returning the errno value.
            if constexpr (C == Call::ptsname_r) return errno;
            return failed<R>();
        }
        return (active->before().*Entry)(args...);
    }
};

#define DK_FAULTY(name) .name = Faulty<Call::name, &Syscalls::name, decltype(Syscalls::name)>::call

constexpr Syscalls faulty_table = {
    DK_FAULTY(read),          DK_FAULTY(write),         DK_FAULTY(writev),        DK_FAULTY(send),
    DK_FAULTY(recv),          DK_FAULTY(sendmsg),       DK_FAULTY(recvmsg),       DK_FAULTY(poll),
    DK_FAULTY(accept),        DK_FAULTY(close),         DK_FAULTY(fork),          DK_FAULTY(waitpid),
    DK_FAULTY(kill),          DK_FAULTY(execve),        DK_FAULTY(execvpe),       DK_FAULTY(socket),
    DK_FAULTY(socketpair),    DK_FAULTY(bind),          DK_FAULTY(listen),        DK_FAULTY(connect),
    DK_FAULTY(shutdown),      DK_FAULTY(getsockopt),    DK_FAULTY(setsockopt),    DK_FAULTY(open),
    DK_FAULTY(pipe2),         DK_FAULTY(dup),           DK_FAULTY(dup2),          DK_FAULTY(fcntl),
    DK_FAULTY(ioctl),         DK_FAULTY(fstat),         DK_FAULTY(isatty),        DK_FAULTY(tcgetattr),
    DK_FAULTY(tcsetattr),     DK_FAULTY(tcflush),       DK_FAULTY(sigaction),     DK_FAULTY(raise),
    DK_FAULTY(flock),         DK_FAULTY(stat),          DK_FAULTY(lstat),         DK_FAULTY(access),
    DK_FAULTY(unlink),        DK_FAULTY(chmod),         DK_FAULTY(mkdir),         DK_FAULTY(umask),
    DK_FAULTY(realpath),      DK_FAULTY(readlink),      DK_FAULTY(getcwd),        DK_FAULTY(chdir),
    DK_FAULTY(opendir),       DK_FAULTY(readdir),       DK_FAULTY(closedir),      DK_FAULTY(epoll_create1),
    DK_FAULTY(epoll_ctl),     DK_FAULTY(epoll_wait),    DK_FAULTY(posix_openpt),  DK_FAULTY(grantpt),
    DK_FAULTY(unlockpt),      DK_FAULTY(ptsname_r),     DK_FAULTY(sigprocmask),   DK_FAULTY(pidfd_open),
    DK_FAULTY(setsid),        DK_FAULTY(setpgid),       DK_FAULTY(tcsetpgrp),     DK_FAULTY(tcgetpgrp),
    DK_FAULTY(getpid),        DK_FAULTY(geteuid),       DK_FAULTY(getpeername),
};

#undef DK_FAULTY

}  // namespace

// One inside another: the inner one counts and fails alone while it lives,
// passing calls on to the table the outer one found.
SyscallFaults::SyscallFaults()
    : before_(active ? active->before_ : install_syscalls(faulty_table)), outer_(active) {
    active = this;
}

SyscallFaults::~SyscallFaults() {
    active = outer_;
    if (outer_ == nullptr) install_syscalls(before_);
}

void SyscallFaults::fail(Call call, int nth, int err, int times) {
    Plan& p = plans_[static_cast<std::size_t>(call)];
    p.fail_from = p.calls + (nth < 1 ? 1 : nth);
    p.fail_until = times <= 0 ? 0 : p.fail_from + times - 1;
    p.err = err;
}

void SyscallFaults::heal(Call call) {
    Plan& p = plans_[static_cast<std::size_t>(call)];
    p.fail_from = p.fail_until = 0;
}

long SyscallFaults::calls(Call call) const { return plans_[static_cast<std::size_t>(call)].calls; }

long SyscallFaults::failures(Call call) const { return plans_[static_cast<std::size_t>(call)].failures; }

bool SyscallFaults::hit(Call call) {
    Plan& p = plans_[static_cast<std::size_t>(call)];
    const long n = ++p.calls;
    if (p.fail_from == 0 || n < p.fail_from || (p.fail_until != 0 && n > p.fail_until)) return false;
    ++p.failures;
    errno = p.err;
    return true;
}

}  // namespace dk::io
