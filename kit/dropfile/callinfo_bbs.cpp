// CALLINFO.BBS: 31 lines, of which the kit uses ten; read only, the BBS
// gets nothing written back.
#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"

namespace dk::dropfile {

bool read_callinfo_bbs(const std::string& path) {
    DropFileLines lines;
    if (!lines.open(path, false)) return false;
    std::string& line = lines.line;
    for (int number = 1; number <= 31; ++number) {
        if (!lines.next_work(line)) return false;
        switch (number) {
        case 1: set_text(control.caller_name, name_case(cut(line, 35))); break;
        case 3: set_text(control.caller_location, name_case(cut(line, 25))); break;
        case 4: control.security_level = static_cast<std::uint16_t>(leading_number16(line.c_str())); break;
        case 5: control.minutes_left = leading_number16(line.c_str()); break;
        case 6: control.ansi_mode = char_at(line, 0) == 'M' ? 0 : 1; break;
        case 7: set_text(control.caller_password, without_line_feed(cut(line, 15))); break;
        case 17: set_text(control.caller_voice_phone, name_case(cut(line, 12))); break;
        case 23: control.screen_length = static_cast<std::uint16_t>(leading_number16(line.c_str())); break;
        case 29: control.port_number = static_cast<std::int8_t>(char_at(line, 3) - '1'); break;
        case 31: control.baud = static_cast<std::uint32_t>(leading_number32(line.c_str())); break;
        default: break;
        }
    }
    control.drop_file_kind = kind_callinfo_bbs;
    return true;
}

}  // namespace dk::dropfile
