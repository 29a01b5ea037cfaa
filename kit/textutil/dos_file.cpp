#include "kit/textutil/dos_file.h"

#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dk {

namespace {

constexpr int ctrl_z = 0x1A;

}  // namespace

DosFile::DosFile(DosFile&& other) noexcept
    : fp_(std::exchange(other.fp_, nullptr)),
      text_(other.text_),
      eof_(other.eof_),
      errno_(other.errno_) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        close();
        fp_ = std::exchange(other.fp_, nullptr);
        text_ = other.text_;
        eof_ = other.eof_;
        errno_ = other.errno_;
    }
    return *this;
}

bool DosFile::open(const std::string& path, const char* mode) {
    close();
    eof_ = false;
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno_ = EINVAL;
        return false;
    }
    // The C library gets only what it knows: the access letter, '+', and
    // close-on-exec so child programs do not inherit the door's files.
    char clean[4] = {mode[0], 0, 0, 0};
    int k = 1;
    text_ = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+' && clean[1] != '+') clean[k++] = '+';
        if (*m == 'b') text_ = false;
    }
    clean[k] = 'e';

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
    errno_ = 0;
    return true;
}

void DosFile::close() {
    if (fp_ == nullptr) return;
    if (std::fclose(fp_) != 0) errno_ = errno;
    fp_ = nullptr;
    eof_ = false;
}

bool DosFile::gets(char* buf, std::size_t size, std::size_t* length) {
    if (length) *length = 0;
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    if (fp_ == nullptr || size < 2 || eof_) return false;
    std::size_t n = 0;
    const std::size_t limit = size - 1;
    if (text_) {
        while (n < limit) {
            const int c = getc_unlocked(fp_);
            if (c == EOF) break;
            if (c == '\r') continue;
            if (c == ctrl_z) {
                eof_ = true;
                break;
            }
            buf[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
    } else {
        while (n < limit) {
            const int c = getc_unlocked(fp_);
            if (c == EOF) break;
            buf[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
    }
    buf[n] = '\0';
    if (length) *length = n;
    if (n == 0 && ferror_unlocked(fp_)) errno_ = errno;
    return n > 0;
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
        const int c = getc_unlocked(fp_);
        if (c == EOF) break;
        if (c == '\r') continue;
        if (c == ctrl_z) {
            eof_ = true;
            break;
        }
        out[got++] = static_cast<unsigned char>(c);
    }
    return got;
}

bool DosFile::write(std::string_view data) {
    if (fp_ == nullptr) {
        errno_ = EBADF;
        return false;
    }
    const char* p = data.data();
    std::size_t left = data.size();
    if (!text_) {
        if (left > 0 && fwrite_unlocked(p, 1, left, fp_) != left) {
            errno_ = errno;
            return false;
        }
        return true;
    }
    while (left > 0) {
        const void* nl = std::memchr(p, '\n', left);
        std::size_t chunk = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : left;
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
