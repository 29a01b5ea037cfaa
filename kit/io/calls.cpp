#include "kit/io/calls.h"

#include <cerrno>

#include "kit/io/syscalls.h"

namespace dk::io {

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// r from a call that gives bytes; want: how many were asked for.
IoResult from_read(ssize_t r, std::size_t want) {
    if (r > 0) return IoResult::of(static_cast<std::size_t>(r));
    if (r == 0) return want == 0 ? IoResult::of(0) : IoResult::at_end();
    return would_block(errno) ? IoResult::blocked() : IoResult::failure(errno);
}

IoResult from_write(ssize_t w) {
    if (w >= 0) return IoResult::of(static_cast<std::size_t>(w));
    return would_block(errno) ? IoResult::blocked() : IoResult::failure(errno);
}

template <class Call>
ssize_t again_on_signal(Call call) {
    for (;;) {
        const ssize_t r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

IoResult read(int fd, void* buf, std::size_t n) {
    return from_read(again_on_signal([&] { return sys().read(fd, buf, n); }), n);
}

IoResult write(int fd, const void* data, std::size_t n) {
    return from_write(again_on_signal([&] { return sys().write(fd, data, n); }));
}

IoResult writev(int fd, const iovec* iov, int count) {
    return from_write(again_on_signal([&] { return sys().writev(fd, iov, count); }));
}

IoResult recv(int fd, void* buf, std::size_t n, int flags) {
    return from_read(again_on_signal([&] { return sys().recv(fd, buf, n, flags); }), n);
}

IoResult send(int fd, const void* data, std::size_t n, int flags) {
    return from_write(again_on_signal([&] { return sys().send(fd, data, n, flags); }));
}

int close(int fd) { return sys().close(fd) == 0 ? 0 : errno; }

}  // namespace dk::io
