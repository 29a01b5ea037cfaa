#include "kit/io/poll_set.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

#include "kit/io/syscalls.h"

namespace dk::io {

namespace {

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

PollSet::Slot PollSet::add(int fd, short events) {
    fds_.push_back(pollfd{fd, events, 0});
    return fds_.size() - 1;
}

IoResult PollSet::wait(int timeout_ms) {
    for (pollfd& p : fds_) p.revents = 0;
    const int r = sys().poll(fds_.data(), static_cast<nfds_t>(fds_.size()), timeout_ms);
    if (r >= 0) return IoResult::of(static_cast<std::size_t>(r));
    if (errno == EINTR) return IoResult::blocked();
    return IoResult::failure(errno);
}

IoResult PollSet::wait_through_signals(int timeout_ms) {
    const std::int64_t end = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        const IoResult r = wait(timeout_ms);
        if (!r.would_block()) return r;
        if (timeout_ms > 0) {
            const std::int64_t left = end - now_ms();
            timeout_ms = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

}  // namespace dk::io
