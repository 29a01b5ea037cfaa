#include "kit/io/syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace dk::io {

namespace {

int libc_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int libc_fcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }
int libc_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int libc_accept(int fd, sockaddr* addr, socklen_t* len, int flags) { return ::accept4(fd, addr, len, flags); }
pid_t libc_fork() { return ::fork(); }

constexpr Syscalls libc_table = {
    .read = ::read,
    .write = ::write,
    .writev = ::writev,
    .send = ::send,
    .recv = ::recv,
    .sendmsg = ::sendmsg,
    .recvmsg = ::recvmsg,
    .poll = ::poll,
    .accept = libc_accept,
    .close = ::close,
    .fork = libc_fork,
    .waitpid = ::waitpid,
    .kill = ::kill,
    .execve = ::execve,
    .execvpe = ::execvpe,
    .socket = ::socket,
    .socketpair = ::socketpair,
    .bind = ::bind,
    .listen = ::listen,
    .connect = ::connect,
    .shutdown = ::shutdown,
    .getsockopt = ::getsockopt,
    .setsockopt = ::setsockopt,
    .open = libc_open,
    .pipe2 = ::pipe2,
    .dup = ::dup,
    .dup2 = ::dup2,
    .fcntl = libc_fcntl,
    .ioctl = libc_ioctl,
    .fstat = ::fstat,
    .isatty = ::isatty,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .sigaction = ::sigaction,
    .raise = ::raise,
};

// Every kind of call has its entry (the faults count them by kind).
static_assert(sizeof(Syscalls) == static_cast<std::size_t>(Call::count_) * sizeof(void (*)()));

Syscalls in_force = libc_table;

}  // namespace

const Syscalls& sys() { return in_force; }

const Syscalls& libc_syscalls() { return libc_table; }

Syscalls install_syscalls(const Syscalls& table) {
    const Syscalls before = in_force;
    in_force = table;
    return before;
}

}  // namespace dk::io
