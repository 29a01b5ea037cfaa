// DOOR.SYS in its three forms: the long form (first line COMn:) of 31 to
// 51 lines (kind 6) or 52 lines (kind 10), and the five-line short form
// (kind 7). Each is written back at exit in the form it was read: kind 6
// with lines 1 to 31 only, whatever the file held beyond them.
//
// The seconds left (line 18) are written in 32 bits: as a 16-bit count
// they would wrap for a caller with more than eighteen hours.
#include <cstring>

#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"
#include "kit/textutil/letter_case.h"

namespace dk::dropfile {

namespace {

// Works in place on a zero-terminated field. write_lines calls it on fields of control, so the
// name or alias stays in upper case there after the write.
void upper_case_field(char* text) {
    for (; *text; ++text) *text = upper_case(*text);
}

bool read_short_form(LineReader& lines, const std::string& first) {
    std::string line;
    set_text(control.caller_name, name_case(cut(first, 35)));
    if (!lines.next_work(line)) return false;
    // Ports count from zero: '1' gives 0, and '0' gives -1, which forces the speed below to 0.
    control.port_number = static_cast<std::int8_t>(char_at(line, 0) - '1');
    if (!lines.next_work(line)) return false;
    control.baud = control.port_number == -1
                       ? 0
                       : static_cast<std::uint32_t>(leading_number32(line.c_str()));
    if (!lines.next_work(line)) return false;
    control.minutes_left = leading_number16(line.c_str());
    if (!lines.next_work(line)) return false;
    control.ansi_mode = char_at(line, 0) == 'G';
    control.drop_file_kind = kind_door_sys_short;
    return true;
}

// Lines 32 to 52: a file may end anywhere after line 31 (kind 6); the
// fields of the lines that are there are kept.
void read_optional_tail(LineReader& lines) {
    std::string line;
    auto next = [&]() { return lines.next_work(line); };

    if (!lines.next_raw(7)) return;                                // 32
    set_text(control.caller_birth_date, first_chars(raw_line(7), 8));
    if (!lines.next_raw(11) || !lines.next_raw(12)) return;        // 33, 34
    if (!lines.next_raw(13)) return;                               // 35
    set_text(control.sysop_name, name_case(cut(raw_line(13), 39)));
    if (!lines.next_raw(14)) return;                               // 36
    set_text(control.caller_alias, name_case(cut(raw_line(14), 35)));

    if (!next()) return;                                           // 37
    set_text(control.bbs_event_time, first_chars(line, 5));
    if (!next()) return;                                           // 38
    control.error_free_connection = char_at(line, 0) == 'y' || char_at(line, 0) == 'Y';
    for (int raw : {7, 13, 14, 15, 16})                            // 39-43
        if (!lines.next_raw(raw)) return;
    if (!next()) return;                                           // 44
    set_text(control.login_time, first_chars(line, 5));
    if (!next()) return;                                           // 45
    set_text(control.caller_last_call_time, first_chars(line, 5));
    if (!lines.next_raw(18) || !lines.next_raw(19)) return;        // 46, 47
    if (!next()) return;                                           // 48
    control.caller_upload_kb = leading_number16(line.c_str());
    if (!next()) return;                                           // 49
    control.caller_download_kb = leading_number16(line.c_str());
    if (!next()) return;                                           // 50
    set_text(control.caller_comment, first_chars(line, 79));
    if (!lines.next_raw(20)) return;                               // 51
    if (!next()) return;                                           // 52
    control.caller_messages_posted = static_cast<std::uint16_t>(leading_number16(line.c_str()));
    control.drop_file_kind = kind_door_sys_52;
}

}  // namespace

bool read_door_sys(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, true)) return false;
    std::string& line = lines.line;
    auto next = [&]() { return lines.next(); };
    auto number = [&]() { return lines.number(); };

    if (!next()) return false;                                     // 1
    if (line.compare(0, 3, "COM") != 0 || char_at(line, 4) != ':') return read_short_form(lines, line);
    control.port_number = static_cast<std::int8_t>(char_at(line, 3) - '1');

    if (!lines.next_raw(0) || !lines.next_raw(1)) return false;    // 2, 3
    if (!next()) return false;                                     // 4
    control.node_number = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 5
    {
        std::string speed = upper_case(line);
        if (speed.find('N') != std::string::npos) {
            dropfile_state.door_sys_speed_flag = 1;
            control.baud = static_cast<std::uint32_t>(leading_number32(raw_line(0)));
        } else if (speed.find('Y') != std::string::npos) {
            dropfile_state.door_sys_speed_flag = 2;
            control.baud = 19200;
        } else {
            dropfile_state.door_sys_speed_flag = 0;
            control.baud = static_cast<std::uint32_t>(leading_number32(line.c_str()));
        }
        if (control.port_number == -1) control.baud = 0;
    }
    for (int raw : {3, 4, 5, 22})                                  // 6-9
        if (!lines.next_raw(raw)) return false;
    if (!next()) return false;                                     // 10
    set_text(control.caller_name, name_case(cut(line, 35)));
    if (!next()) return false;                                     // 11
    set_text(control.caller_location, without_line_feed(cut(line, 25)));
    if (!next()) return false;                                     // 12
    set_text(control.caller_voice_phone, name_case(cut(line, 12)));
    if (!next()) return false;                                     // 13
    set_text(control.caller_data_phone, name_case(cut(line, 12)));
    if (!next()) return false;                                     // 14
    set_text(control.caller_password, without_line_feed(cut(line, 15)));
    if (!next()) return false;                                     // 15
    control.security_level = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 16
    control.caller_times_called = number();
    if (!next()) return false;                                     // 17
    set_text(control.caller_last_call_date, name_case(cut(line, 8)));
    if (!next()) return false;                                     // 18, rewritten from minutes_left
    if (!next()) return false;                                     // 19
    control.minutes_left = number();
    if (!next()) return false;                                     // 20
    {
        std::string graphics = without_line_feed(upper_case(line));
        control.rip_mode = graphics == "RIP";
        control.ansi_mode = control.rip_mode || char_at(graphics, 0) == 'G';
    }
    if (!next()) return false;                                     // 21
    control.screen_length = static_cast<std::uint16_t>(number());
    if (!lines.next_raw(8)) return false;                          // 22
    if (!lines.next_raw(9)) return false;                          // 23
    {
        // Longer than a raw line: keep its start as one line, drop the rest.
        char* text = dropfile_state.raw_lines[9].data();
        std::size_t n = std::strlen(text);
        if (n == 0 || text[n - 1] != '\n') {
            if (n == 0) n = 1;
            text[n - 1] = '\n';
            text[n] = '\0';
            lines.skip_rest();
        }
    }
    do {                                                           // 24
        if (!lines.next_raw(10)) return false;
    } while (std::strchr(raw_line(10), ','));
    if (!next()) return false;                                     // 25
    set_text(control.caller_subscription_date, name_case(cut(line, 8)));
    if (!next()) return false;                                     // 26
    control.caller_record_number = static_cast<std::uint16_t>(number());
    if (!lines.next_raw(6)) return false;                          // 27
    if (!next()) return false;                                     // 28
    control.caller_uploads = number();
    if (!next()) return false;                                     // 29
    control.caller_downloads = number();
    if (!next()) return false;                                     // 30
    control.caller_today_kb = number();
    if (!lines.next_raw(21)) return false;                         // 31

    control.drop_file_kind = kind_door_sys_long;
    read_optional_tail(lines);
    return true;
}

namespace {

// Mirrors the readers line by line: a slot or field moved in one must move in the other, or later
// lines shift.
void write_lines(DosFile& out, std::uint8_t kind) {
    if (kind == kind_door_sys_short) {
        out.printf("%s\n", control.caller_name);
        // The speed, not the port, decides whether the call is local. For a remote call, port 0
        // goes out as 1, undoing the subtraction made when reading.
        if (control.baud)
            out.printf("%d\n", as_d(control.port_number + 1));
        else
            out.printf("-1\n");
        out.printf("%lu\n", as_lu(control.baud));
        out.printf("%d\n", as_d(control.minutes_left));
        out.printf("%s\n", control.ansi_mode ? "G" : "M");
        return;
    }

    // A local call goes out as COM0:, which read_door_sys turns back into port -1.
    if (control.baud)
        out.printf("COM%d:\n", as_d(control.port_number + 1));
    else
        out.printf("COM0:\n");
    write_raw(out, 0);
    write_raw(out, 1);
    out.printf("%u\n", as_u(control.node_number));
    switch (dropfile_state.door_sys_speed_flag) {
    case 1: out.printf("N\n"); break;
    case 2: out.printf("Y\n"); break;
    default: out.printf("%lu\n", as_lu(control.baud)); break;
    }
    for (int raw : {3, 4, 5, 22}) write_raw(out, raw);
    upper_case_field(control.caller_name);
    out.printf("%s\n", control.caller_name);
    out.printf("%s\n", control.caller_location);
    out.printf("%s\n", control.caller_voice_phone);
    out.printf("%s\n", control.caller_data_phone);
    out.printf("%s\n", control.caller_password);
    out.printf("%u\n", as_u(control.security_level));
    out.printf("%d\n", as_d(control.caller_times_called));
    out.printf("%s\n", control.caller_last_call_date);
    // Derived from the minutes, so this line and the next agree: 45 minutes left give 2700 and
    // then 45.
    out.printf("%ld\n", static_cast<long>(control.minutes_left) * 60);
    out.printf("%d\n", as_d(control.minutes_left));
    // RIP is tested first because reading it also sets ansi_mode; the other way round, a RIP
    // caller would be written as GR.
    out.printf("%s\n", control.rip_mode ? "RIP" : control.ansi_mode ? "GR" : "NG");
    out.printf("%d\n", as_d(control.screen_length));
    for (int raw : {8, 9, 10}) write_raw(out, raw);
    out.printf("%s\n", control.caller_subscription_date);
    out.printf("%u\n", as_u(control.caller_record_number));
    write_raw(out, 6);
    out.printf("%u\n", as_u(control.caller_uploads));
    out.printf("%u\n", as_u(control.caller_downloads));
    out.printf("%u\n", as_u(control.caller_today_kb));
    write_raw(out, 21);
    // The long form stops here, as the fields and slots below may never have been filled from its
    // file.
    if (kind != kind_door_sys_52) return;

    out.printf("%s\n", control.caller_birth_date);
    write_raw(out, 11);
    write_raw(out, 12);
    out.printf("%s\n", control.sysop_name);
    upper_case_field(control.caller_alias);
    out.printf("%s\n", control.caller_alias);
    out.printf("%s\n", control.bbs_event_time);
    out.printf("%s\n", control.error_free_connection ? "Y" : "N");
    for (int raw : {7, 13, 14, 15, 16}) write_raw(out, raw);
    out.printf("%s\n", control.login_time);
    out.printf("%s\n", control.caller_last_call_time);
    write_raw(out, 18);
    write_raw(out, 19);
    out.printf("%u\n", as_u(control.caller_upload_kb));
    out.printf("%u\n", as_u(control.caller_download_kb));
    out.printf("%s\n", control.caller_comment);
    write_raw(out, 20);
    out.printf("%u\n", as_u(control.caller_messages_posted));
}

}  // namespace

void write_door_sys(const std::string& path) {
    const std::uint8_t kind = control.drop_file_kind;
    // Checked before the replacement is opened, so details read from another kind of drop file are
    // not written out as DOOR.SYS.
    if (kind != kind_door_sys_long && kind != kind_door_sys_52 && kind != kind_door_sys_short) return;
    FileReplacement replacement(path, true);
    write_lines(replacement.file(), kind);
    commit_write_back(replacement);
}

}  // namespace dk::dropfile
