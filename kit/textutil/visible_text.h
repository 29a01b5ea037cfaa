// Text that came from the caller or the drop file (a name, a location, a
// page reason), made safe to show on the sysop's screens and in the door
// log: a control byte there could retitle or clear a terminal, or rewrite
// what `tail -f` of the log shows, so each one (0x00-0x1F and DEL) becomes a
// blank. Every other byte, CP437's letters among them, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace dk {

constexpr bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

constexpr char visible_byte(char c) { return is_control_byte(c) ? ' ' : c; }

inline void append_visible(std::string& out, std::string_view text) {
    for (char c : text) out += visible_byte(c);
}

inline std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_visible(out, text);
    return out;
}

}  // namespace dk
