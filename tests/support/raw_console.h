// A console that speaks the node console's protocol itself, to do what no
// sysop's terminal would: stop reading, say nothing, send garbage.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/console_protocol.h"

namespace dk::testing {

class RawConsole {
public:
    explicit RawConsole(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConsole() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(dk::platform::console::Kind kind, std::string_view payload) {
        std::string p = dk::platform::console::encode(kind, payload);
        return ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
    }
    bool send_raw(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
    }
    // The next packet within the time; nothing at the end or on time-out.
    std::optional<std::string> next(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
        std::string buf(dk::platform::console::max_packet + 1, '\0');
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
    // Reads packets until one of this kind holds the text (screens are
    // searched in what they drew so far); false at the end or on time-out.
    bool wait_for(dk::platform::console::Kind kind, const std::string& text, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto p = next(static_cast<int>(left.count()) + 1);
            if (!p) return false;
            auto m = dk::platform::console::decode(*p, false);
            if (!m) continue;
            if (m->kind == dk::platform::console::Kind::screen) screens += std::string(m->payload);
            if (m->kind == kind && (kind == dk::platform::console::Kind::screen ? screens : std::string(m->payload)).find(text) !=
                                       std::string::npos)
                return true;
        }
        return false;
    }
    int fd() const { return fd_; }
    std::string screens;  // every screen packet's bytes so far

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace dk::testing
