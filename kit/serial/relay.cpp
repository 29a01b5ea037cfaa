// The relay between a child program and a telnet caller. The child gets
// one end of a socket pair as its line and sees plain bytes; the door moves
// them through the telnet layer: commands taken out (and answered) on the
// way in, every 0xFF doubled on the way out. It runs in the steps of the
// child's wait, never blocking, with a bounded buffer each way, and stops
// reading from the side whose buffer is full.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/serial/fd_line.h"

namespace dk::platform::posix {

namespace {

constexpr std::size_t relay_chunk = 64 * 1024;
// Each direction holds at most about this much before it stops reading.
constexpr std::size_t relay_room = 64 * 1024;
// Rounds of one relay step: enough to move what a poll announced, few
// enough that the child's end and signals are looked at between them.
constexpr int relay_rounds = 16;

FdLine::Access relay_access(int fd) {
    FdLine::Access a;
    a.fd = a.io = fd;
    a.kind = FdLine::Kind::socket;
    return a;
}

}  // namespace

bool FdLine::start_relay() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    relay_fd_ = sv[0];
    relay_child_fd_ = sv[1];
    to_child_.clear();
    to_caller_.clear();
    relay_after_cr_ = false;
    relay_buffer_.resize(relay_chunk);
    // What the kit had read and not taken was typed before the child.
    rx_.clear();
    return true;
}

void FdLine::stop_relay() {
    if (relay_fd_ >= 0) ::close(relay_fd_);
    if (relay_child_fd_ >= 0) ::close(relay_child_fd_);
    relay_fd_ = relay_child_fd_ = -1;
    to_child_.clear();
    to_caller_.clear();
    relay_buffer_.clear();
    relay_buffer_.shrink_to_fit();
}

int FdLine::relay_poll_fds(pollfd* fds) {
    if (relay_fd_ < 0) return 0;
    int n = 0;
    if (!lost_ && to_child_.size() < relay_room) fds[n++] = {in_.io, POLLIN, 0};
    short child_events = 0;
    if (to_caller_.size() < relay_room) child_events |= POLLIN;
    if (!to_child_.empty()) child_events |= POLLOUT;
    if (child_events != 0) fds[n++] = {relay_fd_, child_events, 0};
    if (!lost_ && !to_caller_.empty()) fds[n++] = {out_.io, POLLOUT, 0};
    return n;
}

bool FdLine::relay_from_caller() {
    if (lost_ || to_child_.size() >= relay_room) return false;
    bool failed = false;
    const long r = read_some(in_, relay_buffer_.data(), relay_chunk, failed);
    if (r == 0 || failed) {
        lose_carrier();
        return false;
    }
    if (r < 0) return false;
    serial::TelnetSession& telnet = codec_.telnet();
    std::string& out = to_child_.tail();
    const std::uint8_t* in = relay_buffer_.data();
    for (std::size_t i = 0, n = static_cast<std::size_t>(r); i < n;) {
        // A binary peer's bytes between commands are data as they stand.
        if (telnet.between_commands() && telnet.peer_binary()) {
            const void* iac = std::memchr(in + i, serial::telnet::iac, n - i);
            const std::size_t end = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - in) : n;
            out.append(reinterpret_cast<const char*>(in) + i, end - i);
            i = end;
            if (i == n) break;
        }
        const int b = telnet.feed(in[i++]);
        if (b < 0) continue;
        if (!telnet.peer_binary()) {
            const bool stuffed = relay_after_cr_ && b == 0;
            relay_after_cr_ = b == '\r';
            if (stuffed) continue;
        }
        out += static_cast<char>(b);
    }
    take_replies(to_caller_);
    return static_cast<std::size_t>(r) == relay_chunk;
}

void FdLine::relay_to_child() {
    if (to_child_.empty()) return;
    bool failed = false;
    const long w = write_some(relay_access(relay_fd_), to_child_.data(), to_child_.size(), failed);
    if (failed) {
        to_child_.clear();  // the child has closed its end: what it did not take is lost with it
        return;
    }
    if (w > 0) to_child_.consume(static_cast<std::size_t>(w));
}

bool FdLine::relay_from_child() {
    if (to_caller_.size() >= relay_room) return false;
    bool failed = false;
    const long r = read_some(relay_access(relay_fd_), relay_buffer_.data(), relay_chunk, failed);
    if (r <= 0) return false;
    if (!lost_) serial::append_telnet_data(to_caller_.tail(), relay_buffer_.data(), static_cast<std::size_t>(r));
    return static_cast<std::size_t>(r) == relay_chunk;
}

void FdLine::relay_to_caller() {
    if (lost_) {
        to_caller_.clear();
        return;
    }
    if (to_caller_.empty()) return;
    bool failed = false;
    const long w = write_some(out_, to_caller_.data(), to_caller_.size(), failed);
    if (failed) lose_carrier();
    if (w > 0) to_caller_.consume(static_cast<std::size_t>(w));
}

// Reads first where the poll found something, then again wherever a read
// brought bytes, and writes whatever is queued, until nothing moves.
void FdLine::relay_step(const pollfd* polled, int n) {
    if (relay_fd_ < 0) return;
    bool caller_readable = polled == nullptr, child_readable = polled == nullptr;
    for (int i = 0; i < n; ++i) {
        if (polled[i].revents == 0) continue;
        if (polled[i].fd == in_.io && (polled[i].events & POLLIN)) caller_readable = true;
        if (polled[i].fd == relay_fd_) child_readable = true;
    }
    for (int round = 0; round < relay_rounds; ++round) {
        if (caller_readable) caller_readable = relay_from_caller();
        relay_to_child();
        if (child_readable) child_readable = relay_from_child();
        relay_to_caller();
        if (!caller_readable && !child_readable) break;
    }
}

// The child has ended: what it wrote and the door has not passed on yet
// still goes to the caller (a ZModem sender's last "OO" among it).
void FdLine::relay_finish(int limit_ms) {
    if (relay_fd_ < 0) return;
    const std::int64_t end = steady_ms() + limit_ms;
    for (;;) {
        relay_step();
        pollfd p{relay_fd_, POLLIN, 0};
        const bool more_from_child = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
        if (lost_ || (to_caller_.empty() && !more_from_child)) return;
        const std::int64_t left = end - steady_ms();
        if (left <= 0) return;
        pollfd q{out_.io, POLLOUT, 0};
        if (::poll(&q, 1, static_cast<int>(left < 50 ? left : 50)) < 0 && errno != EINTR) return;
    }
}

}  // namespace dk::platform::posix
