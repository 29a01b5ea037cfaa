// What one read or write did: moved a count of bytes, would have blocked,
// met the end of input, or failed with an errno. A count of zero is only
// ever "moved nothing" (a write of nothing); a read's end is its own case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dk::io {

struct IoResult {
    enum class Status : std::uint8_t { moved, would_block, end, error };

    Status status = Status::moved;
    std::size_t count = 0;  // bytes moved (also beside another status, in a copy step)
    int error = 0;          // the errno of a failure

    static constexpr IoResult of(std::size_t n) { return {Status::moved, n, 0}; }
    static constexpr IoResult blocked(std::size_t n = 0) { return {Status::would_block, n, 0}; }
    static constexpr IoResult at_end(std::size_t n = 0) { return {Status::end, n, 0}; }
    static constexpr IoResult failure(int err, std::size_t n = 0) { return {Status::error, n, err}; }

    constexpr bool moved() const { return status == Status::moved; }
    constexpr bool would_block() const { return status == Status::would_block; }
    constexpr bool ended() const { return status == Status::end; }
    constexpr bool failed() const { return status == Status::error; }
    // The other side is gone or broken: nothing more will move this way.
    constexpr bool finished() const { return ended() || failed(); }
};

}  // namespace dk::io
