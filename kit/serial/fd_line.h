// The caller's line on POSIX descriptors, shared by the stdio line, the fd
// line of the tests and the serial device line.
//
// The kit's DOS driver filled and emptied its ring buffers from an interrupt
// handler. Here nothing runs behind the kit's back: every call on the line
// first moves what it can between the user-space buffers and the
// descriptors, without blocking, and the clock's wait blocks in poll() on
// the descriptors so that the door sleeps while nothing happens.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/platform/seam.h"

namespace dk::platform::posix {

// Hints the clock's wait takes from a POSIX line.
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
};

class FdLine : public Line, public PollableLine {
public:
    // watch_sighup: SIGHUP means the caller is gone (the stdio line).
    FdLine(int in_fd, int out_fd, std::uint16_t receive_buffer, std::uint16_t transmit_buffer,
           bool watch_sighup);
    ~FdLine() override;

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

    bool transmit_queued() const override { return tx_len_ > 0; }
    void input_ready() override { refresh_due_ = true; }
    void push_output() override;

protected:
    // Takes the descriptors into use (non-blocking, a terminal raw) once
    // in_fd_/out_fd_ are set; the device line calls it after its own setup.
    bool attach();
    // Gives them back as found (blocking mode, the terminal's old settings).
    void detach();
    // Modem status: 1 carrier, 0 none, -1 the descriptor has no modem lines.
    virtual int modem_carrier() { return -1; }
    // The terminal settings to use while the line is in use.
    virtual void make_raw(termios& t) const;
    void hang_up_descriptors();
    void lose_carrier();

    int in_fd_;
    int out_fd_;
    bool open_ = false;

private:
    enum class Kind { other, socket, terminal };

    void flush_transmit();
    void fill_receive();
    // Pushes out the transmit buffer, waiting at most limit_ms.
    void drain(int limit_ms);
    void refresh_state();
    bool refresh_allowed();

    std::vector<std::uint8_t> rx_;
    std::size_t rx_head_ = 0, rx_len_ = 0;
    std::vector<std::uint8_t> tx_;
    std::size_t tx_head_ = 0, tx_len_ = 0;

    bool watch_sighup_;
    bool released_ = false;
    bool lost_ = false;
    bool refresh_due_ = true;
    int dcd_ = -1;                     // last modem_carrier()
    std::int64_t last_refresh_us_ = 0;
    std::int64_t last_write_us_ = -1000000;   // coarse time of the last write

    Kind in_kind_ = Kind::other, out_kind_ = Kind::other;
    int in_flags_ = -1, out_flags_ = -1;       // fcntl status flags as found
    bool in_saved_ = false, out_saved_ = false;  // terminal settings saved
    termios in_termios_{}, out_termios_{};
};

// Microseconds within which bytes_waiting() and carrier() may answer from
// the last look at the descriptors, measured on the coarse steady clock (so
// a look may come up to one of its steps, a few ms, later). A wait that saw
// input and a hang-up signal make the next call look at once.
inline constexpr int line_refresh_us = 1000;

// True once SIGHUP has arrived in this process (posix_platform.cpp).
bool hangup_signal_seen();

}  // namespace dk::platform::posix
