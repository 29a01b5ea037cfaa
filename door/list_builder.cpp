// Listing lines are read 256 bytes at a time (as DOS text, in place in the
// listing's stream buffer where they stand whole) and written straight on
// through the one buffered list file, so the memory a build needs does not
// grow with the listings. Lines are handled by length, not as C
// strings: a NUL byte in a listing is an ordinary character and is copied
// with the rest of its line.
#include "door/list_builder.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "door/archive_menu.h"
#include "door/area_catalogue.h"
#include "door/entry_columns.h"
#include "door/node_log.h"
#include "door/open_failure.h"
#include "door/program_settings.h"
#include "door/protocol_menu.h"
#include "door/work_files.h"
#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/files/dos_text_reader.h"
#include "kit/kit.h"

namespace tavlen {

ListSelection selection;
ListBuildState list_build_state;

namespace {

constexpr std::uint8_t progress_width = 33;   // "Building...Press Any Key to Abort"
constexpr std::size_t marker_indent = 33;
constexpr char marker = 0x02;

dk::DosFile& list_file = list_build_state.list_file;
constexpr std::string_view indent_blanks = "                                 ";
static_assert(indent_blanks.size() == marker_indent);

class ScanInProgress {
public:
    explicit ScanInProgress(dk::DosTextReader& reader) { list_build_state.scan_reader = &reader; }
    ~ScanInProgress() { list_build_state.scan_reader = nullptr; }
    ScanInProgress(const ScanInProgress&) = delete;
    ScanInProgress& operator=(const ScanInProgress&) = delete;
};

// The inactivity watch is off for the whole scan and comes back on every
// way out, a leave from inside the kit included. The abort question waits
// on the caller like any prompt, so it has the watch on: a caller who
// walks away there must not hold the node for good.
class InactivityOff {
public:
    InactivityOff() : saved_(dk::control.inactivity_timeout) { dk::control.inactivity_timeout = 0; }
    ~InactivityOff() { dk::control.inactivity_timeout = saved_; }
    void watch_on() { dk::control.inactivity_timeout = saved_; }
    void watch_off() { dk::control.inactivity_timeout = 0; }
    InactivityOff(const InactivityOff&) = delete;
    InactivityOff& operator=(const InactivityOff&) = delete;

private:
    std::uint16_t saved_;
};

// The C library's atol over a piece of text that need not end in NUL (a
// date piece or a start date's text), held at 2^32 instead of overflowing.
std::int64_t read_number(const char* p, std::size_t n) {
    std::size_t i = 0;
    // isspace in the C locale (the door never sets another), without a call
    // into the C library once a line.
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    std::int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (p[i] - '0');
        if (v > (std::int64_t{1} << 32)) v = std::int64_t{1} << 32;
    }
    return negative ? -v : v;
}

// The line without its line feed.
std::size_t content_length(const char* line, std::size_t length) {
    return (length > 0 && line[length - 1] == '\n') ? length - 1 : length;
}

int date_piece(const char* line, std::size_t length, std::size_t column) {
    std::size_t content = content_length(line, length);
    if (column >= content) return 0;
    std::size_t n = content - column < 2 ? content - column : 2;
    return static_cast<int>(read_number(line + column, n));
}

// The year of an entry, in full; an entry without a year (a heading taken
// for an entry, a line too short) is older than any date.
int entry_year(const char* line, std::size_t length, std::size_t column) {
    std::size_t content = content_length(line, length);
    bool digits = false;
    for (std::size_t i = column; i < content && i < column + 2; ++i) digits = digits || (line[i] >= '0' && line[i] <= '9');
    return digits ? full_year(date_piece(line, length, column)) : 0;
}

// A line with markers goes out with each one turned into a break and the
// indent of a continuation line. The line's text holds no CR and no line
// feed (text mode took them out), so its pieces go out as they are; with
// crlf its CR LF stands right after it and goes with its last piece.
void write_with_markers(const char* text, std::size_t n, bool line_feed, bool crlf) {
    std::size_t k = 0;
    for (;;) {
        const void* found = std::memchr(text + k, marker, n - k);
        if (found == nullptr) break;
        const std::size_t m = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (m > k) list_file.write_as_is(std::string_view(text + k, m - k));
        // A break just before the line's end is no break.
        if (m + 1 != n || !line_feed) {
            if (m != 0) list_file.write_as_is("\r\n");
            list_file.write_as_is(indent_blanks);
        }
        k = m + 1;
    }
    if (line_feed && crlf) {
        list_file.write_as_is(std::string_view(text + k, n - k + 2));
    } else {
        if (n > k) list_file.write_as_is(std::string_view(text + k, n - k));
        if (line_feed) list_file.write_as_is("\r\n");
    }
}

// Any other line goes out as it stands.
inline void write_expanded(dk::DosTextReader& reader, const dk::TextLine& line) {
    if (line.low_bytes && std::memchr(line.text, marker, line.length) != nullptr) {
        reader.flush();
        write_with_markers(line.text, line.length, line.line_feed, line.crlf);
    } else {
        reader.copy_line(line, list_file);
    }
}

// What a listing line is, by its first byte (compared as a signed byte, so
// bytes from 0x80 up count as below 0x21), looked up once a line. An empty
// line reads as its line feed.
enum class LineKind : std::uint8_t {
    copied,      // written as it stands, whatever came before
    entry,       // a file entry: dated, counted, written with its markers expanded
    continued,   // written with its markers expanded, unless its entry was left out
    dropped,
};
using LineKinds = std::array<LineKind, 256>;

// STRIPHEADER 0: headings and box art are copied, every printable first
// character makes an entry.
constexpr LineKinds kinds_as_listed = [] {
    LineKinds k{};
    for (int c = 0; c < 256; ++c) {
        const auto s = static_cast<signed char>(c);
        if (s < 0 || c == ' ' || c == '\n') k[c] = LineKind::copied;
        else if (c >= 0x21 && c <= 0x7E) k[c] = LineKind::entry;
        else k[c] = LineKind::continued;
    }
    k[static_cast<unsigned char>(marker)] = LineKind::continued;
    return k;
}();

// Any other STRIPHEADER: only what may begin a DOS file name is an entry;
// the rest, the marks that cannot begin one included, is dropped.
constexpr LineKinds kinds_filtered = [] {
    LineKinds k{};
    for (int c = 0; c < 256; ++c) {
        const auto s = static_cast<signed char>(c);
        const bool mark = std::string_view("+=[]\\|<>,./?\";:").find(static_cast<char>(c)) != std::string_view::npos;
        const bool cannot_begin = s < 0x21 || s == 0x7F || mark;
        k[c] = cannot_begin ? LineKind::dropped : LineKind::entry;
    }
    k[static_cast<unsigned char>(marker)] = LineKind::continued;
    return k;
}();

void write_header_block(std::uint32_t area_number) {
    // The rules are DOS text already.
    list_file.write_as_is("-----------------------------------------------------------\r\n");
    list_file.printf("File Area Number:  %ld\n File Area Title:  %s\n",
                     static_cast<long>(area_number), current_area.title().c_str());
    list_file.write_as_is("-----------------------------------------------------------\r\n\r\n");
}

void print_progress() { dk::print_coded("`bright red`Building...Press Any Key to Abort"); }

void finish_area() {
    list_file.printf("\n\rTotal Files: %lu        Total Bytes: %s\n\r\n\r",
                     static_cast<unsigned long>(selection.area_file_count),
                     byte_count_text(selection.area_byte_count).c_str());
    selection.total_file_count += selection.area_file_count;
    selection.total_byte_count = add_bytes(selection.total_byte_count, selection.area_byte_count);
}

bool caller_is_remote() { return dk::control.port_number >= 0 && dk::control.baud != 0; }

// The sysop learns which listing would not open, and where that is here:
// on standard error (the BBS's log) and in the node log. The caller's
// texts stay as they are, and the local screen, which shows what the
// caller sees, is left alone.
void report_missing_listing(const std::string& path, std::uint32_t area_number) {
    std::string text = "Listing of file area " + std::to_string(area_number) + " not opened: " + path;
    const std::string local = dk::local_path(path);
    if (local != path) text += " (" + local + ")";
    if (!dk::dos_path::exists(path)) text += ", no such file";
    else if (!dk::dos_path::is_regular_file(path)) text += ", not a file";
    else text += ", not readable";
    log_event(text);
    dk::console_report(text + ".\n");
}

// A list that lacks what was written to it is never offered: the door ends
// as when the list cannot be created, and the part written goes.
[[noreturn]] void list_not_written() {
    const std::string name = list_file_name();
    list_file.close();
    delete_door_file(work_path(name));
    fail_to_write(name, "ERROR Writing Output File");
}

inline void check_list_file() {
    if (list_file.write_failed()) list_not_written();
}

void tell_local_user() {
    dk::clear_screen();
    dk::sysop_message("The list is located in the Tavlen directory as NODE#.ext");
    log_event("Local run, file in Tavlen directory");
    dk::sysop_message("\nPress any key to continue....");
    // Only the local keyboard counts, and its key is left for the next
    // prompt: the background duties run only while none is waiting, so
    // they do not take it. They end the door on a signal or on the time
    // limit here like anywhere, and the wait ends with the keyboard.
    // Without a sysop terminal no key can ever come: go on at once.
    dk::wait_local_key();
}

}  // namespace

std::string list_file_name() {
    return std::to_string(static_cast<unsigned>(dk::control.node_number)) + ".TXT";
}

std::int64_t add_bytes(std::int64_t total, std::int64_t amount) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(total, amount, &sum)) return sum;
    return amount > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::string byte_count_text(std::int64_t count) {
    // Written from the right: a digit at a time, a comma before every
    // fourth, at least four digits. The longest is INT64_MIN's: a sign,
    // 19 digits and 6 commas.
    char text[26];
    char* at = text + sizeof text;
    std::uint64_t v = count < 0 ? 0u - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    for (int digits = 0; v != 0 || digits < 4; ++digits) {
        if (digits > 0 && digits % 3 == 0) *--at = ',';
        *--at = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (count < 0) *--at = '-';
    return std::string(at, static_cast<std::size_t>(text + sizeof text - at));
}

std::string file_size_text(dk::DosFile& file) {
    file.flush();
    const long length = file.size();
    return byte_count_text(length > 0 ? length : 0);
}

std::string file_size_text(const char* name) {
    dk::DosFile file;
    if (!file.open(name, "rb")) return byte_count_text(0);
    return file_size_text(file);
}

namespace {

// How an entry line is read: a wide entry by its own form, any other by
// the standard columns.
struct EntryReading {
    bool wide;
    WideEntry wide_entry;
};

[[gnu::always_inline]] inline EntryReading read_entry(const char* line, std::size_t content) {
    EntryReading r{false, {}};
    // Column 12 blank: the size column of a standard entry, never wide.
    if (content > size_column_start && line[size_column_start] != ' ')
        r.wide = read_wide_entry(line, content, &r.wide_entry);
    return r;
}

[[gnu::always_inline]] inline std::int64_t size_read(const char* line, std::size_t content, const EntryReading& r) {
    return r.wide ? r.wide_entry.size : size_column(line, content);
}

std::size_t date_column(const EntryReading& r) { return r.wide ? r.wide_entry.date_column : standard_date_column; }

}  // namespace

std::int64_t entry_size(const char* line, std::size_t length) {
    const std::size_t content = content_length(line, length);
    return size_read(line, content, read_entry(line, content));
}

int full_year(int two_digits) {
    if (two_digits >= 0 && two_digits < 80) return 2000 + two_digits;
    if (two_digits >= 80 && two_digits <= 99) return 1900 + two_digits;
    return two_digits;
}

StartDate start_date() {
    auto piece = [](const char (&text)[3]) {
        return static_cast<int>(read_number(text, ::strnlen(text, sizeof text)));
    };
    return {piece(selection.start_month), piece(selection.start_day), full_year(piece(selection.start_year))};
}

namespace {

bool dated_before(const char* line, std::size_t length, std::size_t column, const StartDate& start) {
    int month = date_piece(line, length, column);
    int day = date_piece(line, length, column + 3);
    int year = entry_year(line, length, column + 6);
    if (year != start.year) return year < start.year;
    if (month != start.month) return month < start.month;
    return day < start.day;
}

}  // namespace

bool entry_older_than_start(const char* line, std::size_t length, const StartDate& start) {
    const std::size_t content = content_length(line, length);
    return dated_before(line, length, date_column(read_entry(line, content)), start);
}

void open_list_file() {
    std::string name = list_file_name();
    if (!list_file.open(work_path(name), "w", dk::DosFile::bulk_buffer_size))
        fail_to_open(name, "ERROR Opening Output File");
    // The list is written while the listings are read; without the thread
    // it is written as it fills.
    list_file.write_behind();
}

void close_list_file() { list_file.close(); }
void reset_list_build_state() {
    list_file.close();
    list_build_state.scan_reader = nullptr;
    list_build_state.listing_buffer.release();
    selection = ListSelection{};
}
bool list_file_open() { return list_file.is_open(); }

namespace {

// What a line adds to the list.
enum class Added { as_it_stands, expanded, nothing };

// One area's lines as they go by: the entries are dated and counted here,
// and the lines the reader takes the fast way are sorted here too. The
// area's counts stay local while the lines go by and are settled once.
class AreaLines {
public:
    AreaLines()
        : files_(selection.area_file_count),
          bytes_(selection.area_byte_count),
          start_(selection.new_files_only ? start_date() : StartDate{}),
          kinds_(settings.strip_header == 0 ? kinds_as_listed : kinds_filtered) {}

    __attribute__((always_inline)) Added add(const char* text, std::size_t length) {
        switch (kinds_[length > 0 ? static_cast<unsigned char>(text[0]) : '\n']) {
        case LineKind::copied: return Added::as_it_stands;
        case LineKind::continued: return entry_excluded_ ? Added::nothing : Added::expanded;
        case LineKind::dropped: return Added::nothing;
        case LineKind::entry: break;
        }
        const std::size_t content = content_length(text, length);
        const EntryReading reading = read_entry(text, content);
        if (selection.new_files_only) entry_excluded_ = dated_before(text, length, date_column(reading), start_);
        if (entry_excluded_) return Added::nothing;
        bytes_ = add_bytes(bytes_, size_read(text, content, reading));
        ++files_;
        return Added::expanded;
    }

    // A line the reader takes the fast way; the reader gives every other
    // one, and the one a key was found at, to the scan's loop.
    dk::LineFate operator()(const char* text, std::size_t length, bool low) {
        if (dk::wait_key(false) != 0) {
            key_seen_ = true;
            return dk::LineFate::stop;
        }
        switch (add(text, length)) {
        case Added::as_it_stands: break;
        case Added::expanded:
            if (low && std::memchr(text, marker, length) != nullptr) {
                write_with_markers(text, length, true, true);
                return dk::LineFate::drop;
            }
            break;
        case Added::nothing: return dk::LineFate::drop;
        }
        return dk::LineFate::copy;
    }

    // A key pressed since the last look, the one the fast way stopped at first.
    bool key_pressed() {
        const bool key = key_seen_ || dk::wait_key(false) != 0;
        key_seen_ = false;
        return key;
    }

    void settle_counts() const {
        selection.area_file_count = files_;
        selection.area_byte_count = bytes_;
    }

private:
    std::uint32_t files_;
    std::int64_t bytes_;
    const StartDate start_;
    const LineKinds& kinds_;
    bool entry_excluded_ = false;
    bool key_seen_ = false;
};

// Asks whether to abort, again for each key pressed at the question; true
// when the caller says so.
bool abort_wanted(InactivityOff& inactivity_off) {
    for (;;) {
        dk::repeat_char('\b', progress_width);
        dk::print_coded("`bright red`Abort Process [y/n]?             ");
        inactivity_off.watch_on();
        const char answer = dk::choose_key("YN");
        inactivity_off.watch_off();
        if (answer == 'Y') return true;
        dk::repeat_char('\b', progress_width);
        print_progress();
        // A terminal that sends whole lines follows the "n" with Enter:
        // that ends the answer and is no new key.
        const std::uint8_t next = dk::wait_key(false);
        if (next == 0 || next == '\r') return false;
    }
}

void write_abort_notice() {
    list_file.write("\n\n*********************************");
    list_file.write("\n**** Process ABORTED by User ****");
    list_file.write("\n*********************************");
    log_event("**** Area Scanning ABORTED by User ****");
}

}  // namespace

ScanResult scan_area_listing(const std::string& path, std::uint32_t area_number) {
    InactivityOff inactivity_off;
    // A directory opens on Linux but holds no listing, and a pipe would
    // hold the door.
    dk::DosFile listing;
    // One buffer for every listing of the build, grown only for a larger
    // one: memory taken for each listing and given back after costs more
    // than reading it. The listing is read as far as it reached here, so a
    // listing the BBS goes on writing to does not make the list endless.
    if (!listing.open_regular(path, "r", &list_build_state.listing_buffer)) return scan_no_listing;

    print_progress();
    if (settings.strip_header == 1) write_header_block(area_number);

    char cut[257];   // what a line too long or too odd to read in place is read into
    dk::DosTextReader reader(listing, cut, sizeof cut);
    ScanInProgress in_progress(reader);
    AreaLines lines;
    dk::TextLine line;
    for (;;) {
        reader.take_plain_lines(list_file, lines);
        if (!reader.next(&line)) break;
        check_list_file();
        if (lines.key_pressed() && abort_wanted(inactivity_off)) {
            reader.flush();
            write_abort_notice();
            lines.settle_counts();
            finish_area();
            check_list_file();
            return scan_aborted;
        }
        switch (lines.add(line.text, line.length)) {
        case Added::as_it_stands: reader.copy_line(line, list_file); break;
        case Added::expanded: write_expanded(reader, line); break;
        case Added::nothing: break;
        }
    }
    reader.flush();
    lines.settle_counts();
    finish_area();
    check_list_file();
    return scan_done;
}

void keep_scanned_lines() {
    if (list_build_state.scan_reader != nullptr) list_build_state.scan_reader->flush();
}

void build_list() {
    dk::set_activity("building the list");
    open_list_file();
    dk::print_coded("\n\r\n\r");

    std::uint32_t end = selection.list_end_area;
    if (end > area_count()) end = area_count();
    for (std::uint32_t i = selection.list_first_area; i < end; ++i) {
        if (!read_area(i)) continue;
        if (!area_visible(current_area, dk::control.security_level)) continue;
        selection.area_file_count = 0;
        selection.area_byte_count = 0;
        std::string path = listing_path(current_area, i);
        dk::print_coded("`bright white`%-43s", current_area.title().c_str());

        if (selection.area_by_area) {
            dk::print_coded("\r\n`bright red`Select this Conference [`bright white`y/n/q`bright red`]?  ");
            char answer = dk::choose_key("YNQ");
            if (answer == 'N') {
                dk::print_coded("  `bright white`No\r\n\r\n");
                continue;
            }
            if (answer == 'Q') {
                dk::print_coded("  `bright white`Quit\r\n\r\n");
                break;
            }
        }

        ScanResult result = scan_area_listing(path, i + 1);
        if (result == scan_done) {
            dk::repeat_char('\b', progress_width);
            dk::print_coded("`bright red`Total Files:  %-19lu\n\r",
                            static_cast<unsigned long>(selection.area_file_count));
        } else if (result == scan_no_listing) {
            report_missing_listing(path, i + 1);
            dk::repeat_char('\b', progress_width);
            if (selection.area_by_area) {
                dk::print_coded("`bright yellow`Error Finding Files!             \n\r");
            } else {
                dk::print_coded("`bright yellow`ERROR!, [Q]uit or [C]ontinue!   \n\r");
                if (dk::choose_key("QC") == 'Q') break;
            }
        }

        if (selection.area_by_area) {
            dk::print_coded("\r\n");
            std::string size = selection.total_file_count == 0 ? "0" : file_size_text(list_file);
            check_list_file();
            dk::print_coded("`bright red`List is currently `bright yellow`%s `bright red`bytes\r\n\r\n",
                            size.c_str());
        }
        if (result == scan_aborted) break;
    }

    check_list_file();
    if (selection.total_file_count == 0) {
        dk::clear_screen();
        dk::print_coded("\r\n`bright red`NO files found, Press a key.....");
        dk::wait_key(true);
        if (!list_file.close()) list_not_written();
        return;
    }
    list_file.printf("\r\nTotal Number of Downloadable Files: %lu, Bytes: %s",
                     static_cast<unsigned long>(selection.total_file_count),
                     byte_count_text(selection.total_byte_count).c_str());
    if (!list_file.close()) list_not_written();
    if (archive_menu() == 1) return;
    if (caller_is_remote())
        protocol_menu();
    else
        tell_local_user();
}

}  // namespace tavlen
