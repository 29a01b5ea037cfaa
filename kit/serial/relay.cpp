// The relay between a child program and a telnet caller. The child gets
// one end of a socket pair as its line and sees plain bytes; the door moves
// them through the telnet layer: commands taken out (and answered) on the
// way in, every 0xFF doubled on the way out. It runs in the steps of the
// child's wait, never blocking: each way is one turn of the copy loop into
// a bounded queue, and a side whose queue is full is not read (nor polled
// for reading) until the other side has taken some of it.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "kit/io/calls.h"
#include "kit/io/copy.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"
#include "kit/serial/fd_line.h"

namespace dk::platform::posix {

namespace {

using io::IoResult;

// At most this much is read from a side in one turn.
constexpr std::size_t relay_chunk = 64 * 1024;
// The caller's bytes to the child hold at most this much; the child's to
// the caller twice as much, so that a whole turn's read fits doubled.
constexpr std::size_t relay_room = 64 * 1024;
// Turns of one relay step: enough to move what a poll announced, few
// enough that the child's end and signals are looked at between them.
constexpr int relay_rounds = 16;

}  // namespace

bool FdLine::start_relay() {
    int sv[2];
    if (io::sys().socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    relay_fd_.reset(sv[0]);
    relay_child_fd_.reset(sv[1]);
    to_child_.reset(relay_room);
    to_caller_.reset(2 * relay_room);
    relay_after_cr_ = false;
    relay_watched_ = nullptr;
    relay_buffer_.resize(relay_chunk);
    // What the kit had read and not taken was typed before the child.
    rx_.clear();
    return true;
}

void FdLine::stop_relay() {
    relay_watched_ = nullptr;
    relay_fd_.reset();
    relay_child_fd_.reset();
    to_child_.reset(0);
    to_caller_.reset(0);
    relay_buffer_.clear();
    relay_buffer_.shrink_to_fit();
}

void FdLine::relay_watch(io::PollSet& set) {
    // A set it has not seen, or one made anew where another stood.
    if (relay_watched_ != &set || relay_caller_out_ >= set.size()) {
        relay_caller_in_ = set.add(-1, POLLIN);
        relay_child_ = set.add(-1, 0);
        relay_caller_out_ = set.add(-1, POLLOUT);
        relay_watched_ = &set;
    }
    const bool on = relay_fd_.valid();
    set.set_fd(relay_caller_in_, on && !lost_ && !to_child_.full() ? in_.io : -1);
    short child_events = 0;
    if (!to_caller_.full()) child_events |= POLLIN;
    if (!to_child_.empty()) child_events |= POLLOUT;
    set.set_fd(relay_child_, on && child_events != 0 ? relay_fd_.get() : -1);
    set.set_events(relay_child_, child_events);
    set.set_fd(relay_caller_out_, on && !lost_ && !to_caller_.empty() ? out_.io : -1);
}

// The caller's bytes as the child gets them: read straight into the queue
// and taken out of the telnet form there (which only ever shortens them).
// filled: the read took all it asked for, so more may be waiting.
IoResult FdLine::relay_read_caller(std::uint8_t* into, std::size_t n, bool& filled) {
    const IoResult r = read_from(in_, into, n);
    filled = r.moved() && r.count == n;
    if (!r.moved()) return r;
    serial::TelnetSession& telnet = codec_.telnet();
    std::size_t out = 0;
    for (std::size_t i = 0; i < r.count;) {
        // A binary peer's bytes between commands are data as they stand.
        if (telnet.between_commands() && telnet.peer_binary()) {
            const void* iac = std::memchr(into + i, serial::telnet::iac, r.count - i);
            const std::size_t end = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - into)
                                        : r.count;
            std::memmove(into + out, into + i, end - i);
            out += end - i;
            i = end;
            if (i == r.count) break;
        }
        const int b = telnet.feed(into[i++]);
        if (b < 0) continue;
        if (!telnet.peer_binary()) {
            const bool stuffed = relay_after_cr_ && b == 0;
            relay_after_cr_ = b == '\r';
            if (stuffed) continue;
        }
        into[out++] = static_cast<std::uint8_t>(b);
    }
    return IoResult::of(out);
}

// The child's bytes as the caller gets them, every 0xFF doubled: at most
// half the room is read, so that the doubled form always fits.
IoResult FdLine::relay_read_child(std::uint8_t* into, std::size_t n, bool& filled) {
    const std::size_t want = std::min(n / 2, relay_buffer_.size());
    filled = false;
    if (want == 0) return IoResult::of(0);
    const IoResult r = io::recv(relay_fd_.get(), relay_buffer_.data(), want, MSG_DONTWAIT);
    filled = r.moved() && r.count == want;
    if (!r.moved()) return r;
    std::uint8_t* out = into;
    const std::uint8_t* data = relay_buffer_.data();
    for (std::size_t left = r.count; left > 0;) {
        const void* hit = std::memchr(data, serial::telnet::iac, left);
        const std::size_t run = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) + 1 : left;
        std::memcpy(out, data, run);
        out += run;
        if (hit) *out++ = serial::telnet::iac;
        data += run;
        left -= run;
    }
    return IoResult::of(static_cast<std::size_t>(out - into));
}

// Reads first where the poll found something (everywhere without a poll),
// writes whatever is queued, and goes on while a read took all it asked
// for (a stream socket's read that comes back short has taken all there
// was, and what comes after it the next poll announces).
void FdLine::relay_step(const io::PollSet* polled) {
    if (!relay_fd_.valid()) return;
    bool caller_readable = polled == nullptr, child_readable = polled == nullptr;
    if (polled != nullptr && polled == relay_watched_) {
        caller_readable = polled->fd(relay_caller_in_) >= 0 && polled->revents(relay_caller_in_) != 0;
        child_readable = polled->fd(relay_child_) >= 0 && polled->revents(relay_child_) != 0;
    }
    bool caller_filled = false, child_filled = false;
    auto from_caller = [&](std::uint8_t* into, std::size_t k) { return relay_read_caller(into, k, caller_filled); };
    auto from_child = [&](std::uint8_t* into, std::size_t k) { return relay_read_child(into, k, child_filled); };
    auto to_caller = [this](const std::uint8_t* from, std::size_t k) { return write_to(out_, from, k); };
    for (int round = 0; round < relay_rounds; ++round) {
        caller_filled = child_filled = false;
        const std::size_t caller_bound = caller_readable && !lost_ ? relay_chunk : 0;
        const io::CopyStep in = io::copy_step(from_caller, to_child_, io::socket_sink(relay_fd_.get()), caller_bound);
        if (in.from.finished()) lose_carrier();
        // The child has closed its end: what it did not take is lost with it.
        if (in.to.failed()) to_child_.clear();
        take_replies(to_caller_);

        if (lost_) {
            // Nobody to pass it to: read and dropped, so the child is not held up.
            to_caller_.clear();
            if (child_readable) {
                const IoResult r = io::recv(relay_fd_.get(), relay_buffer_.data(), relay_buffer_.size(), MSG_DONTWAIT);
                child_filled = r.moved() && r.count == relay_buffer_.size();
            }
        } else {
            // Counted in the doubled form: a whole chunk of the child's.
            const io::CopyStep out = io::copy_step(from_child, to_caller_, to_caller, child_readable ? 2 * relay_chunk : 0);
            if (out.to.failed()) lose_carrier();
        }
        caller_readable = caller_filled && !lost_;
        child_readable = child_filled;
        if (!caller_readable && !child_readable) break;
    }
}

// The child has ended: what it wrote and the door has not passed on yet
// still goes to the caller (a ZModem sender's last "OO" among it).
void FdLine::relay_finish(int limit_ms) {
    if (!relay_fd_.valid()) return;
    const std::int64_t end = steady_ms() + limit_ms;
    io::PollSet child, caller;
    child.add(relay_fd_.get(), POLLIN);
    caller.add(out_.io, POLLOUT);
    for (;;) {
        relay_step();
        const IoResult more = child.wait_through_signals(0);
        const bool more_from_child = more.moved() && more.count > 0 && (child.revents(0) & POLLIN);
        if (lost_ || (to_caller_.empty() && !more_from_child)) return;
        const std::int64_t left = end - steady_ms();
        if (left <= 0) return;
        if (caller.wait_through_signals(static_cast<int>(std::min<std::int64_t>(left, 50))).failed()) return;
    }
}

}  // namespace dk::platform::posix
