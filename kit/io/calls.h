// The reads and writes of the backend, one system call each through the
// table in force (syscalls.h), with the answer as an IoResult: EINTR is
// tried again, EAGAIN is "would block", anything else an error with its
// errno, and a read of nothing from something that had bytes to give is
// the end.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "kit/io/result.h"

namespace dk::io {

IoResult read(int fd, void* buf, std::size_t n);
IoResult write(int fd, const void* data, std::size_t n);
IoResult writev(int fd, const iovec* iov, int count);
IoResult recv(int fd, void* buf, std::size_t n, int flags);
IoResult send(int fd, const void* data, std::size_t n, int flags);
// Closes fd (never tried again: Linux has let the descriptor go even when
// close reports EINTR). 0 or the errno.
int close(int fd);

}  // namespace dk::io
