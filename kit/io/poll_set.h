// The descriptors a wait watches, registered once and given a slot each,
// rather than a pollfd array built by hand at every wait. A slot keeps its
// place; one switched off (no events, or no descriptor) is passed over by
// poll().
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

#include "kit/io/result.h"

namespace dk::io {

class PollSet {
public:
    using Slot = std::size_t;

    // Watches fd for events (POLLIN, POLLOUT ...); the slot to ask about it.
    Slot add(int fd, short events);
    void set_events(Slot slot, short events) { fds_[slot].events = events; }
    void set_fd(Slot slot, int fd) { fds_[slot].fd = fd; }
    // The slot no longer counts (poll() passes over a negative descriptor).
    void disable(Slot slot) { fds_[slot].fd = -1; }
    // Every slot goes.
    void clear() { fds_.clear(); }
    std::size_t size() const { return fds_.size(); }
    int fd(Slot slot) const { return fds_[slot].fd; }
    short events(Slot slot) const { return fds_[slot].events; }

    // Waits at most timeout_ms (-1: without end) for an event on a slot.
    // Moved: the count of slots with events (0: the time ran out). A signal
    // that interrupts the wait ends it too, as would_block, so that the
    // caller sees what the signal's handler noted; an error is an error.
    IoResult wait(int timeout_ms);
    // The same, but a signal does not end the wait: it goes on for what is
    // left of the time.
    IoResult wait_through_signals(int timeout_ms);

    // What the last wait found on a slot.
    short revents(Slot slot) const { return fds_[slot].revents; }
    bool readable(Slot slot) const { return (fds_[slot].revents & (POLLIN | POLLHUP | POLLERR)) != 0; }
    bool writable(Slot slot) const { return (fds_[slot].revents & (POLLOUT | POLLERR)) != 0; }
    // Hung up, failed or no descriptor at all.
    bool broken(Slot slot) const { return (fds_[slot].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

    // The array as poll() takes it, for code that hands it on.
    pollfd* data() { return fds_.data(); }
    const pollfd* data() const { return fds_.data(); }

private:
    std::vector<pollfd> fds_;
};

}  // namespace dk::io
