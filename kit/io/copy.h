// One turn of the copy loop between two endpoints: bytes read from a source
// into a bounded queue and written from it to a sink, at most `bound` bytes
// taken from the source in the turn, so that one busy direction cannot
// starve the other or the checks between turns. Nothing blocks unless an
// endpoint does; the turn ends when neither side can move more now.
//
// An endpoint is a callable: a source `IoResult(std::uint8_t* into,
// std::size_t n)` that reads at most n bytes, a sink `IoResult(const
// std::uint8_t* from, std::size_t n)` that writes at most n. A source may
// change the bytes on their way (a telnet layer) as long as it returns the
// count it put there.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kit/io/byte_queue.h"
#include "kit/io/calls.h"
#include "kit/io/result.h"

namespace dk::io {

// What a turn did on each side. from: the bytes read, and why reading
// stopped (moved: the bound, a full queue, or a short read that took what
// there was; would_block, end or error from the source). to: the bytes
// written, and why writing stopped (moved: the queue is empty;
// would_block or error from the sink).
struct CopyStep {
    IoResult from = IoResult::of(0);
    IoResult to = IoResult::of(0);
};

template <class Source, class Sink>
CopyStep copy_step(Source&& source, ByteQueue& queue, Sink&& sink, std::size_t bound) {
    CopyStep step;
    bool reading = true, writing = true;
    for (;;) {
        while (writing && !queue.empty()) {
            const IoResult w = sink(queue.data(), queue.size());
            if (!w.moved() || w.count == 0) {
                step.to.status = w.moved() ? IoResult::Status::would_block : w.status;
                step.to.error = w.error;
                writing = false;
                break;
            }
            queue.consume(w.count);
            step.to.count += w.count;
        }
        if (step.to.failed() || !reading || step.from.count >= bound) break;
        const auto space = queue.write_space();
        if (space.empty()) break;
        const std::size_t want = std::min(space.size(), bound - step.from.count);
        const IoResult r = source(space.data(), want);
        if (!r.moved()) {
            step.from.status = r.status;
            step.from.error = r.error;
            break;
        }
        queue.commit(r.count);
        step.from.count += r.count;
        // A stream's read that comes back short has taken all there was.
        if (r.count < want) reading = false;
    }
    return step;
}

// Endpoints on descriptors: a plain read or write, and a socket's, which
// never blocks whatever the descriptor's own mode (and never raises
// SIGPIPE).
inline auto fd_source(int fd) {
    return [fd](std::uint8_t* into, std::size_t n) { return io::read(fd, into, n); };
}
inline auto fd_sink(int fd) {
    return [fd](const std::uint8_t* from, std::size_t n) { return io::write(fd, from, n); };
}
inline auto socket_source(int fd) {
    return [fd](std::uint8_t* into, std::size_t n) { return io::recv(fd, into, n, MSG_DONTWAIT); };
}
inline auto socket_sink(int fd) {
    return [fd](const std::uint8_t* from, std::size_t n) {
        return io::send(fd, from, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    };
}

}  // namespace dk::io
