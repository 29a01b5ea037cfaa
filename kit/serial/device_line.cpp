// A serial device as the caller's line: the fd line with modem control.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/io/fd.h"
#include "kit/io/syscalls.h"
#include "kit/platform/posix_parts.h"
#include "kit/serial/fd_line.h"

namespace dk::platform::posix {

namespace {

using io::sys;

struct Speed {
    std::uint32_t baud;
    speed_t code;
};

constexpr Speed speeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

speed_t nearest_speed(std::uint32_t baud) {
    const Speed* best = &speeds[0];
    for (const Speed& s : speeds) {
        const auto d = [&](const Speed& x) { return x.baud > baud ? x.baud - baud : baud - x.baud; };
        if (d(s) < d(*best)) best = &s;
    }
    return best->code;
}

class DeviceLine : public FdLine {
public:
    DeviceLine(std::string device, std::uint16_t receive_buffer, std::uint16_t transmit_buffer)
        : FdLine(-1, -1, receive_buffer, transmit_buffer, false), device_(std::move(device)) {}
    ~DeviceLine() override { DeviceLine::close(); }

    bool open(std::uint32_t baud) override {
        if (open_) return true;
        io::Fd fd(sys().open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0));
        if (!fd.valid() || !sys().isatty(fd.get())) return false;
        // O_NONBLOCK only kept the open from waiting for the carrier: a
        // child handed the device expects blocking I/O, and the line does
        // its own through a private non-blocking reopening.
        const int flags = sys().fcntl(fd.get(), F_GETFL, 0);
        if (flags >= 0) sys().fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        speed_ = nearest_speed(baud);
        in_fd_ = out_fd_ = fd.get();
        if (!FdLine::open(baud)) {
            in_fd_ = out_fd_ = -1;
            return false;
        }
        device_fd_ = std::move(fd);
        return true;
    }

    void close() override {
        if (!open_) return;
        FdLine::close();
        device_fd_.reset();
        in_fd_ = out_fd_ = -1;
    }

    void set_dtr(bool up) override {
        if (!open_) return;
        int bit = TIOCM_DTR;
        if (sys().ioctl(in_fd_, up ? TIOCMBIS : TIOCMBIC, &bit) == 0) return;
        // No modem lines (a pty): hang up the way any terminal is hung up.
        FdLine::set_dtr(up);
    }

protected:
    int modem_carrier() override {
        int bits = 0;
        if (sys().ioctl(in_fd_, TIOCMGET, &bits) != 0) return -1;
        return (bits & TIOCM_CAR) ? 1 : 0;
    }

    void make_raw(termios& t) const override {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speed_);
        ::cfsetospeed(&t, speed_);
        t.c_cflag |= CREAD | CRTSCTS;
        t.c_cflag &= ~CLOCAL;
    }

private:
    std::string device_;
    io::Fd device_fd_;
    speed_t speed_ = B9600;
};

}  // namespace

// A serial device (a terminal that is no pty) carries bytes as they are;
// so does a telnet session whose peer agreed to BINARY both ways. A pty,
// or a socket or pipe without the door's own telnet layer, may have a
// BBS's bridge behind it that rewrites them.
bool FdLine::passes_bytes_unchanged() const {
    if (!open_) return false;
    if (layers_.telnet) return codec_.telnet().peer_binary() && codec_.telnet().our_binary();
    return in_.kind == Kind::terminal && !is_pty(in_.fd);
}

std::unique_ptr<Line> make_device_line(const std::string& device, std::uint16_t receive_buffer,
                                       std::uint16_t transmit_buffer, const serial::LineLayers& layers) {
    auto line = std::make_unique<DeviceLine>(device, receive_buffer, transmit_buffer);
    line->set_layers(layers);
    return line;
}

}  // namespace dk::platform::posix
