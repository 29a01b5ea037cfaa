// The buffer holds either bytes read and not yet taken ([begin_, end_)) or
// bytes written and not yet sent to the file ([0, pending_)), never both:
// a read sends what is pending first, and a write after reading puts the
// file back where the reader stands. So the file's position as the
// system keeps it is always the buffer's start plus end_, or the buffer's
// start when writing. A file written behind has a second buffer, which its
// thread writes while the first fills; anything that needs the file's
// position or its bytes waits for that write first.
#include "kit/files/dos_file.h"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "kit/files/dos_path.h"
#include "kit/platform/seam.h"
#include "kit/textutil/text_format.h"
#include "kit/textutil/text_scan.h"

namespace dk {

namespace {

using platform::FileInfo;
using platform::FileResult;

constexpr char ctrl_z = text_scan::ctrl_z;
// What a buffer shrinks to when the memory for the one asked for is not there.
constexpr std::size_t small_buffer_size = 4096;

struct Mode {
    char access = 'r';
    bool plus = false;
    bool text = true;
};

bool parse_mode(const char* mode, Mode& m) {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    m.access = mode[0];
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+') m.plus = true;
        if (*p == 'b') m.text = false;
    }
    return true;
}

// Writes the pieces whole; the error that stopped it, or 0.
int write_pieces(platform::Files& files, int fd, platform::WritePiece* next, int count) {
    while (count > 0) {
        const FileResult r = files.write(fd, next, count);
        // A write that takes nothing would be tried for ever.
        const int error = !r.ok() ? r.error : r.value == 0 ? EIO : 0;
        if (error != 0) return error;
        auto left = static_cast<std::size_t>(r.value);
        while (count > 0 && left >= next->size) {
            left -= next->size;
            ++next;
            --count;
        }
        if (count > 0) {
            next->data = static_cast<const char*>(next->data) + left;
            next->size -= left;
        }
    }
    return 0;
}

}  // namespace

// The thread that writes a full buffer while the file's owner fills the
// other one. Only `buffer` and `size` pass between them, under the lock.
struct DosFile::Behind {
    platform::Files* files = nullptr;
    int fd = -1;
    std::unique_ptr<char[]> buffer;   // being written while busy, else free
    std::size_t size = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool quit = false;
    int error = 0;                    // of a write not yet looked at
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return busy || quit; });
            if (!busy) return;
            platform::WritePiece piece{buffer.get(), size};
            lock.unlock();
            const int e = write_pieces(*files, fd, &piece, 1);
            lock.lock();
            error = e;
            busy = false;
            changed.notify_all();
        }
    }
};

char* ReadBuffer::reserve(std::size_t n) {
    if (n <= capacity_) return data_.get();
    // Grown in steps of a default buffer, so that files a little larger
    // each time do not each cost a new allocation.
    constexpr std::size_t step = DosFile::buffer_size;
    const std::size_t rounded = n > SIZE_MAX - step ? n : (n + step - 1) / step * step;
    char* bigger = new (std::nothrow) char[rounded];
    if (bigger == nullptr) return nullptr;
    data_.reset(bigger);
    capacity_ = rounded;
    return bigger;
}

DosFile::DosFile() = default;
DosFile::~DosFile() { close(); }

DosFile::DosFile(DosFile&& other) noexcept { *this = std::move(other); }

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        close();
        behind_ = std::move(other.behind_);
        files_ = other.files_;
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        begin_ = std::exchange(other.begin_, 0);
        end_ = std::exchange(other.end_, 0);
        pending_ = std::exchange(other.pending_, 0);
        text_ = other.text_;
        eof_ = other.eof_;
        at_end_ = other.at_end_;
        regular_ = other.regular_;
        read_end_ = other.read_end_;
        position_ = other.position_;
        write_failed_ = other.write_failed_;
        errno_ = other.errno_;
    }
    return *this;
}

bool DosFile::refuse(int error) {
    errno_ = error;
    return false;
}

bool DosFile::open_fd(const std::string& path, unsigned flags, bool text, std::size_t buffer, unsigned mode,
                      ReadBuffer* lent) {
    close();
    files_ = platform::current().files;
    eof_ = at_end_ = regular_ = false;
    read_end_ = -1;
    position_ = 0;
    write_failed_ = false;
    errno_ = 0;
    text_ = text;
    const FileResult r = files_->open(path, flags, mode);
    if (!r.ok()) return refuse(r.error);
    fd_ = static_cast<int>(r.value);
    data_ = lent != nullptr ? lent->reserve(buffer) : nullptr;
    capacity_ = buffer;
    if (data_ == nullptr) {
        buffer_.reset(new (std::nothrow) char[buffer]);
        if (!buffer_) {
            buffer_.reset(new (std::nothrow) char[small_buffer_size]);
            capacity_ = small_buffer_size;
        }
        data_ = buffer_.get();
    }
    if (data_ == nullptr) {
        close();
        return refuse(ENOMEM);
    }
    begin_ = end_ = pending_ = 0;
    return true;
}

bool DosFile::open(const std::string& path, const char* mode, std::size_t buffer) {
    close();
    Mode m;
    if (!parse_mode(mode, m)) return refuse(EINVAL);
    using namespace platform;
    unsigned flags = 0;
    std::string real;
    switch (m.access) {
    case 'w':
        // The door's own file: its exact name, no link followed, no pipe
        // waited on; emptied below once it is known to be a plain file.
        flags = open_write | open_create | open_no_follow | open_non_blocking;
        real = dos_path::resolve_to_create(path);
        break;
    case 'a':
        flags = open_write | open_create | open_append | open_non_blocking;
        real = dos_path::resolve(path);
        break;
    default:
        flags = open_read;
        real = dos_path::resolve(path);
        break;
    }
    if (m.plus) flags |= open_read | open_write;
    if (!open_fd(real, flags, m.text, buffer)) return false;

    FileInfo info;
    const FileResult st = files_->stat(fd_, info);
    int error = 0;
    if (!st.ok()) error = st.error;
    else if (info.type == FileInfo::Type::directory) error = EISDIR;
    else if (m.access == 'w' && info.type != FileInfo::Type::regular) error = EINVAL;
    // Only a file that holds something is emptied: a file system may treat
    // a truncated file specially at its close (ext4 starts writing it out).
    if (error == 0 && m.access == 'w' && info.size > 0) {
        const FileResult t = files_->truncate(fd_, 0);
        if (!t.ok()) error = t.error;
    }
    if (error != 0) {
        close();
        return refuse(error);
    }
    regular_ = info.type == FileInfo::Type::regular;
    return true;
}

bool DosFile::open_regular(const std::string& path, const char* mode, ReadBuffer* buffer) {
    close();
    Mode m;
    if (!parse_mode(mode, m) || m.access != 'r' || m.plus) return refuse(EINVAL);
    // Without open_non_blocking the open of a pipe would wait for a writer;
    // a regular file reads the same either way. A name as written that is
    // there is what resolve would find; only a miss needs the lookup.
    constexpr unsigned flags = platform::open_read | platform::open_non_blocking;
    if (!open_fd(dos_path::as_written(path), flags, m.text, buffer_size, 0666, buffer)) {
        if (errno_ != ENOENT && errno_ != ENOTDIR) return false;
        if (!open_fd(dos_path::resolve(path), flags, m.text, buffer_size, 0666, buffer)) return false;
    }
    FileInfo info;
    const FileResult st = files_->stat(fd_, info);
    if (st.ok() && info.type == FileInfo::Type::regular) {
        regular_ = true;
        read_end_ = info.size;
        // A file up to a bulk buffer's size is read in one go: one system
        // call, and no line meets the buffer's end.
        if (info.size >= static_cast<std::int64_t>(capacity_) && info.size < static_cast<std::int64_t>(bulk_buffer_size)) {
            const auto whole = static_cast<std::size_t>(info.size) + 1;
            char* bigger = nullptr;
            if (!buffer_ && buffer != nullptr) {
                bigger = buffer->reserve(whole);
            } else if ((bigger = new (std::nothrow) char[whole]) != nullptr) {
                buffer_.reset(bigger);
            }
            if (bigger != nullptr) {
                data_ = bigger;
                capacity_ = whole;
            }
        }
        return true;
    }
    const int error = !st.ok() ? st.error : info.type == FileInfo::Type::directory ? EISDIR : EINVAL;
    close();
    return refuse(error);
}

bool DosFile::create_new(const std::string& path, bool text, unsigned mode) {
    using namespace platform;
    constexpr unsigned flags = open_write | open_create | open_exclusive | open_no_follow;
    if (open_fd(path, flags, text, buffer_size, mode)) {
        regular_ = true;
        return true;
    }
    // Made, but without the memory to write it.
    if (errno_ == ENOMEM) files_->unlink(path);
    return false;
}

bool DosFile::close() {
    if (fd_ < 0) return true;
    bool ok = flush() && !write_failed_;
    if (behind_) {
        // Not written when an earlier write failed; waited for all the same.
        ok = settle_behind() && ok;
        {
            std::lock_guard<std::mutex> lock(behind_->mutex);
            behind_->quit = true;
        }
        behind_->changed.notify_all();
        behind_->thread.join();
        behind_.reset();
    }
    const FileResult r = files_->close(fd_);
    if (!r.ok()) {
        errno_ = r.error;
        ok = false;
    }
    fd_ = -1;
    buffer_.reset();
    data_ = nullptr;
    capacity_ = begin_ = end_ = pending_ = 0;
    eof_ = at_end_ = regular_ = false;
    read_end_ = -1;
    return ok;
}

bool DosFile::write_behind() {
    if (fd_ < 0) return false;
    if (behind_) return true;
    std::unique_ptr<Behind> behind(new (std::nothrow) Behind);
    if (!behind) return false;
    behind->files = files_;
    behind->fd = fd_;
    behind->buffer.reset(new (std::nothrow) char[capacity_]);
    if (!behind->buffer) return false;
    // Signals stay the main thread's: the thread starts with them blocked.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        behind->thread = std::thread([b = behind.get()] { b->run(); });
    } catch (const std::system_error&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!behind->thread.joinable()) return false;
    behind_ = std::move(behind);
    return true;
}

bool DosFile::settle_behind() {
    if (!behind_) return !write_failed_;
    std::unique_lock<std::mutex> lock(behind_->mutex);
    behind_->changed.wait(lock, [this] { return !behind_->busy; });
    if (behind_->error != 0) {
        write_failed_ = true;
        errno_ = std::exchange(behind_->error, 0);
    }
    return !write_failed_;
}

bool DosFile::fill() {
    if (fd_ < 0 || eof_) return false;
    if (begin_ < end_) return true;
    // The end stays the end until the file is written or sought.
    if (at_end_) return false;
    if (!written_out()) return false;
    begin_ = end_ = 0;
    const std::size_t want = readable_now(capacity_);
    if (want == 0) {
        at_end_ = true;
        return false;
    }
    const FileResult r = files_->read(fd_, data_, want);
    if (!r.ok()) {
        errno_ = r.error;
        return false;
    }
    end_ = static_cast<std::size_t>(r.value);
    position_ += r.value;
    // A plain file gives less than was asked only at its end: no need to
    // ask again to hear it.
    at_end_ = end_ == 0 || (regular_ && end_ < want) || (read_end_ >= 0 && position_ >= read_end_);
    return end_ > 0;
}

bool DosFile::end_reading() {
    at_end_ = false;
    if (begin_ == end_) {
        begin_ = end_ = 0;
        return true;
    }
    const auto unread = static_cast<std::int64_t>(end_ - begin_);
    begin_ = end_ = 0;
    const FileResult r = files_->seek(fd_, -unread, SEEK_CUR);
    if (!r.ok()) return refuse(r.error);
    position_ = r.value;
    return true;
}

bool DosFile::write_out(std::string_view more) {
    if (behind_) {
        // The buffer goes to the thread once the one before is written;
        // what follows starts the other buffer.
        if (!settle_behind()) {
            pending_ = 0;
            return refuse(errno_);
        }
        if (pending_ > 0) {
            std::swap(buffer_, behind_->buffer);
            data_ = buffer_.get();
            {
                std::lock_guard<std::mutex> lock(behind_->mutex);
                behind_->size = pending_;
                behind_->busy = true;
            }
            behind_->changed.notify_all();
            pending_ = 0;
        }
        if (more.size() <= capacity_) {
            if (!more.empty()) put(more.data(), more.size());
            return true;
        }
        // More than a buffer: written here, after the thread's.
        if (!settle_behind()) return refuse(errno_);
    }
    platform::WritePiece pieces[2] = {{data_, pending_}, {more.data(), more.size()}};
    platform::WritePiece* next = pending_ > 0 ? pieces : pieces + 1;
    int count = pending_ > 0 ? 2 : 1;
    if (more.empty()) --count;
    pending_ = 0;
    const int error = write_pieces(*files_, fd_, next, count);
    if (error != 0) {
        write_failed_ = true;
        return refuse(error);
    }
    return true;
}

bool DosFile::flush() {
    if (fd_ < 0) return refuse(EBADF);
    if (write_failed_) return false;
    if (pending_ > 0 && !write_out({})) return false;
    return settle_behind();
}

bool DosFile::sync() {
    if (!flush()) return false;
    const FileResult r = files_->sync(fd_);
    if (!r.ok()) return refuse(r.error);
    return true;
}

bool DosFile::gets(char* buf, std::size_t size, std::size_t* length) {
    if (length) *length = 0;
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    if (fd_ < 0 || size < 2 || eof_) return false;
    std::size_t n = 0;
    const std::size_t limit = size - 1;
    // Runs of the buffer at a time: never more input than could still be
    // stored, cut after a line feed, and in text mode before a Ctrl-Z
    // (which is taken) with every CR dropped. What the CRs left free is
    // filled from the next run.
    while (n < limit && fill()) {
        const char* p = data_ + begin_;
        const std::size_t ready = end_ - begin_;
        const std::size_t span = ready < limit - n ? ready : limit - n;
        if (!text_) {
            const void* nl = std::memchr(p, '\n', span);
            const std::size_t k = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 : span;
            std::memcpy(buf + n, p, k);
            n += k;
            begin_ += k;
            if (nl) break;
            continue;
        }
        const std::size_t k = text_scan::stop_offset(p, span);
        std::memcpy(buf + n, p, k);
        n += k;
        begin_ += k;
        if (k == span) continue;
        const char c = p[k];
        ++begin_;
        if (c == '\n') {
            buf[n++] = '\n';
            break;
        }
        if (c == ctrl_z) {
            eof_ = true;
            break;
        }
    }
    buf[n] = '\0';
    if (length) *length = n;
    return n > 0;
}

std::string_view DosFile::buffered() {
    if (fd_ < 0 || eof_ || !fill()) return {};
    return {data_ + begin_, end_ - begin_};
}

void DosFile::take_buffered(std::size_t n) {
    const std::size_t ready = end_ - begin_;
    begin_ += n < ready ? n : ready;
}

std::size_t DosFile::read(void* buf, std::size_t n) {
    if (fd_ < 0 || buf == nullptr || eof_) return 0;
    auto* out = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        if (!text_ && begin_ == end_ && n - got >= capacity_) {
            // A large read goes straight into the caller's memory.
            if (!written_out()) break;
            const std::size_t want = readable_now(n - got);
            if (want == 0) {
                at_end_ = true;
                break;
            }
            const FileResult r = files_->read(fd_, out + got, want);
            if (!r.ok()) errno_ = r.error;
            const auto took = static_cast<std::size_t>(r.ok() ? r.value : 0);
            position_ += static_cast<std::int64_t>(took);
            if (r.ok() && (took == 0 || (regular_ && took < want) || (read_end_ >= 0 && position_ >= read_end_)))
                at_end_ = true;
            if (!r.ok() || r.value == 0) break;
            got += static_cast<std::size_t>(r.value);
            continue;
        }
        if (!fill()) break;
        const char* p = data_ + begin_;
        const std::size_t ready = end_ - begin_;
        const std::size_t span = ready < n - got ? ready : n - got;
        if (!text_) {
            std::memcpy(out + got, p, span);
            got += span;
            begin_ += span;
            continue;
        }
        // Text: everything up to the next CR or Ctrl-Z, then that byte.
        std::size_t k = 0;
        while (k < span && p[k] != '\r' && p[k] != ctrl_z) ++k;
        std::memcpy(out + got, p, k);
        got += k;
        begin_ += k;
        if (k == span) continue;
        ++begin_;
        if (p[k] == ctrl_z) {
            eof_ = true;
            break;
        }
    }
    return got;
}

bool DosFile::write_as_is_slowly(std::string_view data) {
    if (fd_ < 0) return refuse(EBADF);
    if (write_failed_ || !end_reading()) return false;
    if (data.size() <= room()) {
        put(data.data(), data.size());
        return true;
    }
    // What does not fit goes out with what is pending, in one call and
    // without being copied.
    return write_out(data);
}

bool DosFile::write(std::string_view data) {
    if (fd_ < 0) return refuse(EBADF);
    if (!text_) return write_as_is(data);
    if (write_failed_ || !end_reading()) return false;
    while (!data.empty()) {
        const void* nl = std::memchr(data.data(), '\n', data.size());
        std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
        if (n <= room()) {
            put(data.data(), n);
        } else if (!write_out(data.substr(0, n))) {
            return false;
        }
        if (nl) {
            if (room() < 2 && !write_out({})) return false;
            put("\r\n", 2);
            ++n;
        }
        data.remove_prefix(n);
    }
    return true;
}

bool DosFile::printf(const char* format, ...) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    const int n = format_text(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return refuse(EINVAL);
    if (static_cast<std::size_t>(n) < sizeof small) return write(std::string_view(small, n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return write(big);
}

bool DosFile::seek(long offset, int whence) {
    if (fd_ < 0) return refuse(EBADF);
    if (!written_out()) return false;
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to -= static_cast<std::int64_t>(end_ - begin_);
    begin_ = end_ = 0;
    at_end_ = false;
    const FileResult r = files_->seek(fd_, to, whence);
    if (!r.ok()) return refuse(r.error);
    position_ = r.value;
    eof_ = false;
    return true;
}

long DosFile::tell() {
    if (fd_ < 0) return -1;
    // In append mode only the system knows where a write went.
    if (!written_out()) return -1;
    const FileResult r = files_->seek(fd_, 0, SEEK_CUR);
    if (!r.ok()) {
        errno_ = r.error;
        return -1;
    }
    return static_cast<long>(r.value - static_cast<std::int64_t>(end_ - begin_));
}

long DosFile::size() {
    if (fd_ < 0) return -1;
    if (!written_out()) return -1;
    FileInfo info;
    const FileResult r = files_->stat(fd_, info);
    if (!r.ok()) {
        errno_ = r.error;
        return -1;
    }
    return static_cast<long>(info.size);
}

bool DosFile::truncate(long length) {
    if (fd_ < 0) return refuse(EBADF);
    if (!written_out()) return false;
    const FileResult r = files_->truncate(fd_, length);
    if (!r.ok()) return refuse(r.error);
    return true;
}

bool DosFile::set_mode(unsigned mode) {
    if (fd_ < 0) return refuse(EBADF);
    const FileResult r = files_->set_mode(fd_, mode);
    if (!r.ok()) return refuse(r.error);
    return true;
}

bool DosFile::try_lock_exclusive() {
    if (fd_ < 0) return refuse(EBADF);
    const FileResult r = files_->lock(fd_);
    if (!r.ok()) return refuse(r.error);
    return true;
}

}  // namespace dk
