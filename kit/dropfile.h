// The drop-file formats, each read and written back in its own file
// (dropfile_<format>.cpp), and the line-reading rules they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/textutil/dos_file.h"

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

// EXITINFO.BBS in `dir` (with its trailing separator, or empty): sets
// drop_file_kind and extended_info on success, leaves kind 100 otherwise.
void read_exitinfo(const std::string& dir);
void write_exitinfo(const std::string& dir);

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
    // A line into raw_lines[index] (at most 79 characters, kept verbatim).
    bool next_raw(int index);

private:
    DosFile& file_;
};

// The leading decimal number of a line: blanks skipped, an optional sign,
// digits up to the first other character; none gives 0.
std::int32_t leading_number32(const char* text);
std::int16_t leading_number16(const char* text);
// Removes one trailing line feed.
void strip_line_feed(char* text);

}  // namespace dk::dropfile
