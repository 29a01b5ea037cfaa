// The drop-file formats, each read and written back in its own file of
// kit/dropfile (door_sys.cpp, exitinfo.cpp, ...), and the line-reading
// rules they share (lines.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/files/dos_file.h"
#include "kit/files/file_replacement.h"

namespace dk {

// --- what the drop file read leaves for its write-back and the kit ---------
struct DropFileState {
    // 25 buffers of 80 characters plus terminator; empty vector when freed.
    std::vector<std::array<char, 81>> raw_lines;
    std::uint8_t door_sys_speed_flag = 0;
    std::int16_t chain_sysop_flag = 0;
    std::int16_t chain_cosysop_flag = 0;
    // DOOR32.SYS: comm type 0 local, 1 serial, 2 telnet (-1: no DOOR32.SYS
    // was read); the handle, a descriptor number the BBS let the door
    // inherit (-1 none); the speed a remote call takes. Read through the
    // accessors below.
    std::int8_t door32_comm_type = -1;
    int door32_handle = -1;
    std::uint32_t door32_speed = 0;
    // EXITINFO.BBS
    std::vector<std::uint8_t> exitinfo_buffer;     // 644 or 2363 bytes as read
    std::vector<std::uint8_t> exitinfo_extension;  // 1017 bytes (kind 2)
    std::uint8_t initial_status_line = 0;
};

extern DropFileState dropfile_state;
void reset_dropfile_state();

}  // namespace dk

namespace dk::dropfile {

// --- the formats: false when the file cannot be read (a missing line) ---
bool read_dorinfo(const std::string& path);        // kind 0, also with EXITINFO.BBS
bool read_chain_txt(const std::string& path);      // kind 3
void write_chain_txt(const std::string& path);
bool read_sfdoors_dat(const std::string& path);    // kind 4
void write_sfdoors_dat(const std::string& path);
bool read_door_sys(const std::string& path);       // kinds 6, 7, 10
void write_door_sys(const std::string& path);
bool read_callinfo_bbs(const std::string& path);   // kind 5
bool read_door32_sys(const std::string& path);     // kind 12

// What the DOOR32.SYS read said of the caller's line (nothing read: comm
// type -1, handle -1, speed 0).
int door32_comm_type();          // 0 local, 1 serial, 2 telnet
int door32_handle();             // a descriptor number, -1 for none
std::uint32_t door32_speed();    // the speed a remote call takes (read: never 0)

// EXITINFO.BBS in `dir` (with its trailing separator, or empty): sets
// drop_file_kind and extended_info on success, leaves kind 100 otherwise.
void read_exitinfo(const std::string& dir);
void write_exitinfo(const std::string& dir);
// The status line EXITINFO.BBS asked for (0 to 8; more: none).
std::uint8_t initial_status_line();

// --- shared reading rules ------------------------------------------------
// Reads lines with the limits drop files have: a line longer than its
// limit is split, the rest read as the next line.
class LineReader {
public:
    explicit LineReader(DosFile& file) : file_(file) {}
    // A line of at most `limit` characters (line feed included) into buf,
    // which must hold limit + 1 bytes. False when the file has ended.
    bool next(char* buf, std::size_t limit);
    // A line into the 254-character work line.
    bool next_work(std::string& line);
    // As next_work, but the rest of a longer line is skipped.
    bool next_whole(std::string& line);
    // Skips what is left of a line split at its limit.
    void skip_rest();
    // A line into raw_lines[index] (at most 79 characters, kept verbatim).
    bool next_raw(int index);
    // Whether the last line read reached its line feed (or the file's end)
    // rather than being split at its limit.
    bool line_complete() const { return complete_; }

private:
    DosFile& file_;
    bool complete_ = true;
};

// A drop file open for reading a line at a time: the file, its reader and
// the work line a format reads into, in one.
struct DropFileHandle {
    DosFile file;
};
class DropFileLines : private DropFileHandle, public LineReader {
public:
    DropFileLines() : LineReader(file) {}
    // Opens path for reading; write_back: a format written back at exit,
    // whose unused lines travel in raw_lines.
    bool open(const std::string& path, bool write_back);
    // The next line into line (as next_work).
    bool next() { return next_work(line); }
    using LineReader::next;
    // line's leading number.
    std::int16_t number() const;

    std::string line;
};

// The leading decimal number of a line: blanks skipped, an optional sign,
// digits up to the first other character; none gives 0.
std::int32_t leading_number32(const char* text);
std::int16_t leading_number16(const char* text);
// Removes one trailing line feed.
void strip_line_feed(char* text);

// --- between the format files ----------------------------------------------
// Allocates the 25 raw_lines buffers when they are not there yet.
void ensure_raw_lines();
// The 25 buffers afresh, empty, for a drop file to come (the start); throws
// std::bad_alloc.
void allocate_raw_lines();
// Frees them once the drop file is written back.
void release_raw_lines();
// raw_lines[index], or "" when the buffers are gone.
const char* raw_line(int index);
// Writes raw_lines[index] back unchanged, with the line end it was read with.
void write_raw(DosFile& out, int index);
// Puts a written-back drop file in the old one's place; on any failure the
// old file stays whole and the sysop is told why.
bool commit_write_back(FileReplacement& replacement);
// The first n characters of a line (a shorter line keeps its line feed).
std::string cut(const std::string& line, std::size_t n);
// The first n characters, without a line feed.
std::string first_chars(const std::string& line, std::size_t n);
// A line in name case (which also drops its line feed).
std::string name_case(std::string line);
std::string without_line_feed(std::string line);
// The character at pos, NUL past the end of the line.
char char_at(const std::string& line, std::size_t pos);
// Values as the write-back formats print them: "%d" a signed 16-bit value,
// "%u" an unsigned 16-bit value, "%lu" an unsigned 32-bit value; wider
// fields print their low bits.
inline int as_d(long long v) { return static_cast<std::int16_t>(v); }
inline unsigned as_u(long long v) { return static_cast<std::uint16_t>(v); }
inline unsigned long as_lu(long long v) { return static_cast<std::uint32_t>(v); }

}  // namespace dk::dropfile
