#include "kit/textutil/dos_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "kit/textutil/text_scan.h"

namespace dk {

namespace {

constexpr int ctrl_z = text_scan::ctrl_z;

#ifdef __GLIBC__
// Lines are taken straight out of the stream's buffer, through the same
// two pointers getc_unlocked reads (and written through the two
// putc_unlocked writes), so stdio stays the one owner of the file position:
// seek, tell, size and a write after a read (the node log's "w+t") behave
// as with getc and putc. Elsewhere lines go byte by byte.

// Makes the stream's buffer hold at least one unread byte; false at the end
// of the file or on an error. A stream that was writing switches to reading
// inside getc, as it does for any read.
bool fill(std::FILE* fp) {
    if (fp->_IO_read_ptr < fp->_IO_read_end) return true;
    const int c = getc_unlocked(fp);
    if (c == EOF) return false;
    // The byte getc just took is still in the buffer: stepping back over it
    // costs nothing and leaves the pointers as they were before the call.
    std::ungetc(c, fp);
    return true;
}

// How a run of text ended.
enum class Stop { none, line_feed, ctrl_z };

#if defined(__SSE2__)
// Stores the 16 bytes at p to o and returns how many of them come before
// the first CR, LF or Ctrl-Z (16 for none).
inline std::size_t block_run(const char* p, char* o) {
    const __m128i v = text_scan::load16(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const unsigned mask = text_scan::stop_mask(v);
    return mask == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(mask));
}
#endif

// Stores the 8 bytes at p to o and returns how many of them come before the
// first byte below 0x1B (8 for none), on a little-endian machine.
inline std::size_t word_run(const char* p, char* o) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    constexpr std::uint64_t below = ctrl_z + 1;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::memcpy(o, &w, 8);
    // The lowest byte flagged is the first byte below 0x1B (a borrow only
    // reaches the bytes above it).
    const std::uint64_t low = (w - ones * below) & ~w & highs;
    return low == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(low) / 8);
}

// Copies the text in [from, to) to out as DOS text reads: every CR dropped,
// up to and including a line feed, or up to a Ctrl-Z (taken, not stored).
// *taken gets the input used; the return is the bytes stored, never more
// than *taken, and nothing is written past out + (to - from).
//
// Input goes across in whole blocks (16 bytes with SSE2, else a word, and
// words for the last bytes) up to the first byte that may stop the run;
// that byte and any too near the end go one at a time. A block's bytes past
// that point are written again or left beyond what is stored. It stays
// inside out: o trails p, and p has the whole block of input left.
std::size_t copy_text(const char* from, const char* to, char* out, std::size_t* taken, Stop* stop) {
    constexpr bool words = std::endian::native == std::endian::little;
    const char* p = from;
    char* o = out;
    *stop = Stop::none;
    while (p < to) {
        std::size_t width = 0, run = 0;
#if defined(__SSE2__)
        if (to - p >= 16) {
            width = 16;
            run = block_run(p, o);
        } else
#endif
        if (words && to - p >= 8) {
            width = 8;
            run = word_run(p, o);
        }
        p += run;
        o += run;
        if (width != 0 && run == width) continue;

        const char c = *p++;
        if (c == '\r') {
            // The usual CR LF ends the line here, not one block later.
            if (p < to && *p == '\n') {
                *o++ = '\n';
                ++p;
                *stop = Stop::line_feed;
                break;
            }
            continue;
        }
        if (c == ctrl_z) {
            *stop = Stop::ctrl_z;
            break;
        }
        *o++ = c;
        if (c == '\n') {
            *stop = Stop::line_feed;
            break;
        }
    }
    *taken = static_cast<std::size_t>(p - from);
    return static_cast<std::size_t>(o - out);
}

// Room left in the stream's buffer for writing, as putc_unlocked sees it.
std::size_t write_room(std::FILE* fp) {
    if (fp->_IO_write_ptr >= fp->_IO_write_end) return 0;
    return static_cast<std::size_t>(fp->_IO_write_end - fp->_IO_write_ptr);
}

// Copies the n bytes at p to out when none of them is a line feed; false
// (with out scribbled over) when one is.
bool copy_without_line_feed(const char* p, std::size_t n, char* out) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i lf = _mm_set1_epi8('\n');
        __m128i seen = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
            seen = _mm_or_si128(seen, _mm_cmpeq_epi8(v, lf));
        }
        if (i < n) {
            // The last block overlaps the one before it.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), v);
            seen = _mm_or_si128(seen, _mm_cmpeq_epi8(v, lf));
        }
        return _mm_movemask_epi8(seen) == 0;
    }
#endif
    if (std::memchr(p, '\n', n) != nullptr) return false;
    std::memcpy(out, p, n);
    return true;
}
#endif

}  // namespace

DosFile::DosFile(DosFile&& other) noexcept
    : fp_(std::exchange(other.fp_, nullptr)),
      buffer_(std::move(other.buffer_)),
      text_(other.text_),
      eof_(other.eof_),
      errno_(other.errno_) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        close();
        fp_ = std::exchange(other.fp_, nullptr);
        buffer_ = std::move(other.buffer_);
        text_ = other.text_;
        eof_ = other.eof_;
        errno_ = other.errno_;
    }
    return *this;
}

bool DosFile::take_mode(const char* mode, char (&clean)[4]) {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno_ = EINVAL;
        return false;
    }
    // The C library gets only what it knows: the access letter, '+', and
    // close-on-exec so child programs do not inherit the door's files.
    clean[0] = mode[0];
    clean[1] = clean[2] = clean[3] = 0;
    int k = 1;
    text_ = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+' && clean[1] != '+') clean[k++] = '+';
        if (*m == 'b') text_ = false;
    }
    clean[k] = 'e';
    return true;
}

void DosFile::give_buffer(std::size_t size) {
    // Before any read or write, as setvbuf requires. Without the memory the
    // stream keeps its own small buffer.
    buffer_.reset(new (std::nothrow) char[size]);
    if (buffer_ && std::setvbuf(fp_, buffer_.get(), _IOFBF, size) != 0) buffer_.reset();
    errno_ = 0;
}

bool DosFile::open(const std::string& path, const char* mode, std::size_t buffer) {
    close();
    eof_ = false;
    char clean[4];
    if (!take_mode(mode, clean)) return false;

    const std::string real = dos_path::resolve(path, mode[0] != 'r');
    errno = 0;
    fp_ = std::fopen(real.c_str(), clean);
    if (fp_ == nullptr) {
        errno_ = errno;
        return false;
    }
    struct stat st{};
    if (::fstat(fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp_);
        fp_ = nullptr;
        errno_ = EISDIR;
        return false;
    }
    give_buffer(buffer);
    return true;
}

bool DosFile::open_regular(const std::string& path, const char* mode) {
    close();
    eof_ = false;
    char clean[4];
    if (!take_mode(mode, clean)) return false;
    if (clean[0] != 'r' || clean[1] == '+') {
        errno_ = EINVAL;
        return false;
    }
    // Without O_NONBLOCK the open of a pipe would wait for a writer; a
    // regular file reads the same either way. A name as written that is
    // there is what resolve would find; only a miss needs the lookup.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(dos_path::as_written(path).c_str(), flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = ::open(dos_path::resolve(path, false).c_str(), flags);
    if (fd < 0) {
        errno_ = errno;
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    fp_ = ::fdopen(fd, clean);
    if (fp_ == nullptr) {
        errno_ = errno;
        ::close(fd);
        return false;
    }
    give_buffer(buffer_size);
    return true;
}

void DosFile::close() {
    if (fp_ == nullptr) return;
    if (std::fclose(fp_) != 0) errno_ = errno;
    fp_ = nullptr;
    buffer_.reset();   // only once the stream that used it is gone
    eof_ = false;
}

bool DosFile::gets(char* buf, std::size_t size, std::size_t* length) {
    if (length) *length = 0;
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    if (fp_ == nullptr || size < 2 || eof_) return false;
    std::size_t n = 0;
    const std::size_t limit = size - 1;
#ifdef __GLIBC__
    {
        // Runs of the buffer at a time: never more input than could still
        // be stored, cut after a line feed, and in text mode before a
        // Ctrl-Z (which is taken) with every CR dropped. What the CRs left
        // free is filled from the next run.
        while (n < limit && fill(fp_)) {
            const char* p = fp_->_IO_read_ptr;
            const std::size_t ready = static_cast<std::size_t>(fp_->_IO_read_end - p);
            std::size_t span = ready < limit - n ? ready : limit - n;
            bool done = false;
            if (!text_) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', span));
                if (nl) span = static_cast<std::size_t>(nl - p) + 1;
                std::memcpy(buf + n, p, span);
                n += span;
                fp_->_IO_read_ptr += span;
                done = nl != nullptr;
            } else {
                std::size_t taken = 0;
                Stop stop = Stop::none;
                n += copy_text(p, p + span, buf + n, &taken, &stop);
                fp_->_IO_read_ptr += taken;
                if (stop == Stop::ctrl_z) eof_ = true;
                done = stop != Stop::none;
            }
            if (done) break;
        }
    }
#else
    while (n < limit) {
        const int c = text_ ? text_getc() : getc_unlocked(fp_);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
#endif
    buf[n] = '\0';
    if (length) *length = n;
    if (n == 0 && ferror_unlocked(fp_)) errno_ = errno;
    return n > 0;
}

std::string_view DosFile::buffered() {
#ifdef __GLIBC__
    if (fp_ == nullptr || !text_ || eof_ || !fill(fp_)) return {};
    return {fp_->_IO_read_ptr, static_cast<std::size_t>(fp_->_IO_read_end - fp_->_IO_read_ptr)};
#else
    return {};
#endif
}

void DosFile::take_buffered(std::size_t n) {
#ifdef __GLIBC__
    if (fp_ == nullptr || n == 0) return;
    const std::size_t ready = fp_->_IO_read_ptr < fp_->_IO_read_end
                                  ? static_cast<std::size_t>(fp_->_IO_read_end - fp_->_IO_read_ptr)
                                  : 0;
    fp_->_IO_read_ptr += n < ready ? n : ready;
#else
    (void)n;
#endif
}

std::size_t DosFile::read(void* buf, std::size_t n) {
    if (fp_ == nullptr || buf == nullptr || eof_) return 0;
    if (!text_) {
        const std::size_t got = std::fread(buf, 1, n, fp_);
        if (got < n && std::ferror(fp_)) errno_ = errno;
        return got;
    }
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const int c = text_getc();
        if (c == EOF) break;
        out[got++] = static_cast<unsigned char>(c);
    }
    return got;
}

int DosFile::text_getc() {
    if (eof_) return EOF;
    for (;;) {
        const int c = getc_unlocked(fp_);
        if (c == '\r') continue;
        if (c == ctrl_z) {
            eof_ = true;
            return EOF;
        }
        return c;
    }
}

bool DosFile::write(std::string_view data) {
    if (fp_ == nullptr || !text_) return write_as_is(data);
    const char* p = data.data();
    std::size_t left = data.size();
#ifdef __GLIBC__
    // The usual text: one line, its only line feed at the end, with room
    // for it and the CR in the stream's buffer.
    if (left > 0 && p[left - 1] == '\n' && write_room(fp_) > left) {
        char* const out = fp_->_IO_write_ptr;
        if (copy_without_line_feed(p, left - 1, out)) {
            out[left - 1] = '\r';
            out[left] = '\n';
            fp_->_IO_write_ptr = out + left + 1;
            return true;
        }
    }
#endif
    while (left > 0) {
        const void* nl = std::memchr(p, '\n', left);
        std::size_t chunk = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : left;
#ifdef __GLIBC__
        // A line that fits goes straight into the stream's buffer, as
        // putc_unlocked would put it there byte by byte.
        if (write_room(fp_) >= chunk + 2) {
            std::memcpy(fp_->_IO_write_ptr, p, chunk);
            fp_->_IO_write_ptr += chunk;
            if (nl) {
                fp_->_IO_write_ptr[0] = '\r';
                fp_->_IO_write_ptr[1] = '\n';
                fp_->_IO_write_ptr += 2;
                ++chunk;
            }
            p += chunk;
            left -= chunk;
            continue;
        }
#endif
        if (chunk > 0 && fwrite_unlocked(p, 1, chunk, fp_) != chunk) {
            errno_ = errno;
            return false;
        }
        if (nl) {
            if (fwrite_unlocked("\r\n", 1, 2, fp_) != 2) {
                errno_ = errno;
                return false;
            }
            ++chunk;
        }
        p += chunk;
        left -= chunk;
    }
    return true;
}

bool DosFile::write_as_is(std::string_view data) {
    if (fp_ == nullptr) {
        errno_ = EBADF;
        return false;
    }
    if (!data.empty() && fwrite_unlocked(data.data(), 1, data.size(), fp_) != data.size()) {
        errno_ = errno;
        return false;
    }
    return true;
}

bool DosFile::printf(const char* format, ...) {
    char small[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        errno_ = errno;
        return false;
    }
    if (static_cast<std::size_t>(n) < sizeof small) return write(std::string_view(small, n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return write(big);
}

bool DosFile::flush() {
    if (fp_ == nullptr) return false;
    if (std::fflush(fp_) != 0) {
        errno_ = errno;
        return false;
    }
    return true;
}

bool DosFile::seek(long offset, int whence) {
    if (fp_ == nullptr) return false;
    if (std::fseek(fp_, offset, whence) != 0) {
        errno_ = errno;
        return false;
    }
    eof_ = false;
    return true;
}

long DosFile::tell() {
    if (fp_ == nullptr) return -1;
    return std::ftell(fp_);
}

long DosFile::size() {
    if (fp_ == nullptr) return -1;
    // What was written and still sits in the stream's buffer counts.
    if (__fwriting(fp_)) std::fflush(fp_);
    struct stat st{};
    if (::fstat(fileno(fp_), &st) != 0) {
        errno_ = errno;
        return -1;
    }
    return static_cast<long>(st.st_size);
}

bool DosFile::try_lock_exclusive() {
    if (fp_ == nullptr) {
        errno_ = EBADF;
        return false;
    }
    if (::flock(fileno(fp_), LOCK_EX | LOCK_NB) == 0) return true;
    errno_ = (errno == EWOULDBLOCK) ? EACCES : errno;
    errno = errno_;
    return false;
}

}  // namespace dk
