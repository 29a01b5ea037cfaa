// The list file builder: walks the chosen areas, copies each visible area's
// listing into <node>.TXT with per-area and grand totals, then hands the
// list to the archive and protocol menus.
#pragma once

#include <cstdint>
#include <string>

#include "kit/files/dos_file.h"

namespace dk {
class DosTextReader;
}

namespace tavlen {

// What to build, set by the main menu and the dialogs, and the totals.
struct ListSelection {
    std::uint16_t list_first_area = 0;   // area index (number - 1)
    std::uint16_t list_end_area = 0;     // one past the last index
    bool new_files_only = false;
    bool area_by_area = false;
    char start_month[3] = "00";
    char start_day[3] = "00";
    char start_year[3] = "00";
    std::uint32_t area_file_count = 0;   // the area being scanned
    std::int64_t area_byte_count = 0;
    std::uint32_t total_file_count = 0;  // this build
    std::int64_t total_byte_count = 0;
};

extern ListSelection selection;

struct ListBuildState {
    dk::DosFile list_file;                         // <node>.TXT while it is built
    // The listing being copied, whose reader may hold lines for the list
    // file that are not yet written: a leave in the middle of a scan
    // writes them.
    dk::DosTextReader* scan_reader = nullptr;
    // The memory every listing is read through, kept from area to area.
    dk::ReadBuffer listing_buffer;
};
extern ListBuildState list_build_state;
// Closes the list file (kept on disk) and forgets the build, the
// selection included.
void reset_list_build_state();

enum ScanResult { scan_done = 0, scan_no_listing = 1, scan_aborted = 2 };

// <node>.TXT, the name as the caller sees it; it lies at work_path() of it.
std::string list_file_name();

void build_list();
// Creates the list file; on failure ends the door (errorlevel 12).
void open_list_file();
void close_list_file();
bool list_file_open();
// Copies one listing into the open list file and adds to the counts;
// area_number (index + 1) goes into the STRIPHEADER 1 header block.
ScanResult scan_area_listing(const std::string& path, std::uint32_t area_number);
// Writes to the list file the lines a scan under way has taken for it and
// not yet written: for a leave from inside the scan.
void keep_scanned_lines();

// Byte counts are signed 64-bit. Sums saturate at the int64 limits rather
// than wrap, so a listing of huge files never shows a negative total.
std::int64_t add_bytes(std::int64_t total, std::int64_t amount);

// A count in full with at least four digits, grouped by commas: 5 ->
// "0,005", 1234567 -> "1,234,567", 2^40 -> "1,099,511,627,776". A negative
// count has its sign in front of the grouped digits: -5 -> "-0,005".
std::string byte_count_text(std::int64_t count);
// The byte-count text of an open file's current length.
std::string file_size_text(dk::DosFile& file);
// The same of a closed file, measured anew; "0,000" when it cannot be opened.
std::string file_size_text(const char* name);

// The size of an entry line of `length` bytes: a wide entry's digits, or
// the size column (columns 12-22, commas and blanks dropped, then a signed
// decimal number) of any other (door/entry_columns.h).
std::int64_t entry_size(const char* line, std::size_t length);
// A two-digit year as BBSs write them: 80 to 99 are 1980 to 1999, 00 to 79
// are 2000 to 2079 (anything else, from a damaged listing, stays as read).
int full_year(int two_digits);
// The start date of a new-files list, read from the selection's texts,
// its year in full.
struct StartDate {
    int month = 0, day = 0, year = 0;
};
StartDate start_date();
// True when the entry's date (MM DD YY at columns 23, 26, 29, or where a
// wide entry has it; its year in full) is earlier than the start date. Columns beyond the line's end read
// as missing digits: a piece with no digits is 0, and an entry whose year
// has no digit (a short line) is older than any start date.
bool entry_older_than_start(const char* line, std::size_t length, const StartDate& start);

}  // namespace tavlen
