// One area's listing as the door reads it: DOS text, one entry line per
// file, further description lines in the continuation form (0x02 first).
//
// A name of at most 12 characters whose size fits 11 columns gets the
// standard columns: name in 0-11, size right-aligned in 12-22, MM-DD-YY in
// 23-30, a blank, the description. Any other file gets the wide entry:
// NAME SIZE MM-DD-YY DESCRIPTION, one blank between, the size in plain
// digits. No line is longer than the 256 bytes the door reads at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "areas/areas_file.h"

namespace tavlen::areas {

constexpr std::size_t max_description_lines = 10;
constexpr std::size_t max_line_bytes = 255;   // the door's 256-byte read holds it and its line feed

struct Entry {
    std::string name;                         // as listed (listing_name)
    std::uint64_t size = 0;
    std::int64_t mtime = 0;                   // seconds since the epoch
    std::vector<std::string> description;     // clean lines (description_lines)
    std::size_t files_bbs_index = static_cast<std::size_t>(-1);  // where FILES.BBS names it
};

// A file name as a listing can carry it: blanks and control bytes become
// '_', and so does a first byte the door would not take for the start of
// an entry (a punctuation mark DOS names cannot begin with, or a byte of
// 0x80 and above). Other bytes (CP437, UTF-8) are kept.
std::string listing_name(std::string_view name);

// A description's text cut into listing lines: CR dropped, tabs and the
// bytes that would break the listing (NUL, 0x02, Ctrl-Z) made blanks,
// trailing blanks and empty lines at either end dropped, at most ten lines.
std::vector<std::string> description_lines(std::string_view text);

// MM-DD-YY of a time stamp in local time.
std::string listing_date(std::int64_t mtime);

// The entry's lines, each ending in CR LF; empty when the name is too long
// for any entry line the door can read whole.
std::string format_entry(const Entry& e);

// Sorts the entries as the area asks.
void sort_entries(std::vector<Entry>& entries, EntryOrder order);

}  // namespace tavlen::areas
