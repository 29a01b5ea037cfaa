// Every system call the POSIX backend makes for its descriptors and its
// children goes through one table of function pointers, so that a test can
// put a failing call in place of any of them (syscall_faults.h) and reach
// the error paths without breaking a real socket or a real process.
//
// The entries keep libc's argument order; the variadic ones (open, fcntl,
// ioctl) take their one optional argument always.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>

namespace dk::io {

struct Syscalls {
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    ssize_t (*writev)(int fd, const struct iovec* iov, int count);
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
    ssize_t (*sendmsg)(int fd, const struct msghdr* msg, int flags);
    ssize_t (*recvmsg)(int fd, struct msghdr* msg, int flags);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    int (*accept)(int fd, struct sockaddr* addr, socklen_t* len, int flags);  // accept4
    int (*close)(int fd);
    pid_t (*fork)();
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int sig);
    int (*execve)(const char* path, char* const argv[], char* const envp[]);
    int (*execvpe)(const char* file, char* const argv[], char* const envp[]);
    int (*socket)(int domain, int type, int protocol);
    int (*socketpair)(int domain, int type, int protocol, int sv[2]);
    int (*bind)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*listen)(int fd, int backlog);
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*shutdown)(int fd, int how);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
    int (*open)(const char* path, int flags, mode_t mode);
    int (*pipe2)(int fds[2], int flags);
    int (*dup)(int fd);
    int (*dup2)(int from, int to);
    int (*fcntl)(int fd, int cmd, long arg);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*fstat)(int fd, struct stat* st);
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*tcflush)(int fd, int queue);
    int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
    int (*raise)(int sig);
};

// The kinds of call, one per entry of the table, for the fault injection.
enum class Call : unsigned char {
    read, write, writev, send, recv, sendmsg, recvmsg, poll, accept, close, fork, waitpid, kill,
    execve, execvpe, socket, socketpair, bind, listen, connect, shutdown, getsockopt, setsockopt,
    open, pipe2, dup, dup2, fcntl, ioctl, fstat, isatty, tcgetattr, tcsetattr, tcflush,
    sigaction, raise,
    count_
};

// The table in force (the C library's calls unless a test has put others in).
const Syscalls& sys();
// The C library's own calls.
const Syscalls& libc_syscalls();
// Puts a table in force and returns the one it replaces.
Syscalls install_syscalls(const Syscalls& table);

}  // namespace dk::io
