#include "kit/io/syscalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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
pid_t libc_getpid() { return ::getpid(); }
int libc_pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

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
    .flock = ::flock,
    .stat = ::stat,
    .lstat = ::lstat,
    .access = ::access,
    .unlink = ::unlink,
    .chmod = ::chmod,
    .mkdir = ::mkdir,
    .umask = ::umask,
    .realpath = ::realpath,
    .readlink = ::readlink,
    .getcwd = ::getcwd,
    .chdir = ::chdir,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .epoll_create1 = ::epoll_create1,
    .epoll_ctl = ::epoll_ctl,
    .epoll_wait = ::epoll_wait,
    .posix_openpt = ::posix_openpt,
    .grantpt = ::grantpt,
    .unlockpt = ::unlockpt,
    .ptsname_r = ::ptsname_r,
    .sigprocmask = ::sigprocmask,
    .pidfd_open = libc_pidfd_open,
    .setsid = ::setsid,
    .setpgid = ::setpgid,
    .tcsetpgrp = ::tcsetpgrp,
    .tcgetpgrp = ::tcgetpgrp,
    .getpid = libc_getpid,
    .geteuid = ::geteuid,
    .getpeername = ::getpeername,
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
