#include "kit/serial/fd_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/platform/posix_parts.h"

namespace dk::platform::posix {

namespace {

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// For the look at the descriptors, asked twice on every kit pass: the
// coarse clock costs a few nanoseconds where the fine one costs tens, and a
// key or a lost carrier noticed one of its steps (a few ms) later is not
// noticeable.
std::int64_t coarse_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool is_socket(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// What the line may spend on pushing out the last queued bytes when it is
// closed or handed to a child.
constexpr int final_drain_ms = 2000;

}  // namespace

FdLine::FdLine(int in_fd, int out_fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
               bool watch_sighup)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      rx_(receive_buffer ? receive_buffer : 256),
      tx_(transmit_buffer ? transmit_buffer : 1024),
      watch_sighup_(watch_sighup) {}

FdLine::~FdLine() { FdLine::close(); }

bool FdLine::open(std::uint32_t) {
    if (open_) return true;
    lost_ = false;
    dcd_ = -1;
    if (!attach()) return false;
    open_ = true;
    return true;
}

bool FdLine::attach() {
    if (in_fd_ < 0 || out_fd_ < 0) return false;
    in_flags_ = ::fcntl(in_fd_, F_GETFL);
    out_flags_ = ::fcntl(out_fd_, F_GETFL);
    if (in_flags_ < 0 || out_flags_ < 0) return false;

    in_kind_ = is_socket(in_fd_) ? Kind::socket : ::isatty(in_fd_) ? Kind::terminal : Kind::other;
    out_kind_ = is_socket(out_fd_) ? Kind::socket : ::isatty(out_fd_) ? Kind::terminal : Kind::other;

    // Both settings are saved before either is changed: the two descriptors
    // may be one terminal.
    in_saved_ = in_kind_ == Kind::terminal && ::tcgetattr(in_fd_, &in_termios_) == 0;
    out_saved_ = out_kind_ == Kind::terminal && ::tcgetattr(out_fd_, &out_termios_) == 0;
    if (in_saved_) {
        termios t = in_termios_;
        make_raw(t);
        if (::tcsetattr(in_fd_, TCSANOW, &t) != 0) return false;
    }
    if (out_saved_ && out_fd_ != in_fd_) {
        termios t = out_termios_;
        make_raw(t);
        if (::tcsetattr(out_fd_, TCSANOW, &t) != 0) return false;
    }
    ::fcntl(in_fd_, F_SETFL, in_flags_ | O_NONBLOCK);
    ::fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);

    rx_head_ = rx_len_ = 0;
    tx_head_ = tx_len_ = 0;
    released_ = false;
    refresh_due_ = true;
    return true;
}

void FdLine::detach() {
    if (in_saved_) ::tcsetattr(in_fd_, TCSANOW, &in_termios_);
    if (out_saved_ && out_fd_ != in_fd_) ::tcsetattr(out_fd_, TCSANOW, &out_termios_);
    if (in_flags_ >= 0) ::fcntl(in_fd_, F_SETFL, in_flags_);
    if (out_flags_ >= 0 && out_fd_ != in_fd_) ::fcntl(out_fd_, F_SETFL, out_flags_);
}

void FdLine::make_raw(termios& t) const {
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void FdLine::drain(int limit_ms) {
    const std::int64_t end = monotonic_us() + static_cast<std::int64_t>(limit_ms) * 1000;
    flush_transmit();
    while (tx_len_ > 0 && !lost_) {
        const std::int64_t left_ms = (end - monotonic_us()) / 1000;
        if (left_ms <= 0) break;
        pollfd p{out_fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left_ms)) < 0 && errno != EINTR) break;
        flush_transmit();
    }
}

void FdLine::close() {
    if (!open_) return;
    if (!released_) {
        drain(final_drain_ms);
        detach();
    }
    released_ = false;
    open_ = false;
    rx_head_ = rx_len_ = 0;
    tx_head_ = tx_len_ = 0;
}

void FdLine::lose_carrier() {
    lost_ = true;
    tx_head_ = tx_len_ = 0;
}

// Writes without blocking; -1 when the descriptor takes nothing now. A hard
// error means the caller is gone.
static long write_some(int fd, const std::uint8_t* data, std::size_t n, bool& failed) {
    for (;;) {
        const ssize_t w = ::write(fd, data, n);
        if (w >= 0) return static_cast<long>(w);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
        return -1;
    }
}

void FdLine::flush_transmit() {
    if (tx_len_ > 0) last_write_us_ = coarse_us();
    while (tx_len_ > 0 && !lost_) {
        bool failed = false;
        const long w = write_some(out_fd_, tx_.data() + tx_head_, tx_len_, failed);
        if (failed) {
            lose_carrier();
            return;
        }
        if (w <= 0) return;
        tx_head_ += static_cast<std::size_t>(w);
        tx_len_ -= static_cast<std::size_t>(w);
        if (tx_len_ == 0) tx_head_ = 0;
    }
}

std::size_t FdLine::send(const std::uint8_t* data, std::size_t n) {
    if (!open_ || released_) return 0;
    // Without a caller the bytes go nowhere, as they did out of a UART whose
    // modem has hung up; the sender must not wait for room that never comes.
    if (lost_) return n;
    // Output close behind other output waits in the buffer for the next look
    // at the line (the coarse clock's next step, or the door's next wait),
    // so that the many short texts of a busy moment leave in a few writes
    // instead of one each.
    const std::int64_t now = coarse_us();
    if (now - last_write_us_ < line_refresh_us && n <= tx_.size() - tx_len_) {
        if (tx_head_ + tx_len_ + n > tx_.size()) {
            std::memmove(tx_.data(), tx_.data() + tx_head_, tx_len_);
            tx_head_ = 0;
        }
        std::memcpy(tx_.data() + tx_head_ + tx_len_, data, n);
        tx_len_ += n;
        return n;
    }
    flush_transmit();
    std::size_t taken = 0;
    if (tx_len_ == 0 && !lost_) {
        last_write_us_ = now;
        while (taken < n) {
            bool failed = false;
            const long w = write_some(out_fd_, data + taken, n - taken, failed);
            if (failed) {
                lose_carrier();
                return n;
            }
            if (w <= 0) break;
            taken += static_cast<std::size_t>(w);
        }
    }
    if (lost_) return n;
    if (taken < n) {
        if (tx_head_ + tx_len_ + (n - taken) > tx_.size() && tx_head_ > 0) {
            std::memmove(tx_.data(), tx_.data() + tx_head_, tx_len_);
            tx_head_ = 0;
        }
        const std::size_t room = tx_.size() - tx_head_ - tx_len_;
        const std::size_t k = std::min(room, n - taken);
        std::memcpy(tx_.data() + tx_head_ + tx_len_, data + taken, k);
        tx_len_ += k;
        taken += k;
    }
    return taken;
}

void FdLine::fill_receive() {
    while (!lost_) {
        if (rx_len_ == 0) rx_head_ = 0;
        if (rx_head_ + rx_len_ == rx_.size()) {
            if (rx_head_ == 0) return;  // full
            std::memmove(rx_.data(), rx_.data() + rx_head_, rx_len_);
            rx_head_ = 0;
        }
        std::uint8_t* at = rx_.data() + rx_head_ + rx_len_;
        const std::size_t room = rx_.size() - rx_head_ - rx_len_;
        const ssize_t r = ::read(in_fd_, at, room);
        if (r > 0) {
            rx_len_ += static_cast<std::size_t>(r);
            if (static_cast<std::size_t>(r) < room) return;
            continue;
        }
        if (r == 0) {
            lose_carrier();
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) lose_carrier();
        return;
    }
}

void FdLine::push_output() {
    if (open_ && !released_) flush_transmit();
}

bool FdLine::refresh_allowed() {
    if (refresh_due_) return true;
    // A hang-up signal is only a flag to read: it is acted on at the next
    // call, not a clock step later.
    if (watch_sighup_ && !lost_ && hangup_signal_seen()) return true;
    return coarse_us() - last_refresh_us_ >= line_refresh_us;
}

void FdLine::refresh_state() {
    refresh_due_ = false;
    last_refresh_us_ = coarse_us();
    if (watch_sighup_ && hangup_signal_seen()) lose_carrier();
    flush_transmit();
    fill_receive();
    if (lost_) return;

    pollfd p[2] = {{in_fd_, POLLIN, 0}, {out_fd_, POLLOUT, 0}};
    const nfds_t n = out_fd_ == in_fd_ ? 1 : 2;
    if (::poll(p, n, 0) > 0) {
        for (nfds_t i = 0; i < n; ++i) {
            if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) lose_carrier();
        }
    }
    dcd_ = modem_carrier();
}

std::size_t FdLine::bytes_waiting() {
    if (!open_ || released_) return 0;
    if (rx_len_ == 0 && refresh_allowed()) refresh_state();
    return rx_len_;
}

int FdLine::read_byte() {
    if (!open_ || released_) return -1;
    if (rx_len_ == 0) fill_receive();
    if (rx_len_ == 0) return -1;
    const std::uint8_t b = rx_[rx_head_];
    ++rx_head_;
    if (--rx_len_ == 0) rx_head_ = 0;
    return b;
}

bool FdLine::carrier() {
    if (!open_) return false;
    if (released_) return !lost_;
    if (!lost_ && refresh_allowed()) refresh_state();
    return !lost_ && dcd_ != 0;
}

void FdLine::hang_up_descriptors() {
    const int fds[2] = {in_fd_, out_fd_};
    const Kind kinds[2] = {in_kind_, out_kind_};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && fds[1] == fds[0]) break;
        switch (kinds[i]) {
        case Kind::socket:
            ::shutdown(fds[i], SHUT_RDWR);
            break;
        case Kind::terminal: {
            termios t{};
            if (::tcgetattr(fds[i], &t) == 0) {
                ::cfsetospeed(&t, B0);
                ::tcsetattr(fds[i], TCSANOW, &t);
            }
            break;
        }
        case Kind::other: {
            // Closed for whoever reads or writes the other end, while the
            // descriptor number stays taken so nothing else lands on it.
            const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd >= 0) {
                ::dup2(null_fd, fds[i]);
                ::close(null_fd);
            }
            break;
        }
        }
    }
}

void FdLine::set_dtr(bool up) {
    if (!open_ || released_) return;
    if (!up) {
        hang_up_descriptors();
        lose_carrier();
        return;
    }
    // Raising DTR again on a terminal puts its speed back; a socket or a
    // pipe that was hung up stays so.
    if (in_saved_) {
        termios t = in_termios_;
        make_raw(t);
        ::tcsetattr(in_fd_, TCSANOW, &t);
    }
}

bool FdLine::output_pending() {
    if (!open_ || released_ || lost_) return false;
    flush_transmit();
    if (lost_) return false;
    if (tx_len_ > 0) return true;
    int queued = 0;
    if (out_kind_ == Kind::socket) {
        if (::ioctl(out_fd_, SIOCOUTQ, &queued) != 0) queued = 0;
    } else if (out_kind_ == Kind::terminal) {
        if (::ioctl(out_fd_, TIOCOUTQ, &queued) != 0) queued = 0;
    }
    return queued > 0;
}

void FdLine::discard_output() {
    tx_head_ = tx_len_ = 0;
    if (open_ && !released_ && out_kind_ == Kind::terminal) ::tcflush(out_fd_, TCOFLUSH);
}

void FdLine::discard_input() {
    rx_head_ = rx_len_ = 0;
    if (!open_ || released_ || lost_) return;
    if (in_kind_ == Kind::terminal) {
        ::tcflush(in_fd_, TCIFLUSH);
        return;
    }
    // A socket or a pipe has no flush: read away what has arrived, within
    // reason, so that a flood cannot keep the door here.
    std::uint8_t scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t r = ::read(in_fd_, scratch, sizeof scratch);
        if (r > 0) continue;
        if (r == 0) lose_carrier();
        if (r < 0 && errno == EINTR) continue;
        break;
    }
}

LineHandoff FdLine::release() {
    if (!open_) return {};
    if (!released_) {
        drain(final_drain_ms);
        detach();
        released_ = true;
    }
    return {in_fd_, out_fd_};
}

void FdLine::reclaim() {
    if (!open_ || !released_) return;
    if (!attach()) lose_carrier();
    released_ = false;
}

int FdLine::input_descriptor() const { return open_ && !released_ && !lost_ ? in_fd_ : -1; }

int FdLine::output_descriptor() const { return open_ && !released_ && !lost_ ? out_fd_ : -1; }

std::unique_ptr<Line> make_stdio_line(std::uint16_t receive_buffer, std::uint16_t transmit_buffer) {
    return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, receive_buffer, transmit_buffer, true);
}

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, std::uint16_t receive_buffer,
                                   std::uint16_t transmit_buffer) {
    return std::make_unique<FdLine>(in_fd, out_fd, receive_buffer, transmit_buffer, false);
}

}  // namespace dk::platform::posix
