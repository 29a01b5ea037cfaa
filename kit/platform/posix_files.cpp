// The file system on POSIX: each operation one system call (an interrupted
// one is tried again), its failure the errno.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kit/io/calls.h"
#include "kit/io/syscalls.h"
#include "kit/platform/seam.h"

namespace dk::platform {

namespace {

FileResult done(std::int64_t value) { return {value, 0}; }
// Must run straight after the failed call, while errno is still its own. EIO stands in for an
// errno of 0, so a failure never carries the error code of a success.
FileResult failed() { return {-1, errno != 0 ? errno : EIO}; }

// Runs a call until it is not interrupted.
template <typename Call>
FileResult retried(Call call) {
    // The call returns negative with errno set on failure; any other value, such as a byte count
    // or a new descriptor, becomes the result. It may run several times, so it must be repeatable
    // after EINTR.
    for (;;) {
        const auto r = call();
        if (r >= 0) return done(static_cast<std::int64_t>(r));
        if (errno != EINTR) return failed();
    }
}

// A link is seen only when the caller used lstat, as stat reports what the link points to. The
// mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a regular
// file with mode 0100644 gives 0644.
void describe(const struct stat& st, FileInfo& info) {
    if (S_ISREG(st.st_mode)) info.type = FileInfo::Type::regular;
    else if (S_ISDIR(st.st_mode)) info.type = FileInfo::Type::directory;
    else if (S_ISLNK(st.st_mode)) info.type = FileInfo::Type::link;
    else info.type = FileInfo::Type::other;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.modified = static_cast<std::int64_t>(st.st_mtime);
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
}

class PosixFiles : public Files {
public:
    FileResult open(const std::string& path, unsigned flags, unsigned mode) override {
        int f = O_CLOEXEC;
        const bool r = (flags & open_read) != 0, w = (flags & open_write) != 0;
        f |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
        if (flags & open_create) f |= O_CREAT;
        if (flags & open_exclusive) f |= O_EXCL;
        if (flags & open_append) f |= O_APPEND;
        if (flags & open_no_follow) f |= O_NOFOLLOW;
        if (flags & open_non_blocking) f |= O_NONBLOCK;
        if (flags & open_directory) f |= O_DIRECTORY;
        return retried([&] { return io::sys().open(path.c_str(), f, static_cast<mode_t>(mode)); });
    }

    FileResult read(int fd, void* buf, std::size_t n) override {
        return retried([&] { return io::sys().read(fd, buf, n); });
    }

    FileResult write(int fd, const WritePiece* pieces, int count) override {
        if (count == 1) return retried([&] { return io::sys().write(fd, pieces[0].data, pieces[0].size); });
        iovec v[8];
        if (count < 0 || count > 8) return {-1, EINVAL};
        for (int i = 0; i < count; ++i) v[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
        return retried([&] { return io::sys().writev(fd, v, count); });
    }

    FileResult seek(int fd, std::int64_t offset, int whence) override {
        return retried([&] { return ::lseek(fd, static_cast<off_t>(offset), whence); });
    }

    FileResult truncate(int fd, std::int64_t length) override {
        return retried([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
    }

    FileResult sync(int fd) override {
        return retried([&] { return ::fsync(fd); });
    }

    FileResult close(int fd) override {
        // A close is not tried again: the descriptor is gone either way.
        const int error = io::close(fd);
        if (error == 0 || error == EINTR) return done(0);
        return {-1, error};
    }

    FileResult stat(int fd, FileInfo& info) override {
        struct stat st{};
        FileResult r = retried([&] { return io::sys().fstat(fd, &st); });
        if (r.ok()) describe(st, info);
        return r;
    }

    FileResult stat_path(const std::string& path, FileInfo& info, bool follow_links) override {
        struct stat st{};
        FileResult r = retried([&] {
            return follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        });
        if (r.ok()) describe(st, info);
        return r;
    }

    FileResult set_mode(int fd, unsigned mode) override {
        return retried([&] { return ::fchmod(fd, static_cast<mode_t>(mode)); });
    }

    FileResult lock(int fd) override {
        // Does not wait: a lock held through another open of the file fails at once with
        // EWOULDBLOCK. The lock goes when the last descriptor for this open is closed.
        return retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    }

    FileResult rename(const std::string& from, const std::string& to) override {
        // An existing file at the target is replaced in one step, so others see the old file or
        // the new one.
        return retried([&] { return ::rename(from.c_str(), to.c_str()); });
    }

    FileResult unlink(const std::string& path) override {
        return retried([&] { return ::unlink(path.c_str()); });
    }

    // Passes on each name without its directory. The view points into readdir's entry, so a
    // callback that wants to keep a name must copy it.
    FileResult scan_dir(const std::string& dir, const std::function<bool(std::string_view)>& each) override {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return failed();
        int error = 0;
        for (;;) {
            // readdir returns null both at the end and on failure, and leaves errno alone at the
            // end. Clearing it each time tells the two apart, whatever the callback did to errno.
            errno = 0;
            const dirent* e = ::readdir(d);
            if (e == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // A callback that returns false ends the scan early, and that still counts as success.
            if (!each(name)) break;
        }
        ::closedir(d);
        return error != 0 ? FileResult{-1, error} : done(0);
    }
};

}  // namespace

Files& posix_files() {
    // Never destroyed: files still open at the process's end (the door's
    // own, closed by their destructors) close through it after every
    // static object has gone.
    static PosixFiles* const files = new PosixFiles;
    return *files;
}

}  // namespace dk::platform
