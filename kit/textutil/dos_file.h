// Files as DOS had them: text mode and binary mode, DOS-style paths.
//
// Text mode: reading drops every CR and stops at Ctrl-Z (0x1A); writing
// turns every LF into CR LF. Binary mode is plain. Every path given to
// open() goes through dos_path::resolve first, so "C:\BBS\SFFAREA.DAT"
// finds /srv/bbs/c/bbs/sffarea.dat when DosDrive maps C there.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace dk {

class DosFile {
public:
    DosFile() = default;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    ~DosFile() { close(); }

    // Opens with a C library mode ("r", "w", "a", "w+", "r+b", "rb", "at",
    // "w+t" ...): 'b' is binary, anything else text. False on failure,
    // with error_number() holding errno. A file written in bulk may ask for
    // a larger buffer (bulk_buffer_size).
    bool open(const std::string& path, const char* mode, std::size_t buffer = buffer_size);
    // Opens for reading ("r" or "rb") only a regular file, without waiting
    // on whatever else the name may be (a directory, a pipe, a device):
    // false with error_number() EISDIR for a directory, EINVAL for the rest.
    bool open_regular(const std::string& path, const char* mode);
    bool is_open() const { return fp_ != nullptr; }
    void close();
    int error_number() const { return errno_; }

    // Reads like fgets: at most size - 1 bytes, up to and including a line
    // feed, then a NUL. False at the end of the file with nothing read.
    // *length gets the number of bytes stored (lines may hold NUL bytes).
    // Bytes of buf past the NUL, within size, may be overwritten.
    bool gets(char* buf, std::size_t size, std::size_t* length = nullptr);
    // The unread bytes of a text file as they stand in the stream's buffer
    // (CRs and Ctrl-Z as in the file), after a refill when none are left:
    // for a reader that takes lines out of it itself (DosTextReader).
    // Empty at the end of the file, after a Ctrl-Z, on an error, in binary
    // mode and where the C library's buffer cannot be reached; gets then
    // reads on as ever.
    std::string_view buffered();
    // Counts the first n bytes of what buffered() gave as read.
    void take_buffered(std::size_t n);
    // Reads raw bytes (binary files); returns how many.
    std::size_t read(void* buf, std::size_t n);
    bool write(std::string_view data);
    bool write(const void* data, std::size_t n) {
        return write(std::string_view(static_cast<const char*>(data), n));
    }
    // Writes the bytes as they are, in text mode too: for bytes that are DOS
    // text already (CR LF line ends).
    bool write_as_is(std::string_view data);
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool flush();
    bool seek(long offset, int whence = SEEK_SET);
    long tell();
    // The file's length in bytes, or -1.
    long size();
    void rewind() { seek(0, SEEK_SET); eof_ = false; }
    // Takes an exclusive advisory lock without waiting. False when another
    // process holds one (errno_ EACCES) or on another failure.
    bool try_lock_exclusive();

    // The stream's buffer: large, so that a big listing costs few system
    // calls and lines are scanned out of it in long runs.
    static constexpr std::size_t buffer_size = 64 * 1024;
    // For a file of many megabytes written in one go: a system call each
    // megabyte.
    static constexpr std::size_t bulk_buffer_size = 1024 * 1024;

private:
    // The next byte as text mode reads it (CR dropped, Ctrl-Z ends the
    // file), or EOF.
    int text_getc();
    // Reads the mode into the C library's letters; false when it is none.
    bool take_mode(const char* mode, char (&clean)[4]);
    // What every open does once the stream is there.
    void give_buffer(std::size_t size);

    std::FILE* fp_ = nullptr;
    std::unique_ptr<char[]> buffer_;   // given to fp_ with setvbuf
    bool text_ = true;
    bool eof_ = false;                 // Ctrl-Z seen
    int errno_ = 0;
};

namespace dos_path {

// Maps a DOS drive letter to a directory (the DosDrive setting).
void map_drive(char letter, std::string directory);
void clear_drives();

// Turns a path the door was given into a Linux path: backslashes become
// slashes, a drive letter becomes its DosDrive directory (without one the
// letter and colon are dropped), and each component that does not exist
// as written is looked up without regard to case. With for_create, the
// last component keeps the name as written when no match exists.
std::string resolve(std::string_view path, bool for_create = false);

// The Linux path with every name as written: what resolve gives whenever
// that path is there, found without looking (an open that succeeds on it
// needs no lookup first).
std::string as_written(std::string_view path);

// Facts about a path (resolved as above).
bool is_regular_file(std::string_view path);
bool exists(std::string_view path);
// The file's modification time in calendar seconds, rounded down to the
// two seconds of a DOS time stamp; -1 when it does not exist.
std::int64_t time_stamp(std::string_view path);
bool remove_file(std::string_view path);

}  // namespace dos_path

}  // namespace dk
