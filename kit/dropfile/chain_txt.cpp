// CHAIN.TXT: thirty lines, read at start and written back at exit with
// the same layout; the lines the kit does not use travel in raw_lines.
//
// The seconds left (line 16) are counted in 32 bits both ways: a 16-bit
// count would wrap for a caller with more than nine hours.
// An empty sex line (line 6) is written back empty rather than as an
// extra line. The password is kept as the BBS wrote it, not in name case:
// written back name-cased, "secret" would come back as "Secret".
#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"

namespace dk::dropfile {

bool read_chain_txt(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, true)) return false;
    std::string& line = lines.line;
    char field[sizeof control.caller_alias];

    // Lines read straight into a field, with the field's own limit; names
    // in name case, the password as it stands.
    auto straight = [&](auto& target, std::size_t limit, bool name = true) -> bool {
        if (!lines.next(field, limit)) return false;
        if (name) proper_case(field);
        set_text(target, without_line_feed(field));
        return true;
    };

    if (!lines.next_work(line)) return false;                      // 1
    control.caller_record_number = static_cast<std::uint16_t>(leading_number16(line.c_str()));
    if (!straight(control.caller_alias, 34)) return false;         // 2
    if (!straight(control.caller_name, 34)) return false;          // 3
    if (!straight(control.caller_callsign, 11)) return false;      // 4
    if (!lines.next_raw(0)) return false;                          // 5
    if (!lines.next_work(line)) return false;                      // 6
    control.caller_sex = char_at(line, 0) == '\n' ? '\0' : char_at(line, 0);
    if (!lines.next_raw(1)) return false;                          // 7
    if (!lines.next_work(line)) return false;                      // 8
    set_text(control.caller_last_call_date, first_chars(line, 8));
    if (!lines.next_work(line)) return false;                      // 9
    control.caller_screen_width = static_cast<std::uint8_t>(leading_number16(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 10
    control.screen_length = static_cast<std::uint16_t>(leading_number16(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 11
    control.security_level = static_cast<std::uint16_t>(leading_number16(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 12
    dropfile_state.chain_sysop_flag = leading_number16(line.c_str());
    if (!lines.next_work(line)) return false;                      // 13
    dropfile_state.chain_cosysop_flag = leading_number16(line.c_str());
    if (!lines.next_work(line)) return false;                      // 14
    control.ansi_mode = static_cast<std::uint8_t>(leading_number16(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 15, rewritten from baud
    if (!lines.next_work(line)) return false;                      // 16 seconds left
    control.minutes_left = static_cast<std::int16_t>(leading_number32(line.c_str()) / 60);
    for (int raw : {3, 4, 5})                                      // 17-19
        if (!lines.next_raw(raw)) return false;
    if (!lines.next_work(line)) return false;                      // 20
    control.baud = line.compare(0, 2, "KB") == 0
                       ? 0
                       : static_cast<std::uint32_t>(leading_number32(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 21
    control.port_number = static_cast<std::int8_t>(leading_number16(line.c_str()) - 1);
    if (!lines.next_raw(6)) return false;                          // 22
    if (!straight(control.caller_password, 14, false)) return false;  // 23
    if (!lines.next_raw(2)) return false;                          // 24
    for (int raw = 7; raw <= 12; ++raw)                            // 25-30
        if (!lines.next_raw(raw)) return false;

    control.drop_file_kind = kind_chain_txt;
    return true;
}

void write_chain_txt(const std::string& path) {
    FileReplacement replacement(path, true);
    DosFile& out = replacement.file();
    out.printf("%d\n", as_d(control.caller_record_number));
    out.printf("%s\n", control.caller_alias);
    out.printf("%s\n", control.caller_name);
    out.printf("%s\n", control.caller_callsign);
    write_raw(out, 0);
    if (control.caller_sex)
        out.printf("%c\n", control.caller_sex);
    else
        out.printf("\n");
    write_raw(out, 1);
    out.printf("%s\n", control.caller_last_call_date);
    out.printf("%d\n", as_d(control.caller_screen_width));
    out.printf("%d\n", as_d(control.screen_length));
    out.printf("%d\n", as_d(control.security_level));
    out.printf("%d\n", as_d(dropfile_state.chain_sysop_flag));
    out.printf("%d\n", as_d(dropfile_state.chain_cosysop_flag));
    out.printf("%d\n", as_d(control.ansi_mode));
    out.printf("%s\n", control.baud ? "1" : "0");
    out.printf("    %ld.00\n", static_cast<long>(control.minutes_left) * 60);
    write_raw(out, 3);
    write_raw(out, 4);
    write_raw(out, 5);
    if (control.baud)
        out.printf("%lu\n", as_lu(control.baud));
    else
        out.printf("KB\n");
    out.printf("%d\n", as_d(control.port_number + 1));
    write_raw(out, 6);
    out.printf("%s\n", control.caller_password);
    write_raw(out, 2);
    for (int raw = 7; raw <= 12; ++raw) write_raw(out, raw);
    commit_write_back(replacement);
}

}  // namespace dk::dropfile
