// The sysop's terminal: the local screen drawn with the diff renderer onto
// a raw-mode tty (on the alternate screen, so the sysop's own screen comes
// back at the end), and its keyboard decoded into PC key codes.
//
// The console owns the terminal's modes; the keyboard only reads, with a
// zero-timeout poll before each read, and the console sets O_NONBLOCK only
// for the length of a write, so no flag is left on a descriptor the
// sysop's shell shares.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kit/io/calls.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"
#include "kit/platform/posix_parts.h"
#include "kit/screen/key_decoder.h"
#include "kit/screen/local_screen.h"
#include "kit/screen/renderer.h"
#include "kit/serial/fd_line.h"

namespace dk::platform::posix {

namespace {

using io::sys;

// How long one draw waits for a terminal that takes no output.
constexpr int draw_patience_ms = 250;

constexpr const char* enter_screen = "\x1b[?1049h\x1b[?25l";
constexpr const char* leave_screen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Writes all of text, waiting while the terminal cannot take more, but
// not for ever: a terminal nobody reads (a stopped emulator, a detached
// pty) must not hang the door. False when the text did not all go out.
// fd is the console's own non-blocking reopening of the terminal when it
// has one; otherwise O_NONBLOCK is set for the length of the write.
bool write_all(int fd, std::string_view text, int patience_ms = 2000) {
    const int flags = sys().fcntl(fd, F_GETFL, 0);
    const bool set_nonblock = flags >= 0 && !(flags & O_NONBLOCK) &&
                              sys().fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    io::PollSet room;
    room.add(fd, POLLOUT);
    bool ok = true;
    while (!text.empty()) {
        const io::IoResult w = io::write(fd, text.data(), text.size());
        if (w.moved() && w.count > 0) {
            text.remove_prefix(w.count);
        } else if (w.would_block()) {
            const io::IoResult ready = room.wait(patience_ms);
            if (!ready.moved() || ready.count == 0) {
                ok = false;
                break;
            }
        } else {
            ok = false;
            break;
        }
    }
    // The descriptor is shared with the sysop's shell: leave its flags as found.
    if (set_nonblock) sys().fcntl(fd, F_SETFL, flags);
    return ok;
}

std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TerminalConsole : public Console {
public:
    TerminalConsole(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
        present_ = in_fd >= 0 && out_fd >= 0 && sys().isatty(in_fd) && sys().isatty(out_fd) &&
                   sys().tcgetattr(in_fd, &saved_) == 0;
        // Draws go through a reopening of the terminal, so the open file
        // the sysop's shell and the BBS share is never made non-blocking.
        if (present_) own_write_fd_.reset(reopen_non_blocking(out_fd));
        write_fd_ = own_write_fd_ ? own_write_fd_.get() : out_fd;
        if (present_) enter();
    }
    ~TerminalConsole() override { restore(); }

    bool present() const override { return present_; }

    void draw(const screen::LocalScreen& screen) override {
        if (!present_ || !active_) return;
        if (drawn_ && screen.version() == drawn_version_) return;
        if (stalled_) {  // waited for once already: draw again only once it takes output
            io::PollSet room;
            const io::PollSet::Slot out = room.add(out_fd_, POLLOUT);
            const io::IoResult ready = room.wait(0);
            if (!ready.moved() || ready.count == 0 || !(room.revents(out) & POLLOUT)) return;
        }
        std::string out = renderer_.frame(screen);
        drawn_version_ = screen.version();
        drawn_ = true;
        stalled_ = !write_all(write_fd_, out, draw_patience_ms);
        if (stalled_) {
            // What the terminal shows is unknown now: all of it again next time.
            renderer_.invalidate();
            drawn_ = false;
        }
    }

    void report(std::string_view text) override {
        if (present_ && active_ && same_open_file(STDERR_FILENO, out_fd_)) return;
        write_sysop_text(text);
    }

    void suspend() override {
        if (present_ && active_) leave();
    }
    void resume() override {
        if (present_ && !active_ && !restored_) enter();
    }
    void restore() override {
        if (present_ && active_) leave();
        restored_ = true;
    }

private:
    void enter() {
        note_terminal_settings(in_fd_, saved_);
        termios raw = saved_;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        sys().tcsetattr(in_fd_, TCSANOW, &raw);
        write_all(write_fd_, enter_screen);
        renderer_.invalidate();
        drawn_ = false;
        active_ = true;
    }
    void leave() {
        write_all(write_fd_, leave_screen);
        sys().tcsetattr(in_fd_, TCSADRAIN, &saved_);
        forget_terminal_settings(in_fd_);
        active_ = false;
    }

    int in_fd_, out_fd_;
    io::Fd own_write_fd_;     // our own reopening of out_fd_, when there is one
    int write_fd_ = -1;       // out_fd_, or own_write_fd_
    bool present_ = false;
    bool active_ = false;     // raw mode and our screen are in force
    bool restored_ = false;   // the end: never raw again
    termios saved_{};
    screen::Renderer renderer_;
    bool drawn_ = false;
    bool stalled_ = false;    // the last draw could not all be written
    std::uint64_t drawn_version_ = 0;
};

class TerminalKeyboard : public Keyboard {
public:
    explicit TerminalKeyboard(int in_fd) : in_fd_(in_fd) {}

    bool key_waiting() override {
        pump();
        return !ready_.empty() || take_decoded();
    }

    std::uint16_t read_key() override {
        pump();
        if (ready_.empty() && !take_decoded()) return 0;
        std::uint16_t key = ready_.front();
        ready_.erase(ready_.begin());
        return key;
    }

    int input_descriptor() const override { return at_end_ ? -1 : in_fd_; }
    bool at_end() const override { return at_end_; }

    // A lone Escape settles 50 ms after its byte: the wait must not sleep
    // past that, or the sysop's Escape would arrive late.
    int pending_key_ms() const override {
        if (!decoder_.pending()) return -1;
        std::int64_t left = escape_timeout_ms - (monotonic_ms() - last_byte_ms_);
        return left < 1 ? 1 : static_cast<int>(left);
    }

private:
    // Reads whatever the terminal has, without waiting.
    void pump() {
        if (in_fd_ < 0) return;
        if (keys_.size() == 0) keys_.add(in_fd_, POLLIN);
        while (!at_end_) {
            const io::IoResult ready = keys_.wait_through_signals(0);
            if (!ready.moved() || ready.count == 0) break;
            if (keys_.revents(0) & (POLLNVAL | POLLERR)) {
                at_end_ = true;
                break;
            }
            unsigned char buf[256];
            const io::IoResult got = io::read(in_fd_, buf, sizeof buf);
            if (got.would_block()) continue;
            if (!got.moved()) {  // end of file or a hung-up terminal: no more keys
                at_end_ = true;
                break;
            }
            for (std::size_t i = 0; i < got.count; ++i) decoder_.feed(buf[i]);
            last_byte_ms_ = monotonic_ms();
        }
        if (decoder_.pending()) {
            std::int64_t quiet = monotonic_ms() - last_byte_ms_;
            decoder_.elapsed(static_cast<int>(quiet > 1000000 ? 1000000 : quiet));
        }
    }

    bool take_decoded() {
        std::uint16_t key = 0;
        if (!decoder_.next(key)) return false;
        ready_.push_back(key);
        return true;
    }

    static constexpr int escape_timeout_ms = 50;
    int in_fd_;
    io::PollSet keys_;  // in_fd_, looked at before each read
    bool at_end_ = false;
    std::int64_t last_byte_ms_ = 0;
    screen::KeyDecoder decoder_{escape_timeout_ms};
    std::vector<std::uint16_t> ready_;
};

}  // namespace

std::unique_ptr<Console> make_terminal_console(int in_fd, int out_fd) {
    return std::make_unique<TerminalConsole>(in_fd, out_fd);
}

std::unique_ptr<Keyboard> make_terminal_keyboard(int in_fd) {
    return std::make_unique<TerminalKeyboard>(in_fd);
}

}  // namespace dk::platform::posix
