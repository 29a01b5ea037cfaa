// Where the sysop's lines go on Linux, and how they get there without ever
// holding the door up.
//
// Standard error is the sysop's channel, unless it is the caller's line
// itself (a BBS that runs the door on the caller's pty with all three
// standard descriptors on it): then the lines go to the sysop log, and
// children get the sysop log (or /dev/null) as their standard error, so
// that neither the door's lines nor sz's and the archivers' messages reach
// the caller or land in a transfer. The attached consoles get every line
// either way (the console hub sends them).
//
// The door never makes the BBS's descriptors non-blocking: a socket is
// written with MSG_DONTWAIT, a pipe or a terminal through a private
// reopening of its own (O_NONBLOCK is a flag of the open file, and the
// BBS shares standard error's), a file or /dev/null as it is. What the
// channel cannot take at once is dropped and counted (sysop_lines.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "kit/io/calls.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"
#include "kit/io/syscalls.h"
#include "kit/platform/posix_parts.h"
#include "kit/platform/sysop_lines.h"

namespace dk::platform::posix {

namespace {

using io::sys;

bool is_dev_null(const struct stat& st) {
    struct stat null_st{};
    return S_ISCHR(st.st_mode) && sys().stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
           st.st_rdev == null_st.st_rdev;
}

// A full channel, or a full disk or file (the sysop log), takes nothing for
// now; anything else (no reader left, a closed descriptor) is for good.
long write_result(ssize_t n) {
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;
    return -1;
}

long write_now(int fd, const char* data, std::size_t n) {
    for (;;) {
        const ssize_t w = sys().write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        return write_result(w);
    }
}

// A channel on a descriptor that is not ours to change.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {
        struct stat st{};
        if (fd < 0 || sys().fstat(fd, &st) != 0) {
            mode_ = Mode::closed;
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            mode_ = Mode::socket;
        } else if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && !is_dev_null(st))) {
            private_fd_.reset(reopen_non_blocking(fd));
            // Without a reopening (no /proc, a pipe without a reader) the
            // descriptor is written only when poll says there is room.
            mode_ = private_fd_ ? Mode::reopened : Mode::when_ready;
            fifo_ = S_ISFIFO(st.st_mode);
        } else {
            mode_ = Mode::direct;  // a file or /dev/null: a write does not wait
        }
    }

    long take(const char* data, std::size_t n) {
        switch (mode_) {
        case Mode::closed: return -1;
        case Mode::socket:
            for (;;) {
                const ssize_t w = sys().send(fd_, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                return write_result(w);
            }
        case Mode::reopened: return write_now(private_fd_.get(), data, n);
        case Mode::when_ready: {
            io::PollSet writable;
            const io::PollSet::Slot slot = writable.add(fd_, POLLOUT);
            const io::IoResult ready = writable.wait(0);
            if (!ready.moved() || ready.count == 0) return 0;
            if (writable.revents(slot) & (POLLERR | POLLNVAL)) return -1;
            if (!(writable.revents(slot) & POLLOUT)) return 0;
            // A pipe that polls writable has room for PIPE_BUF bytes at
            // least, a terminal for a few; more may not fit without waiting.
            const std::size_t room = fifo_ ? PIPE_BUF : terminal_room;
            return write_now(fd_, data, n < room ? n : room);
        }
        case Mode::direct: return write_now(fd_, data, n);
        }
        return -1;
    }

private:
    enum class Mode { closed, socket, reopened, when_ready, direct };
    int fd_;
    static constexpr std::size_t terminal_room = 64;
    io::Fd private_fd_;
    bool fifo_ = false;
    Mode mode_ = Mode::closed;
};

struct Route {
    std::unique_ptr<Channel> channel;
    std::unique_ptr<SysopLineWriter> writer;
    io::Fd sysop_log_fd;     // when standard error is the caller's line
    io::Fd null_fd;          // children's standard error when there is no sysop log
    bool to_log = false;
};

// Never destroyed: the exit safety net still writes the call's last line.
Route& route() {
    static Route* r = new Route;
    return *r;
}

void use_channel(Route& r, int fd) {
    r.writer.reset();
    r.channel = std::make_unique<Channel>(fd);
    Channel* channel = r.channel.get();
    r.writer = std::make_unique<SysopLineWriter>(
        [channel](const char* data, std::size_t n) { return channel->take(data, n); });
}

}  // namespace

int reopen_non_blocking(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return sys().open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

bool same_open_file(int a, int b) {
    struct stat sa{}, sb{};
    if (a < 0 || b < 0 || sys().fstat(a, &sa) != 0 || sys().fstat(b, &sb) != 0) return false;
    // /dev/null is nobody's line, however many descriptors are on it.
    if (is_dev_null(sa) || is_dev_null(sb)) return false;
    // A terminal opened twice is two files of one device.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_file_as_path(int fd, const std::string& path) {
    const io::Fd other(sys().open(path.c_str(), O_PATH | O_CLOEXEC, 0));
    if (!other) return false;
    struct stat so{};
    bool same = false;
    if (sys().fstat(other.get(), &so) == 0) {
        struct stat sf{};
        if (S_ISCHR(so.st_mode) && sys().fstat(fd, &sf) == 0 && S_ISCHR(sf.st_mode) && !is_dev_null(sf))
            same = sf.st_rdev == so.st_rdev;
        else
            same = same_open_file(fd, other.get());
    }
    return same;
}

void route_sysop_lines(bool stderr_is_line, const std::string& sysop_log) {
    Route& r = route();
    r.to_log = stderr_is_line;
    if (!stderr_is_line) {
        use_channel(r, STDERR_FILENO);
        r.sysop_log_fd.reset();
        r.null_fd.reset();
        return;
    }
    // Only a regular file is taken: a FIFO or a device there is not the log.
    io::Fd fd(sysop_log.empty() ? -1
                                : sys().open(sysop_log.c_str(),
                                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st{};
    if (fd && (sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    // No sysop log: the lines reach the consoles alone.
    use_channel(r, fd.get());
    r.sysop_log_fd = std::move(fd);
    r.null_fd.reset(r.sysop_log_fd ? -1 : sys().open("/dev/null", O_WRONLY | O_CLOEXEC, 0));
}

void write_sysop_text(std::string_view text) {
    Route& r = route();
    if (!r.writer) use_channel(r, STDERR_FILENO);
    r.writer->write(text);
}

int child_error_fd() {
    const Route& r = route();
    if (!r.to_log) return STDERR_FILENO;
    return r.sysop_log_fd ? r.sysop_log_fd.get() : r.null_fd.get();
}

}  // namespace dk::platform::posix
