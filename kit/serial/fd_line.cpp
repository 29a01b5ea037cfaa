#include "kit/serial/fd_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>

#include "kit/io/calls.h"
#include "kit/io/syscalls.h"
#include "kit/platform/posix_parts.h"

namespace dk::platform::posix {

namespace {

using io::IoResult;
using io::sys;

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

// What the line may spend on pushing out the last queued bytes when it is
// closed or handed to a child.
constexpr int final_drain_ms = 2000;
// Text taken per send while the line translates it, so that its wire form
// stays small however long the text.
constexpr std::size_t translate_chunk = 1024;
// The wire queue holds the wire form of one such piece at its longest, with
// room for telnet answers beside it.
constexpr std::size_t wire_room = translate_chunk * serial::longest_wire_form + 1024;
// Written at most at once where the descriptor may block (poll() said it
// takes output, which for a pipe means at least this much room).
constexpr std::size_t careful_write = 256;
// The transmit buffer unless the configuration gives one: a UART's kilobyte
// for a serial device (and a pipe or a file), more for a socket or a pty,
// where the bytes go on at the kernel's pace and each write wakes the BBS's
// reader: a busy moment's many short texts (a list build's progress) leave
// in a few large writes.
constexpr std::size_t serial_transmit = 1024;
constexpr std::size_t stream_transmit = 32768;

using Kind = FdLine::Kind;

Kind kind_of(int fd) {
    struct stat st{};
    if (sys().fstat(fd, &st) != 0) return Kind::other;
    if (S_ISSOCK(st.st_mode)) return Kind::socket;
    if (S_ISFIFO(st.st_mode)) return Kind::pipe;
    if (S_ISCHR(st.st_mode) && sys().isatty(fd)) return Kind::terminal;
    return Kind::other;
}

bool is_regular(int fd) {
    struct stat st{};
    return sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The door's own access to one of the BBS's descriptors (see fd_line.h);
// own holds the private reopening when there is one.
FdLine::Access take_access(int fd, io::Fd& own) {
    FdLine::Access a;
    a.fd = a.io = fd;
    a.kind = kind_of(fd);
    if (a.kind == Kind::socket) return a;
    if (a.kind == Kind::terminal || a.kind == Kind::pipe) {
        const int flags = sys().fcntl(fd, F_GETFL, 0);
        if (flags >= 0) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            own.reset(sys().open(path.c_str(), (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
            if (own.valid()) {
                a.io = own.get();
                return a;
            }
        }
    }
    // A regular file never blocks; anything else is looked at first.
    a.look_first = !is_regular(fd);
    return a;
}

bool ready(int fd, short events) {
    io::PollSet look;
    look.add(fd, events);
    const IoResult r = look.wait_through_signals(0);
    return r.moved() && r.count > 0;
}

}  // namespace

bool is_pty(int fd) {
    struct stat st{};
    if (sys().fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    constexpr unsigned first_pty_major = 136, last_pty_major = 143;  // Unix 98 pty slaves
    const unsigned device_major = major(st.st_rdev);
    return device_major >= first_pty_major && device_major <= last_pty_major;
}

IoResult read_from(const FdLine::Access& a, std::uint8_t* buf, std::size_t n) {
    if (a.look_first && !ready(a.io, POLLIN)) return IoResult::blocked();
    return a.kind == Kind::socket ? io::recv(a.io, buf, n, MSG_DONTWAIT) : io::read(a.io, buf, n);
}

IoResult write_to(const FdLine::Access& a, const std::uint8_t* data, std::size_t n) {
    if (a.look_first) {
        if (!ready(a.io, POLLOUT)) return IoResult::blocked();
        n = std::min(n, careful_write);
    }
    return a.kind == Kind::socket ? io::send(a.io, data, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : io::write(a.io, data, n);
}

long read_some(const FdLine::Access& a, std::uint8_t* buf, std::size_t n, bool& failed) {
    const IoResult r = read_from(a, buf, n);
    if (r.moved()) return static_cast<long>(r.count);
    if (r.ended()) return 0;
    if (r.failed()) failed = true;
    return -1;
}

long write_some(const FdLine::Access& a, const std::uint8_t* data, std::size_t n, bool& failed) {
    const IoResult w = write_to(a, data, n);
    if (w.moved()) return static_cast<long>(w.count);
    if (w.failed()) failed = true;
    return -1;
}

std::int64_t steady_ms() { return monotonic_us() / 1000; }

namespace {

// The lines alive, each with its hints: seldom more than one. Never
// destroyed: a line held in a static (the backend's own) ends after the
// statics made later than it, and still takes itself off the list.
std::vector<std::pair<const Line*, PollableLine*>>& live_lines() {
    static auto* lines = new std::vector<std::pair<const Line*, PollableLine*>>;
    return *lines;
}

}  // namespace

FdLine::FdLine(int in_fd, int out_fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
               bool watch_sighup)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      rx_(receive_buffer ? receive_buffer : 256),
      tx_(transmit_buffer ? transmit_buffer : serial_transmit),
      transmit_setting_(transmit_buffer),
      wire_(wire_room),
      watch_sighup_(watch_sighup) {
    live_lines().emplace_back(this, this);
}

FdLine::~FdLine() {
    FdLine::close();
    auto& lines = live_lines();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->first == this) {
            lines.erase(it);
            break;
        }
    }
}

bool FdLine::open(std::uint32_t) {
    if (open_) return true;
    lost_ = false;
    dcd_ = -1;
    codec_ = serial::LineCodec{};
    codec_.configure(layers_);
    wire_.clear();
    sent_ = Sent::data;
    if (!attach()) return false;
    open_ = true;
    if (layers_.telnet) negotiate_at_open();
    return true;
}

bool FdLine::attach() {
    if (in_fd_ < 0 || out_fd_ < 0) return false;
    if (sys().fcntl(in_fd_, F_GETFL, 0) < 0 || sys().fcntl(out_fd_, F_GETFL, 0) < 0) return false;

    const Kind in_kind = kind_of(in_fd_);
    const Kind out_kind = kind_of(out_fd_);
    // Both settings are saved before either is changed: the two descriptors
    // may be one terminal.
    in_saved_ = in_kind == Kind::terminal && sys().tcgetattr(in_fd_, &in_termios_) == 0;
    out_saved_ = out_kind == Kind::terminal && out_fd_ != in_fd_ && sys().tcgetattr(out_fd_, &out_termios_) == 0;
    for (auto [saved, fd, settings] : {std::tuple{in_saved_, in_fd_, &in_termios_},
                                       std::tuple{out_saved_, out_fd_, &out_termios_}}) {
        if (!saved) continue;
        note_terminal_settings(fd, *settings);
        if (!set_raw(fd, *settings)) {
            detach();
            return false;
        }
    }
    in_ = take_access(in_fd_, in_own_);
    out_ = out_fd_ == in_fd_ ? in_ : take_access(out_fd_, out_own_);
    watch_.clear();
    watch_.add(in_.io, POLLIN);
    if (out_.io != in_.io) watch_.add(out_.io, POLLOUT);

    rx_.clear();
    if (transmit_setting_ == 0)
        tx_.reset(out_.kind == Kind::socket || is_pty(out_.fd) ? stream_transmit : serial_transmit);
    tx_.clear();
    released_ = false;
    refresh_due_ = true;
    return true;
}

void FdLine::detach() {
    if (in_saved_) {
        sys().tcsetattr(in_fd_, TCSANOW, &in_termios_);
        forget_terminal_settings(in_fd_);
    }
    if (out_saved_) {
        sys().tcsetattr(out_fd_, TCSANOW, &out_termios_);
        forget_terminal_settings(out_fd_);
    }
    in_saved_ = out_saved_ = false;
    out_own_.reset();
    in_own_.reset();
    out_ = in_ = Access{};
    watch_.clear();
}

void FdLine::make_raw(termios& t) const {
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool FdLine::set_raw(int fd, const termios& saved) const {
    termios t = saved;
    make_raw(t);
    return sys().tcsetattr(fd, TCSANOW, &t) == 0;
}

// The offers go out and the door goes on at once: what the answers change
// (the client's window size among them) takes effect as they are read,
// whenever they come. Answers already waiting are read now, so that a
// client quicker than the door has its window size in the first screen.
void FdLine::negotiate_at_open() {
    codec_.telnet().offer();
    take_replies(wire_);
    flush_transmit();
    fill_receive();
    flush_transmit();
}

void FdLine::drain(int limit_ms) {
    const std::int64_t end = monotonic_us() + static_cast<std::int64_t>(limit_ms) * 1000;
    flush_transmit();
    io::PollSet room;
    room.add(out_.io, POLLOUT);
    while (transmit_queued() && !lost_) {
        const std::int64_t left_ms = (end - monotonic_us()) / 1000;
        if (left_ms <= 0) break;
        if (room.wait(static_cast<int>(std::min<std::int64_t>(left_ms, 50))).failed()) break;
        flush_transmit();
    }
}

void FdLine::close() {
    if (!open_) return;
    if (relay_fd_.valid()) stop_relay();
    if (!released_) drain(final_drain_ms);
    detach();
    released_ = false;
    open_ = false;
    rx_.clear();
    tx_.clear();
    wire_.clear();
}

void FdLine::lose_carrier() {
    lost_ = true;
    tx_.clear();
    wire_.clear();
    to_caller_.clear();
    // The child on a relay must see the end of its line too.
    if (relay_fd_.valid()) sys().shutdown(relay_fd_.get(), SHUT_WR);
}

IoResult FdLine::write_out(const std::uint8_t* data, std::size_t n) {
    const IoResult w = write_to(out_, data, n);
    if (w.failed()) lose_carrier();
    else if (layers_.telnet && w.moved()) note_sent(data, w.count);
    return w;
}

void FdLine::note_sent(const std::uint8_t* data, std::size_t n) {
    namespace t = serial::telnet;
    for (std::size_t i = 0; i < n;) {
        switch (sent_) {
        case Sent::data: {
            const void* iac = std::memchr(data + i, t::iac, n - i);
            if (iac == nullptr) return;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - data) + 1;
            sent_ = Sent::iac;
            break;
        }
        case Sent::iac: {
            const std::uint8_t b = data[i++];
            sent_ = b >= t::will && b <= t::dont ? Sent::verb : Sent::data;
            break;
        }
        case Sent::verb:
            ++i;
            sent_ = Sent::data;
            break;
        }
    }
}

void FdLine::write_buffered() {
    if (!tx_.empty()) last_write_us_ = coarse_us();
    while (!tx_.empty() && !lost_) {
        const IoResult w = write_out(tx_.data(), tx_.size());
        if (!w.moved() || w.count == 0) return;
        tx_.consume(w.count);
    }
}

void FdLine::flush_transmit() {
    write_buffered();
    push_wire();
}

void FdLine::push_wire() {
    while (!lost_) {
        if (wire_.empty()) take_replies(wire_);
        if (wire_.empty()) return;
        const std::size_t taken = send_wire(wire_.data(), wire_.size());
        if (taken == 0) return;
        wire_.consume(taken);
    }
}

void FdLine::take_replies(io::ByteQueue& to) {
    std::string& replies = codec_.telnet().replies();
    if (replies.empty()) return;
    if (lost_) {
        replies.clear();
        return;
    }
    if (replies.size() > to.room() && !to.empty()) return;
    replies.erase(0, to.append(replies.data(), replies.size()));
}

std::size_t FdLine::send(const std::uint8_t* data, std::size_t n) {
    if (!open_ || released_) return 0;
    // Without a caller the bytes go nowhere, as they did out of a UART whose
    // modem has hung up; the sender must not wait for room that never comes.
    if (lost_) return n;
    if (!codec_.changes_output() && wire_.empty()) return send_wire(data, n);
    // The text is translated a piece at a time; the next piece waits until
    // the wire form of this one (and any telnet answers before it) has gone
    // into the transmit path.
    push_wire();
    if (lost_) return n;
    if (!wire_.empty() || !codec_.telnet().replies().empty()) return 0;
    const std::size_t piece = std::min(n, translate_chunk);
    encoded_.clear();
    codec_.encode(data, piece, encoded_);
    // What the transmit path does not take now waits in the wire queue,
    // which is empty and holds a piece's wire form at its longest.
    const auto* wire = reinterpret_cast<const std::uint8_t*>(encoded_.data());
    const std::size_t taken = send_wire(wire, encoded_.size());
    if (!lost_) wire_.append(wire + taken, encoded_.size() - taken);
    return lost_ ? n : piece;
}

// The transmit path for bytes in their wire form.
std::size_t FdLine::send_wire(const std::uint8_t* data, std::size_t n) {
    // Output close behind other output waits in the buffer for the next look
    // at the line (the coarse clock's next step, or the door's next wait),
    // so that the many short texts of a busy moment leave in a few writes
    // instead of one each.
    const std::int64_t now = coarse_us();
    if (now - last_write_us_ < line_refresh_us && n <= tx_.room()) return tx_.append(data, n);
    write_buffered();
    std::size_t taken = 0;
    if (tx_.empty() && !lost_) {
        last_write_us_ = now;
        while (taken < n) {
            const IoResult w = write_out(data + taken, n - taken);
            if (!w.moved() || w.count == 0) break;
            taken += w.count;
        }
    }
    if (lost_) return n;
    return taken + tx_.append(data + taken, n - taken);
}

void FdLine::fill_receive() {
    while (!lost_) {
        const std::span<std::uint8_t> room = rx_.write_space();
        if (room.empty()) break;  // full
        const IoResult r = read_from(in_, room.data(), room.size());
        if (r.moved() && r.count > 0) {
            rx_.commit(codec_.decode(room.data(), r.count));
            if (r.count < room.size()) break;
            continue;
        }
        if (r.finished()) lose_carrier();
        break;
    }
    // Negotiation is answered as soon as it is read.
    if (!codec_.telnet().replies().empty()) push_wire();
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

    const IoResult seen = watch_.wait(0);
    if (seen.moved() && seen.count > 0) {
        for (io::PollSet::Slot s = 0; s < watch_.size(); ++s)
            if (watch_.broken(s)) lose_carrier();
    }
    dcd_ = modem_carrier();
}

std::size_t FdLine::bytes_waiting() {
    if (!open_ || released_) return 0;
    if (rx_.empty() && refresh_allowed()) refresh_state();
    return rx_.size();
}

int FdLine::read_byte() {
    if (!open_ || released_) return -1;
    if (rx_.empty()) fill_receive();
    if (rx_.empty()) return -1;
    const std::uint8_t b = rx_.data()[0];
    rx_.consume(1);
    return b;
}

bool FdLine::carrier() {
    if (!open_) return false;
    if (released_) return !lost_;
    if (!lost_ && refresh_allowed()) refresh_state();
    return !lost_ && dcd_ != 0;
}

void FdLine::hang_up_descriptors() {
    Access* sides[2] = {&in_, &out_};
    io::Fd* owns[2] = {&in_own_, &out_own_};
    for (int i = 0; i < 2; ++i) {
        Access& a = *sides[i];
        if (i == 1 && out_fd_ == in_fd_) break;
        switch (a.kind) {
        case Kind::socket:
            sys().shutdown(a.fd, SHUT_RDWR);
            break;
        case Kind::terminal: {
            termios t{};
            if (sys().tcgetattr(a.fd, &t) == 0) {
                ::cfsetospeed(&t, B0);
                sys().tcsetattr(a.fd, TCSANOW, &t);
            }
            break;
        }
        case Kind::pipe:
        case Kind::other: {
            // Closed for whoever reads or writes the other end, while the
            // descriptor number stays taken so nothing else lands on it.
            const io::Fd null_fd(sys().open("/dev/null", O_RDWR | O_CLOEXEC, 0));
            if (null_fd.valid()) sys().dup2(null_fd.get(), a.fd);
            // The private reopening held the pipe as well.
            owns[i]->reset();
            a.io = a.fd;
            if (i == 0 && out_fd_ == in_fd_) out_ = a;
            if (static_cast<std::size_t>(i) < watch_.size()) watch_.set_fd(static_cast<io::PollSet::Slot>(i), a.fd);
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
    if (in_saved_) set_raw(in_fd_, in_termios_);
}

bool FdLine::output_pending() {
    if (!open_ || released_ || lost_) return false;
    flush_transmit();
    if (lost_) return false;
    if (transmit_queued()) return true;
    int queued = 0;
    if (out_.kind == Kind::socket) {
        if (sys().ioctl(out_.io, SIOCOUTQ, &queued) != 0) queued = 0;
    } else if (out_.kind == Kind::terminal) {
        if (sys().ioctl(out_.io, TIOCOUTQ, &queued) != 0) queued = 0;
    }
    return queued > 0;
}

void FdLine::discard_output() {
    // A telnet command the last write cut short keeps the bytes that end
    // it: without them the caller's client would read what comes next as
    // the rest of the command (an IAC before a text's first byte eats it).
    std::uint8_t rest[2];
    std::size_t kept = 0;
    if (layers_.telnet && sent_ != Sent::data) {
        const auto pending = [&](std::size_t i) -> int {
            if (i < tx_.size()) return tx_.data()[i];
            i -= tx_.size();
            return i < wire_.size() ? wire_.data()[i] : -1;
        };
        const int next = pending(0);
        std::size_t want = 1;
        if (sent_ == Sent::iac && next >= serial::telnet::will && next <= serial::telnet::dont) want = 2;
        for (; kept < want && pending(kept) >= 0; ++kept) rest[kept] = static_cast<std::uint8_t>(pending(kept));
    }
    tx_.clear();
    wire_.clear();
    tx_.append(rest, kept);
    if (open_ && !released_ && out_.kind == Kind::terminal) sys().tcflush(out_.io, TCOFLUSH);
}

void FdLine::discard_input() {
    rx_.clear();
    if (!open_ || released_ || lost_) return;
    // A telnet line's commands are read and answered whatever happens to
    // the data, so its bytes are read away rather than flushed.
    if (in_.kind == Kind::terminal && !layers_.telnet) {
        sys().tcflush(in_.io, TCIFLUSH);
        return;
    }
    // A socket or a pipe has no flush: read away what has arrived, within
    // reason, so that a flood cannot keep the door here.
    std::uint8_t scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const IoResult r = read_from(in_, scratch, sizeof scratch);
        if (r.moved() && r.count > 0) {
            codec_.decode(scratch, r.count);
            continue;
        }
        if (r.finished()) lose_carrier();
        break;
    }
    push_wire();
}

// A terminal stays in the line's raw mode for the child: in the terminal's
// own (often cooked, echoing) mode, what a receiver sends before a
// transfer child has set its mode, or after it has put back the mode it
// found, would be echoed back at the receiver and bent by the line
// discipline.
LineHandoff FdLine::release() {
    if (!open_) return {};
    if (!released_) {
        drain(final_drain_ms);
        released_ = true;
        if (layers_.telnet && !lost_) start_relay();
    }
    if (relay_fd_.valid()) return {relay_child_fd_.get(), relay_child_fd_.get()};
    return {in_fd_, out_fd_};
}

void FdLine::reclaim() {
    if (!open_ || !released_) return;
    released_ = false;
    refresh_due_ = true;
    rx_.clear();
    if (relay_fd_.valid()) {
        stop_relay();
        return;
    }
    // The child may have left the terminal in a mode of its own.
    for (auto [saved, fd, settings] : {std::tuple{in_saved_, in_fd_, &in_termios_},
                                       std::tuple{out_saved_, out_fd_, &out_termios_}}) {
        if (!saved) continue;
        if (!set_raw(fd, *settings)) lose_carrier();
    }
}

int FdLine::input_descriptor() const { return open_ && !released_ && !lost_ ? in_.io : -1; }

int FdLine::output_descriptor() const { return open_ && !released_ && !lost_ ? out_.io : -1; }

std::uint16_t FdLine::caller_rows() const {
    if (!open_) return 0;
    if (layers_.telnet) return codec_.telnet().window_height();
    winsize size{};
    if (in_.kind == Kind::terminal && sys().ioctl(in_.io, TIOCGWINSZ, &size) == 0) return size.ws_row;
    return 0;
}

namespace {

std::unique_ptr<Line> with_layers(std::unique_ptr<FdLine> line, const serial::LineLayers& layers) {
    line->set_layers(layers);
    return line;
}

}  // namespace

PollableLine* pollable_line(const Line* line) {
    if (line == nullptr) return nullptr;
    for (const auto& [known, hints] : live_lines())
        if (known == line) return hints;
    return nullptr;
}

std::unique_ptr<Line> make_stdio_line(std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
                                      const serial::LineLayers& layers) {
    return with_layers(std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, receive_buffer, transmit_buffer, true),
                       layers);
}

std::unique_ptr<Line> make_handle_line(int fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
                                       const serial::LineLayers& layers) {
    return with_layers(std::make_unique<FdLine>(fd, fd, receive_buffer, transmit_buffer, true), layers);
}

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, std::uint16_t receive_buffer,
                                   std::uint16_t transmit_buffer) {
    return std::make_unique<FdLine>(in_fd, out_fd, receive_buffer, transmit_buffer, false);
}

}  // namespace dk::platform::posix
