// The caller's line on POSIX descriptors, shared by the stdio line, the fd
// line of the tests and the serial device line.
//
// The kit's DOS driver filled and emptied its ring buffers from an interrupt
// handler. Here nothing runs behind the kit's back: every call on the line
// first moves what it can between the user-space buffers and the
// descriptors, without blocking, and the clock's wait blocks in poll() on
// the descriptors so that the door sleeps while nothing happens.
//
// The descriptors are the BBS's, and so are their open file descriptions:
// the door never sets O_NONBLOCK on them, so nothing is left non-blocking
// if it dies. A socket is read and written with MSG_DONTWAIT; a terminal or
// a pipe is reopened through /proc/self/fd as a private, non-blocking open
// file description (or, where that cannot be done, looked at with poll()
// before each read or write, which is then kept small).
//
// Between the descriptors and the kit sit the line's layers (line_codec.h):
// Enter folding always, telnet and the UTF-8 translation when switched on.
// While a child program has a telnet line, the door relays between the
// child (given one end of a socket pair) and the caller through the telnet
// layer (relay.cpp).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/io/byte_queue.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/result.h"
#include "kit/platform/seam.h"
#include "kit/serial/line_codec.h"

namespace dk::platform::posix {

// Whether fd is the slave side of a pty (a BBS's telnet or ssh bridge).
bool is_pty(int fd);

// Hints the clock's wait and the child runner take from a POSIX line.
class PollableLine {
public:
    virtual ~PollableLine() = default;
    // True while the user-space transmit buffer holds bytes (so waiting for
    // the descriptor to become writable makes sense).
    virtual bool transmit_queued() const = 0;
    // The wait saw the input descriptor become ready: the next
    // bytes_waiting() must look at the descriptor, not at its cached state.
    virtual void input_ready() = 0;
    // The door is about to wait: output held back for company goes now.
    virtual void push_output() = 0;

    // While a child has the line through a relay: relay_watch registers
    // the relay's descriptors in the child's wait's poll set (its own slots,
    // added at the first call and brought up to date at each; switched off
    // without a relay), relay_step takes one step after that wait (given
    // what the wait found in those slots; without it every way is tried),
    // and relay_finish passes the last of the child's output to the caller
    // once it has ended (at most limit_ms).
    virtual void relay_watch(io::PollSet& set) { (void)set; }
    virtual void relay_step(const io::PollSet* polled = nullptr) { (void)polled; }
    virtual void relay_finish(int limit_ms) { (void)limit_ms; }
};

class FdLine : public Line, public PollableLine {
public:
    enum class Kind { other, socket, terminal, pipe };
    // How the door reads or writes one of the BBS's descriptors.
    struct Access {
        int fd = -1;              // the BBS's descriptor
        Kind kind = Kind::other;
        int io = -1;              // the descriptor the door does its I/O on
        bool look_first = false;  // io may block: poll() before each read or write
    };

    // watch_sighup: SIGHUP means the caller is gone (the stdio line).
    FdLine(int in_fd, int out_fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
           bool watch_sighup);
    ~FdLine() override;

    // The layers the line applies from the next open on.
    void set_layers(const serial::LineLayers& layers) { layers_ = layers; }

    bool open(std::uint32_t baud) override;
    void close() override;
    bool is_open() const override { return open_; }
    std::size_t send(const std::uint8_t* data, std::size_t n) override;
    std::size_t bytes_waiting() override;
    int read_byte() override;
    bool carrier() override;
    void set_dtr(bool up) override;
    bool output_pending() override;
    void discard_output() override;
    void discard_input() override;
    LineHandoff release() override;
    void reclaim() override;
    int input_descriptor() const override;
    int output_descriptor() const override;
    std::uint16_t caller_rows() const override;
    bool passes_bytes_unchanged() const override;   // device_line.cpp

    bool transmit_queued() const override { return !tx_.empty() || !wire_.empty(); }
    void input_ready() override { refresh_due_ = true; }
    void push_output() override;

    void relay_watch(io::PollSet& set) override;
    void relay_step(const io::PollSet* polled = nullptr) override;
    void relay_finish(int limit_ms) override;

protected:
    // Takes the descriptors into use (private non-blocking access, a
    // terminal raw) once in_fd_/out_fd_ are set; the device line calls it
    // after its own setup.
    bool attach();
    // Gives them back as found (the terminal's old settings).
    void detach();
    // Modem status: 1 carrier, 0 none, -1 the descriptor has no modem lines.
    virtual int modem_carrier() { return -1; }
    // The terminal settings to use while the line is in use.
    virtual void make_raw(termios& t) const;
    // Puts the terminal on fd into make_raw's form of its saved settings.
    bool set_raw(int fd, const termios& saved) const;
    void hang_up_descriptors();
    void lose_carrier();

    int in_fd_;
    int out_fd_;
    bool open_ = false;

private:
    // Writes what the transmit buffer holds, as far as it goes now.
    void write_buffered();
    void flush_transmit();
    // Moves the wire form of output (telnet answers, translated text) on
    // into the transmit path.
    void push_wire();
    std::size_t send_wire(const std::uint8_t* data, std::size_t n);
    // Writes data to the caller's descriptor now, as far as it goes; a hard
    // error is the caller gone.
    io::IoResult write_out(const std::uint8_t* data, std::size_t n);
    void fill_receive();
    // Moves the telnet answers owed to the caller into `to` (nothing once he
    // is gone): the relay's queue, or the wire queue, which takes them
    // whole when they fit and otherwise only when it is empty, so that no
    // text comes between two parts of them.
    void take_replies(io::ByteQueue& to);
    // Pushes out what is queued, waiting at most limit_ms.
    void drain(int limit_ms);
    void negotiate_at_open();
    void refresh_state();
    bool refresh_allowed();

    bool start_relay();
    void stop_relay();
    // The relay's sources, for its turns of the copy loop: the caller's
    // bytes out of their telnet form, the child's into it; filled tells
    // whether the read took all it asked for.
    io::IoResult relay_read_caller(std::uint8_t* into, std::size_t n, bool& filled);
    io::IoResult relay_read_child(std::uint8_t* into, std::size_t n, bool& filled);

    io::ByteQueue rx_;       // key bytes from the caller (ReceiveBuffer)
    io::ByteQueue tx_;       // wire bytes on their way out (TransmitBuffer)
    std::uint16_t transmit_setting_;  // the configured size; 0: by the line's kind

    serial::LineLayers layers_;
    serial::LineCodec codec_;
    io::ByteQueue wire_;     // wire bytes not yet taken by the transmit path
    std::string encoded_;    // the wire form of the piece of text being sent
    // A telnet line: where the commands in what has been written stand (the
    // door's own are IAC IAC and IAC, a verb and its option), so that a
    // discard does not cut one short.
    enum class Sent : std::uint8_t { data, iac, verb };
    Sent sent_ = Sent::data;
    void note_sent(const std::uint8_t* data, std::size_t n);

    bool watch_sighup_;
    bool released_ = false;
    bool lost_ = false;
    bool refresh_due_ = true;
    int dcd_ = -1;                     // last modem_carrier()
    std::int64_t last_refresh_us_ = 0;
    std::int64_t last_write_us_ = -1000000;   // coarse time of the last write

    Access in_, out_;
    io::Fd in_own_, out_own_;      // private reopenings of the BBS's descriptors
    io::PollSet watch_;            // in_ (and out_ where it is another descriptor)
    bool in_saved_ = false, out_saved_ = false;  // terminal settings saved
    termios in_termios_{}, out_termios_{};

    // The relay while a child has a telnet line.
    io::Fd relay_fd_;              // our end of the child's socket pair
    io::Fd relay_child_fd_;        // the child's end, kept until the line is taken back
    // The relay's slots in the child's wait's poll set (watched_ is that set).
    const io::PollSet* relay_watched_ = nullptr;
    io::PollSet::Slot relay_caller_in_ = 0, relay_child_ = 0, relay_caller_out_ = 0;
    io::ByteQueue to_child_, to_caller_;
    bool relay_after_cr_ = false;  // NVT: CR NUL is a CR while the peer is not binary
    std::vector<std::uint8_t> relay_buffer_;
};

// Microseconds within which bytes_waiting() and carrier() may answer from
// the last look at the descriptors, measured on the coarse steady clock (so
// a look may come up to one of its steps, a few ms, later). A wait that saw
// input and a hang-up signal make the next call look at once.
inline constexpr int line_refresh_us = 1000;

// Reads or writes without blocking through an Access.
io::IoResult read_from(const FdLine::Access& a, std::uint8_t* buf, std::size_t n);
io::IoResult write_to(const FdLine::Access& a, const std::uint8_t* data, std::size_t n);
// The same as a count: 0 at the end of input, -1 when nothing can move now
// or on a hard error, which sets failed.
long read_some(const FdLine::Access& a, std::uint8_t* buf, std::size_t n, bool& failed);
long write_some(const FdLine::Access& a, const std::uint8_t* data, std::size_t n, bool& failed);

// Milliseconds of the fine steady clock, for the waits of the line and of
// child programs.
std::int64_t steady_ms();

// True once SIGHUP has arrived in this process (posix_platform.cpp).
bool hangup_signal_seen();

// Terminal settings put back however the process ends, on the fatal and
// the terminating signals the kit does not handle itself too: noted while
// a terminal is in the door's mode, forgotten when it is given back
// (terminal_modes.cpp).
void note_terminal_settings(int fd, const termios& settings);
void forget_terminal_settings(int fd);

}  // namespace dk::platform::posix
