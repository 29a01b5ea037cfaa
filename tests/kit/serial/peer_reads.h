// The other end of a caller's line in the line's tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace dk::platform {

// What has come to fd, read until nothing more comes for 100 ms.
inline std::string peer_reads(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

}  // namespace dk::platform
