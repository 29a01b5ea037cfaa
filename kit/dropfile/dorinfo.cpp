// DORINFO?.DEF: twelve lines, read only. The same file (as DORINFO1.DEF)
// follows every EXITINFO.BBS and then overrides what the record gave for
// the same fields; the kind stays the record's. The BBS keeps DORINFO as
// it is, so nothing is written back.
#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"

namespace dk::dropfile {

bool read_dorinfo(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, false)) return false;
    std::string& line = lines.line;

    if (!lines.next_work(line)) return false;                      // 1 BBS name
    set_text(control.bbs_name, without_line_feed(line));

    if (!lines.next_work(line)) return false;                      // 2, 3 sysop
    set_text(control.sysop_name, name_case(line).substr(0, 19));
    if (!lines.next_work(line)) return false;
    std::string last = name_case(line);
    if (!last.empty()) {
        append_text(control.sysop_name, " ");
        append_text(control.sysop_name, last.substr(0, 19));
    }

    if (!lines.next_work(line)) return false;                      // 4 COMn
    control.port_number = static_cast<std::int8_t>(char_at(line, 3) - '1');

    if (!lines.next_raw(0)) return false;                          // 5 speed
    control.baud = control.port_number == -1
                       ? 0
                       : static_cast<std::uint32_t>(leading_number32(raw_line(0)));
    if (!lines.next_raw(1)) return false;                          // 6

    if (!lines.next_work(line)) return false;                      // 7, 8 caller
    set_text(control.caller_name, name_case(line).substr(0, 17));
    if (!lines.next_work(line)) return false;
    last = name_case(line);
    if (!last.empty()) {
        append_text(control.caller_name, " ");
        append_text(control.caller_name, last.substr(0, 17));
    }

    if (!lines.next_work(line)) return false;                      // 9 location
    set_text(control.caller_location, name_case(line).substr(0, 25));
    if (!lines.next_work(line)) return false;                      // 10 graphics
    control.ansi_mode = char_at(line, 0) == '0' ? 0 : 1;
    if (!lines.next_work(line)) return false;                      // 11 security
    control.security_level = static_cast<std::uint16_t>(leading_number16(line.c_str()));
    if (!lines.next_work(line)) return false;                      // 12 minutes
    control.minutes_left = leading_number16(line.c_str());

    if (!control.extended_info) control.drop_file_kind = kind_dorinfo;
    return true;
}

}  // namespace dk::dropfile
