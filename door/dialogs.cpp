#include "door/dialogs.h"

#include <cstdio>
#include <ctime>

#include "door/area_catalogue.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "kit/kit.h"

namespace tavlen {

namespace {

// Steps back n columns on the row the local cursor is on, blanks them and
// steps back again; both screens follow through dk::go_to.
void erase_columns(int n) {
    const dk::ScreenPosition cursor = dk::local_cursor();
    auto row = cursor.row;
    auto col = static_cast<std::int16_t>(cursor.col - n);
    dk::go_to(row, col);
    dk::print_coded(n == 2 ? "  " : " ");
    dk::go_to(row, col);
}

bool is_quit(char key) { return key == 'Q' || key == 'q'; }
bool is_enter(char key) { return key == '\r' || key == '\n'; }

void set_two_digits(char (&field)[3], char tens, char units) {
    field[0] = tens;
    field[1] = units;
    field[2] = '\0';
}

}  // namespace

DateAnswer ask_start_date() {
    std::tm today = dk::local_time();
    int month = today.tm_mon + 1;
    int day = today.tm_mday;
    int year = today.tm_year + 1900;
    // Two-digit years as the BBS writes them; the 2100s wrap to 00 again.
    year = (year < 2000 ? year - 1900 : year - 2000) % 100;
    log_event("Creating list of New files");
    dk::print_coded("\n\r\n\r`bright red`<`bright white`Q`bright red`> to Quit or <`bright white`ENTER`bright red`> to Accept Date Shown.....");
    dk::print_coded("\n\r`bright red`Enter Date to Start Check [`bright white`%02d%02d%02d`bright red`]:  ",
                    month, day, year);
    selection.new_files_only = true;

    char digits[6] = {};
    int position = 0;
    for (;;) {
        const char* set = nullptr;
        switch (position) {
        case 0: set = "01Q\r\n"; break;
        case 1: set = digits[0] == '1' ? "012Qq\b" : "123456789Q\b"; break;
        case 2: set = "0123Q\b"; break;
        case 3: set = digits[2] == '0' ? "123456789Q\b" : "0123456789Q\b"; break;
        case 4: set = "0123456789Q\b"; break;
        case 5: set = "0123456789Q\b"; break;
        default: set = "Q\r\n\b"; break;
        }
        char key = dk::choose_key(set);
        if (is_quit(key)) return DateAnswer::cancelled;
        if (position == 0 && is_enter(key)) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d%02d%02d", month % 100, day % 100, year);
            for (int i = 0; i < 6; ++i) digits[i] = text[i];
            break;
        }
        if (position == 6 && is_enter(key)) break;
        if (key == '\b') {
            // Positions 2 and 4 follow a digit that was echoed with its dash.
            erase_columns(position == 2 || position == 4 ? 2 : 1);
            --position;
            continue;
        }
        if (position >= 6) continue;   // the confirm position takes no digit
        digits[position] = key;
        dk::print_coded(position == 1 || position == 3 ? "`bright red`%c-" : "`bright red`%c", key);
        ++position;
    }
    set_two_digits(selection.start_month, digits[0], digits[1]);
    set_two_digits(selection.start_day, digits[2], digits[3]);
    set_two_digits(selection.start_year, digits[4], digits[5]);
    char event[40];
    std::snprintf(event, sizeof event, "Checking New Files From %s-%s-%s", selection.start_month,
                  selection.start_day, selection.start_year);
    log_event(event);
    return DateAnswer::accepted;
}

std::optional<std::uint16_t> ask_area_number() {
    std::uint32_t count = area_count();
    int d = count < 10 ? 1 : count < 100 ? 2 : count < 1000 ? 3 : count < 10000 ? 4 : 5;
    // 250 areas give d = 3 and a field of four digits. The cap matches the size of digits.
    int field_length = d + 1 > 5 ? 5 : d + 1;

    char digits[5];
    int have = 0;
    while (have < field_length) {
        // Enter and backspace are offered only after a first digit, so have cannot go below 0 and
        // the number is not empty. A full field ends the loop without Enter.
        char key = dk::choose_key(have == 0 ? "0123456789Q" : "0123456789Q\r\n\b");
        if (is_quit(key)) return std::nullopt;
        if (is_enter(key)) break;
        if (key == '\b') {
            --have;
            erase_columns(1);
            continue;
        }
        digits[have++] = key;
        dk::print_coded("`bright white`%c", key);
    }
    std::uint32_t number = 0;
    for (int i = 0; i < have; ++i) number = number * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    // Five digits reach 99999, and the 16-bit result would wrap: 70000 would come back as 4464.
    if (number > 0xFFFF) number = 0xFFFF;
    if (number == 0) selection.area_by_area = true;
    return static_cast<std::uint16_t>(number);
}

RangeAnswer ask_area_range() {
    log_event("Selecting file areas to create file list");
    dk::print_coded("\r\n\r\n`bright red`ONLY files from a Certain Date [`bright white`y/n/q`bright red`]?");
    char answer = dk::choose_key("YNQ");
    if (answer == 'Q') return RangeAnswer::no_build;
    if (answer == 'Y' && ask_start_date() == DateAnswer::cancelled) return RangeAnswer::no_build;

    unsigned shown_count = static_cast<unsigned>(area_count());
    dk::print_coded("\r\n\r\n`bright red`<`bright white`Q`bright red`> to Quit or <`bright white`0`bright red`> to chose Conference by Conference.");
    dk::print_coded("\r\n`bright red`Enter Starting Area [`bright white`0-%u`bright red`] ", shown_count);
    auto first = ask_area_number();
    if (!first) return RangeAnswer::no_build;
    // Areas are shown from 1 and indexed from 0; a 0 wraps to 65535 here and is replaced just
    // below.
    selection.list_first_area = static_cast<std::uint16_t>(*first - 1);
    if (*first == 0) {
        selection.list_first_area = 0;
        selection.list_end_area = all_areas_end();
        // The build happens here, so no_build then tells the caller that nothing is left to build.
        build_list();
        return RangeAnswer::no_build;
    }
    dk::print_coded("\r\n`bright red`  Enter Ending Area [`bright white`1-%u`bright red`] ", shown_count);
    auto end = ask_area_number();
    if (!end) return RangeAnswer::no_build;
    // Not reduced by one, as build_list stops before this index: areas 5 to 7 become 4 and 7,
    // which covers indexes 4, 5 and 6.
    selection.list_end_area = *end;
    return selection.list_end_area <= area_count() ? RangeAnswer::build : RangeAnswer::no_build;
}

}  // namespace tavlen
