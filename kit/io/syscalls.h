// Every system call the POSIX backend makes for its descriptors and its
// children goes through one table of function pointers, so that a test can
// put a failing call in place of any of them (syscall_faults.h) and reach
// the error paths without breaking a real socket or a real process.
//
// The entries keep libc's argument order; the variadic ones (open, fcntl,
// ioctl) take their one optional argument always. The ones that return a
// pointer (opendir, readdir, realpath, getcwd) fail with a null one.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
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
    int (*flock)(int fd, int op);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    int (*unlink)(const char* path);
    int (*chmod)(const char* path, mode_t mode);
    int (*mkdir)(const char* path, mode_t mode);
    mode_t (*umask)(mode_t mask);
    char* (*realpath)(const char* path, char* resolved);
    ssize_t (*readlink)(const char* path, char* buf, size_t n);
    char* (*getcwd)(char* buf, size_t n);
    int (*chdir)(const char* path);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*epoll_create1)(int flags);
    int (*epoll_ctl)(int epfd, int op, int fd, struct epoll_event* ev);
    int (*epoll_wait)(int epfd, struct epoll_event* events, int max, int timeout_ms);
    int (*posix_openpt)(int flags);
    int (*grantpt)(int fd);
    int (*unlockpt)(int fd);
    int (*ptsname_r)(int fd, char* buf, size_t n);  // 0, or an errno value
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*pidfd_open)(pid_t pid, unsigned flags);
    pid_t (*setsid)();
    int (*setpgid)(pid_t pid, pid_t pgid);
    int (*tcsetpgrp)(int fd, pid_t pgrp);
    pid_t (*tcgetpgrp)(int fd);
    pid_t (*getpid)();
    uid_t (*geteuid)();
    int (*getpeername)(int fd, struct sockaddr* addr, socklen_t* len);
};

// The kinds of call, one per entry of the table, for the fault injection.
enum class Call : unsigned char {
    read, write, writev, send, recv, sendmsg, recvmsg, poll, accept, close, fork, waitpid, kill,
    execve, execvpe, socket, socketpair, bind, listen, connect, shutdown, getsockopt, setsockopt,
    open, pipe2, dup, dup2, fcntl, ioctl, fstat, isatty, tcgetattr, tcsetattr, tcflush,
    sigaction, raise, flock, stat, lstat, access, unlink, chmod, mkdir, umask, realpath, readlink, getcwd,
    chdir, opendir, readdir, closedir, epoll_create1, epoll_ctl, epoll_wait, posix_openpt, grantpt,
    unlockpt, ptsname_r, sigprocmask, pidfd_open, setsid, setpgid, tcsetpgrp, tcgetpgrp, getpid,
    geteuid, getpeername,
    count_
};

// The table in force (the C library's calls unless a test has put others in).
const Syscalls& sys();
// The C library's own calls.
const Syscalls& libc_syscalls();
// Puts a table in force and returns the one it replaces.
Syscalls install_syscalls(const Syscalls& table);

}  // namespace dk::io
