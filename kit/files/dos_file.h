// Files as DOS had them: text mode and binary mode, DOS-style paths.
//
// Text mode: reading drops every CR and stops at Ctrl-Z (0x1A); writing
// turns every LF into CR LF. Binary mode is plain. Every path given to
// open() goes through dos_path (dos_path.h) first, so
// "C:\BBS\SFFAREA.DAT" finds /srv/bbs/c/bbs/sffarea.dat when DosDrive
// maps C there.
//
// A DosFile reads and writes through a buffer of its own and the platform's
// Files seam, one system call a buffer. Every result is looked at: a write
// that fails marks the file (write_failed), and nothing written after it
// reaches the file, so a file is either whole or known not to be.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace dk {

namespace platform { class Files; }

// Memory for reading one file after another, kept from one to the next and
// grown only when a file needs more than it has: a program that reads many
// files in a row (the door's listings) allocates once, instead of taking
// memory for each file and giving it back after. It serves one open file
// at a time.
class ReadBuffer {
public:
    // At least n bytes, what they held lost; nullptr (the buffer kept as it
    // was) when the memory is not there.
    char* reserve(std::size_t n);
    std::size_t capacity() const { return capacity_; }
    void release() {
        data_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

class DosFile {
public:
    DosFile();
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    ~DosFile();

    // Opens with a C library mode ("r", "w", "a", "w+", "r+b", "rb", "at",
    // "w+t" ...): 'b' is binary, anything else text. False on failure,
    // with error_number() holding errno. A file written in bulk may ask for
    // a larger buffer (bulk_buffer_size).
    //
    // "w" creates the file the door makes: under the name exactly as
    // written (only the directories are looked up without regard to case),
    // never through a symbolic link (ELOOP), never waiting on a pipe, and
    // only a regular file (EINVAL for anything else in its place); it is
    // emptied once it is known to be one. "a" appends to a file that may
    // be there under another case, without waiting on a pipe. A directory
    // is never opened (EISDIR).
    bool open(const std::string& path, const char* mode, std::size_t buffer = buffer_size);
    // Opens for reading ("r" or "rb") only a regular file, without waiting
    // on whatever else the name may be (a directory, a pipe, a device):
    // false with error_number() EISDIR for a directory, EINVAL for the rest.
    // The file reads as far as it reached at the open: what is written to
    // it afterwards is not read (a file that grows while it is read ends
    // where it ended then). With `buffer` the file reads through that
    // memory, which stays the caller's, instead of a buffer of its own.
    bool open_regular(const std::string& path, const char* mode, ReadBuffer* buffer = nullptr);
    // Creates a new file under the exact Linux path, failing when anything
    // is there (EEXIST); for a file that is to replace another.
    bool create_new(const std::string& path, bool text, unsigned mode);
    // For a file only written, and in bulk: each full buffer is written
    // by a thread of the file's own while the next one fills, so that the
    // copying into the file overlaps the caller's work. A failed write
    // shows at the next buffer, at flush() or at close(), and nothing after
    // it reaches the file. False (the file written as before) when the
    // thread or its buffer cannot be had.
    bool write_behind();
    bool is_open() const { return fd_ >= 0; }
    bool is_text() const { return text_; }
    // Writes what is buffered and closes. False when anything written
    // since the open failed to reach the file, or the close failed.
    bool close();
    int error_number() const { return errno_; }
    // A write failed since the open: the file lacks what was written.
    bool write_failed() const { return write_failed_; }

    // Reads like fgets: at most size - 1 bytes, up to and including a line
    // feed, then a NUL. False at the end of the file with nothing read.
    // *length gets the number of bytes stored (lines may hold NUL bytes).
    // Bytes of buf past the NUL, within size, may be overwritten.
    bool gets(char* buf, std::size_t size, std::size_t* length = nullptr);
    // The unread bytes as they stand in the buffer (in a text file CRs and
    // Ctrl-Z as in the file), after a refill when none are left: for a
    // reader that takes lines out of it itself (DosTextReader). Empty at
    // the end of the file, after a text file's Ctrl-Z and on an error.
    std::string_view buffered();
    // Counts the first n bytes of what buffered() gave as read.
    void take_buffered(std::size_t n);
    // Reads raw bytes (binary files; text mode drops CRs and stops at a
    // Ctrl-Z); returns how many.
    std::size_t read(void* buf, std::size_t n);
    bool write(std::string_view data);
    bool write(const void* data, std::size_t n) {
        return write(std::string_view(static_cast<const char*>(data), n));
    }
    // Writes the bytes as they are, in text mode too: for bytes that are DOS
    // text already (CR LF line ends).
    bool write_as_is(std::string_view data) {
        // The usual case, kept inline: bytes that fit behind what is pending.
        if (begin_ == end_ && !write_failed_ && fd_ >= 0 && data.size() <= room()) {
            put(data.data(), data.size());
            return true;
        }
        return write_as_is_slowly(data);
    }
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool flush();
    // Writes what is buffered and puts the file on the disk.
    bool sync();
    bool seek(long offset, int whence = SEEK_SET);
    long tell();
    // The file's length in bytes (what is buffered included), or -1.
    long size();
    bool set_mode(unsigned mode);
    // Cuts (or lengthens) the file to `length` bytes, what is buffered
    // written first.
    bool truncate(long length);
    void rewind() { seek(0, SEEK_SET); eof_ = false; }
    // Takes an exclusive advisory lock without waiting. False when another
    // process holds one (error_number() EWOULDBLOCK) or on another failure.
    bool try_lock_exclusive();

    // The buffer: large, so that a big listing costs few system calls and
    // lines are scanned out of it in long runs.
    static constexpr std::size_t buffer_size = 64 * 1024;
    // For a file of many megabytes written in one go: fewer system calls,
    // and still within the processor's cache beside a listing's buffer.
    // A file open_regular opens that is smaller than this is read whole.
    static constexpr std::size_t bulk_buffer_size = 1024 * 1024;

private:
    bool open_fd(const std::string& path, unsigned flags, bool text, std::size_t buffer, unsigned mode = 0666,
                 ReadBuffer* lent = nullptr);
    bool refuse(int error);
    // Makes the buffer hold at least one unread byte; false at the end of
    // the file or on an error.
    bool fill();
    // Leaves reading for writing: the file is put back where the reader is.
    bool end_reading();
    // Writes all of pending_ and then `more`, gathered; false (the file
    // marked) when any of it could not be written.
    bool write_out(std::string_view more);
    bool write_as_is_slowly(std::string_view data);
    // Waits for the buffer being written behind; false (the file marked)
    // when its write failed.
    bool settle_behind();
    // Sends what is buffered or being written behind, when there is any,
    // before the file's position or bytes are used; false as flush() is.
    bool written_out() { return (pending_ == 0 && !behind_) || flush(); }
    // How much of n bytes a read may take now: all of them, or what is left
    // before read_end_.
    std::size_t readable_now(std::size_t n) const {
        if (read_end_ < 0) return n;
        if (position_ >= read_end_) return 0;
        const auto left = static_cast<std::uint64_t>(read_end_ - position_);
        return left < n ? static_cast<std::size_t>(left) : n;
    }
    std::size_t room() const { return capacity_ - pending_; }
    void put(const char* p, std::size_t n) {
        std::memcpy(data_ + pending_, p, n);
        pending_ += n;
    }

    struct Behind;
    std::unique_ptr<Behind> behind_;
    platform::Files* files_ = nullptr;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;    // the file's own buffer, if it has one
    char* data_ = nullptr;              // the buffer in use: buffer_'s or one lent
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;   // unread bytes [begin_, end_)
    std::size_t pending_ = 0;           // unwritten bytes [0, pending_)
    bool text_ = true;
    bool eof_ = false;                  // Ctrl-Z seen
    bool at_end_ = false;               // a read found the end of the file
    bool regular_ = false;              // a plain file: a short read is its end
    std::int64_t read_end_ = -1;        // where reading ends (-1: at the file's end)
    std::int64_t position_ = 0;         // the system's offset, kept while read_end_ holds
    bool write_failed_ = false;
    int errno_ = 0;
};

}  // namespace dk
