// A descriptor the code owns: closed when its owner lets it go, moved and
// never copied.
#pragma once

#include "kit/io/calls.h"

namespace dk::io {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (if any) and holds fd.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0 && fd_ != fd) io::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace dk::io
