// SFDOORS.DAT: 32 lines and an optional 33rd, read at start and written
// back at exit with the same layout; the unused lines travel in raw_lines.
//
// login_time is formed from line 15's number v as v % 60, a colon and
// v / 60; the line itself goes back verbatim, so only the status line
// depends on what v counts.
#include <cstdio>

#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"
#include "kit/textutil/letter_case.h"

namespace dk::dropfile {

bool read_sfdoors_dat(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, true)) return false;
    std::string& line = lines.line;
    auto next = [&]() { return lines.next(); };
    auto number = [&]() { return lines.number(); };
    auto flag_t = [&]() -> std::uint8_t { return upper_case(line).compare(0, 1, "T") == 0; };

    if (!next()) return false;                                     // 1
    control.caller_record_number = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 2
    set_text(control.caller_name, name_case(cut(line, 35)));
    if (!next()) return false;                                     // 3
    set_text(control.caller_password, without_line_feed(cut(line, 15)));   // as written, for the write-back
    if (!lines.next_raw(0)) return false;                          // 4
    if (!next()) return false;                                     // 5
    control.baud = static_cast<std::uint32_t>(leading_number32(line.c_str()));
    if (!next()) return false;                                     // 6
    control.port_number = static_cast<std::int8_t>(number() - 1);
    if (!next()) return false;                                     // 7
    control.minutes_left = number();
    if (!lines.next_raw(13) || !lines.next_raw(14)) return false;  // 8, 9
    if (!next()) return false;                                     // 10
    control.ansi_mode = flag_t();
    if (!next()) return false;                                     // 11
    control.security_level = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 12
    control.caller_uploads = number();
    if (!next()) return false;                                     // 13
    control.caller_downloads = number();
    if (!lines.next_raw(1) || !lines.next_raw(2)) return false;    // 14, 15
    {
        int v = leading_number16(raw_line(2));
        char text[16];
        std::snprintf(text, sizeof text, "%.2d:%.2d", v % 60, v / 60);  // "%02.2d" as printf reads it
        set_text(control.login_time, text);
    }
    if (!lines.next_raw(3)) return false;                          // 16
    if (!next()) return false;                                     // 17
    control.sysop_next = flag_t();
    for (int raw : {4, 5, 6})                                      // 18-20
        if (!lines.next_raw(raw)) return false;
    if (!next()) return false;                                     // 21
    control.error_free_connection = flag_t();
    if (!next()) return false;                                     // 22
    control.caller_msg_area = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 23
    control.caller_file_area = static_cast<std::uint16_t>(number());
    if (!next()) return false;                                     // 24
    control.node_number = static_cast<std::uint16_t>(number());
    for (int raw : {10, 11, 12})                                   // 25-27
        if (!lines.next_raw(raw)) return false;
    if (!next()) return false;                                     // 28
    control.caller_today_kb = number();
    if (!next()) return false;                                     // 29
    control.caller_upload_kb = number();
    if (!next()) return false;                                     // 30
    control.caller_download_kb = number();
    if (!next()) return false;                                     // 31
    set_text(control.caller_voice_phone, name_case(cut(line, 12)));
    if (!next()) return false;                                     // 32
    set_text(control.caller_location, name_case(cut(line, 25)));
    if (!lines.next_raw(15)) dropfile_state.raw_lines[15][0] = '\0';          // 33, optional

    control.drop_file_kind = kind_sfdoors_dat;
    return true;
}

// Runs from finish_leave, which empties raw_lines straight afterwards, so the stored lines are
// still there. By then leave_steps has put the held-back minutes back into minutes_left and
// restored baud from its saved value. The output goes to the replacement's file and is handed to
// commit_write_back only after the last line.
void write_sfdoors_dat(const std::string& path) {
    FileReplacement replacement(path, true);
    DosFile& out = replacement.file();
    // Flags go out as whole words whatever the file held, so a line that read "T" comes back as
    // "TRUE". The reader accepts both.
    auto truth = [](std::uint8_t flag) { return flag ? "TRUE\n" : "FALSE\n"; };
    out.printf("%u\n", as_u(control.caller_record_number));
    out.printf("%s\n", control.caller_name);
    out.printf("%s\n", control.caller_password);
    write_raw(out, 0);
    out.printf("%lu\n", as_lu(control.baud));
    out.printf("%d\n", as_d(control.port_number + 1));
    out.printf("%d\n", as_d(control.minutes_left));
    write_raw(out, 13);
    write_raw(out, 14);
    out.write(std::string_view(truth(control.ansi_mode)));
    out.printf("%u\n", as_u(control.security_level));
    out.printf("%u\n", as_u(control.caller_uploads));
    out.printf("%u\n", as_u(control.caller_downloads));
    for (int raw : {1, 2, 3}) write_raw(out, raw);
    out.write(std::string_view(truth(control.sysop_next)));
    for (int raw : {4, 5, 6}) write_raw(out, raw);
    out.write(std::string_view(truth(control.error_free_connection)));
    out.printf("%u\n", as_u(control.caller_msg_area));
    out.printf("%u\n", as_u(control.caller_file_area));
    out.printf("%u\n", as_u(control.node_number));
    for (int raw : {10, 11, 12}) write_raw(out, raw);
    out.printf("%u\n", as_u(control.caller_today_kb));
    out.printf("%u\n", as_u(control.caller_upload_kb));
    out.printf("%u\n", as_u(control.caller_download_kb));
    out.printf("%s\n", control.caller_voice_phone);
    out.printf("%s\n", control.caller_location);
    if (*raw_line(15)) write_raw(out, 15);
    commit_write_back(replacement);
}

}  // namespace dk::dropfile
