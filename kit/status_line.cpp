// The status-line styles: rows 24 and 25 of the local screen, for the sysop
// only, and the sysop key table that goes with each style.
//
// Styles are enabled by the program's personality hook (select_personality);
// without it, or with an empty or unknown Personality name, STANDARD holds.
//
// Key tables. Every style keeps the Alt keys of STANDARD for the actions, so
// the key help of line 7 is right in all of them; they differ in the keys
// that pick status lines and change the caller's minutes:
//
//   action            STANDARD   REMOTEACCESS  WILDCAT    PCBOARD
//   hang up           Alt-H      Alt-H         Alt-H      Alt-H
//   drop to BBS       Alt-D      Alt-D         Alt-D      Alt-D
//   DOS shell         Alt-J      Alt-J         Alt-J      Alt-J
//   chat              Alt-C      Alt-C         Alt-C      Alt-C
//   sysop next        Alt-N      Alt-N         Alt-N      Alt-N
//   lock out          Alt-L      Alt-L         Alt-L      Alt-L
//   keyboard off      Alt-K      Alt-K         Alt-K      Alt-K
//   minute more       Up         Up            PgUp       Up
//   minute less       Down       Down          PgDn       Down
//   status lines 0-6  F1, -      F1-F7         F1-F4, -   F1-F6, -
//   status line 7     F9         F9            F9         F9
//   status line 8     F10        F10           F10        F10
//
// Status lines: 0 the caller (name, location, security, minutes, speed,
// node), 1 phones and dates, 2 call statistics, 3 drop file and terminal,
// 4 time, 5 the BBS, 6 page reason and comment, 7 the key help, 8 none.
// Lines 0 to 6 end row 25 with an indicator: chat, paging, caller's
// keyboard off, sysop next.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/status_line.h"

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/screen/local_screen.h"
#include "kit/textutil/letter_case.h"

namespace dk {

namespace {

enum Style { standard = 0, remote_access, wildcat, pcboard, style_count };

const char* const style_names[style_count] = {"STANDARD", "REMOTEACCESS", "WILDCAT", "PCBOARD"};

constexpr std::uint16_t alt_h = 0x2300, alt_d = 0x2000, alt_j = 0x2400, alt_c = 0x2E00,
                        alt_n = 0x3100, alt_l = 0x2600, alt_k = 0x2500;
constexpr std::uint16_t up = 0x4800, down = 0x5000, page_up = 0x4900, page_down = 0x5100;
constexpr std::uint16_t f1 = 0x3B00, f9 = 0x4300, f10 = 0x4400;

struct StyleKeys {
    std::uint16_t minute_up, minute_down;
    int status_keys;  // lines 0 .. status_keys-1 on F1 onwards
};

constexpr StyleKeys style_keys[style_count] = {
    {up, down, 1},
    {up, down, 7},
    {page_up, page_down, 4},
    {up, down, 6},
};

struct StyleColours {
    std::uint8_t top, bottom, mark;
};

constexpr StyleColours style_colours[style_count] = {
    {0x70, 0x70, 0xF0},
    {0x1F, 0x1E, 0x9F},
    {0x4F, 0x4E, 0xCF},
    {0x3F, 0x30, 0xBF},
};

constexpr char help_row[] =
    "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";

template <std::size_t N>
std::string_view text(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// An 80-column row built from pieces; anything past column 80 is cut.
class Row {
public:
    Row& at(int col, std::string_view s, std::size_t width = 80) {
        if (col < 1 || col > 80) return *this;
        std::size_t room = static_cast<std::size_t>(80 - (col - 1));
        std::size_t n = s.size();
        if (n > width) n = width;
        if (n > room) n = room;
        cells_.replace(static_cast<std::size_t>(col - 1), n, s.substr(0, n));
        return *this;
    }
    const std::string& str() const { return cells_; }

private:
    std::string cells_ = std::string(80, ' ');
};

std::string num(long long n) { return std::to_string(n); }

std::string speed() {
    if (control.baud == 0) return "Local";
    return num(control.baud) + " bps";
}

std::string terminal() {
    if (control.rip_mode) return "RIP";
    if (control.avatar_mode) return "AVATAR";
    if (control.ansi_mode) return "ANSI";
    return "ASCII";
}

std::string drop_file_name() {
    switch (control.drop_file_kind) {
    case kind_dorinfo: return "DORINFO.DEF";
    case kind_exitinfo_476: case kind_exitinfo_1493: case kind_exitinfo_644:
    case kind_exitinfo_2363: return "EXITINFO.BBS";
    case kind_chain_txt: return "CHAIN.TXT";
    case kind_sfdoors_dat: return "SFDOORS.DAT";
    case kind_callinfo_bbs: return "CALLINFO.BBS";
    case kind_door_sys_long: case kind_door_sys_short: case kind_door_sys_52: return "DOOR.SYS";
    case kind_door32_sys: return "DOOR32.SYS";
    case kind_custom: return "custom";
    default: return "none";
    }
}

std::string_view indicator() {
    if (phase() == Phase::in_chat) return "  In Chat ";
    if (control.wants_chat) return "  Paging  ";
    if (!caller_keys_enabled()) return "  Kbd Off ";
    if (control.sysop_next) return "SysopNext ";
    return {};
}

// Line 0 is where the styles differ most: each lays out the caller its way.
void caller_line(int style, Row& top, Row& bottom) {
    std::string sec = num(control.security_level);
    std::string mins = num(control.minutes_left);
    std::string node = num(control.node_number);
    switch (style) {
    case remote_access:
        top.at(2, std::string(text(control.caller_name)) + " of " +
                      std::string(text(control.caller_location)));
        bottom.at(2, "Security: " + sec + "  Time: " + mins + "  Baud: " + speed() + "  Node: " +
                         node);
        break;
    case wildcat:
        top.at(1, "User: ").at(7, text(control.caller_name), 35).at(44, "From: ")
            .at(50, text(control.caller_location), 25);
        bottom.at(1, "Sec " + sec + " | Mins " + mins + " | Speed " + speed() + " | Node " + node);
        break;
    case pcboard:
        top.at(1, "(" + node + ") " + std::string(text(control.caller_name)) + " - " +
                      std::string(text(control.caller_location)));
        bottom.at(1, "Sec(" + sec + ") Time(" + mins + ") Baud(" + speed() + ")");
        break;
    default:
        top.at(1, text(control.caller_name), 35).at(37, text(control.caller_location), 25)
            .at(64, "Security " + sec);
        bottom.at(1, "Minutes left " + mins).at(20, speed()).at(34, "Node " + node)
            .at(44, text(control.door_title), 26);
        break;
    }
}

void other_line(int line, Row& top, Row& bottom) {
    switch (line) {
    case 1:
        top.at(1, "Data phone " + std::string(text(control.caller_data_phone)) +
                      "   Voice phone " + std::string(text(control.caller_voice_phone)));
        bottom.at(1, "Last call " + std::string(text(control.caller_last_call_date)) + " " +
                         std::string(text(control.caller_last_call_time)) + "   First call " +
                         std::string(text(control.caller_first_call_date)));
        break;
    case 2:
        top.at(1, "Calls " + num(control.caller_times_called) + "   Uploads " +
                      num(control.caller_uploads) + " (" + num(control.caller_upload_kb) +
                      "k)   Downloads " + num(control.caller_downloads) + " (" +
                      num(control.caller_download_kb) + "k)");
        bottom.at(1, "Today " + num(control.caller_today_kb) + "k   Messages " +
                         num(control.caller_messages_posted) + "   Credit " +
                         num(control.caller_credit));
        break;
    case 3:
        top.at(1, "Drop file " + drop_file_name() + "   Terminal " + terminal());
        bottom.at(1, "Screen length " + num(control.screen_length) + "   Page pausing " +
                         (control.page_pausing ? "on" : "off"));
        break;
    case 4:
        top.at(1, "Login " + std::string(text(control.login_date)) + " " +
                      std::string(text(control.login_time)) + "   Minutes left " +
                      num(control.minutes_left));
        bottom.at(1, "Inactivity timeout " + num(control.inactivity_timeout) + " s");
        break;
    case 5:
        top.at(1, "BBS " + std::string(text(control.bbs_name)) + "   Sysop " +
                      std::string(text(control.sysop_name)));
        bottom.at(1, "Total calls " + num(control.bbs_total_calls) + "   Last caller " +
                         std::string(text(control.bbs_last_caller)));
        break;
    default:
        top.at(1, "Reason for page: ").at(18, text(control.page_reason), 62);
        bottom.at(1, text(control.caller_comment), 70);
        break;
    }
}

}  // namespace

StatusLineState status_line_state;

void reset_status_line_state() { status_line_state = StatusLineState{}; }

void select_personality() { status_line_state.personality_selected = true; }

int current_status_line() { return status_line_state.current; }

bool personality_selected() { return status_line_state.personality_selected; }

void mark_status_dirty() { status_line_state.dirty = true; }

void request_status_line(int line) {
    if (line != status_line_state.current && status_line_state.shown) status_line_state.requested = line;
}

bool status_line_news() {
    const StatusLineState& status = status_line_state;
    return status.dirty || status.toggled || status.requested >= 0;
}

bool refresh_status_line(bool due) {
    StatusLineState& status = status_line_state;
    bool redraw = status.toggled;
    status.toggled = false;
    if (status.requested >= 0) {
        if (status.requested != status.current) redraw = true;
        status.current = status.requested;
        status.requested = -1;
    }
    if (!redraw && !due && !status.dirty) return false;
    status.dirty = false;
    if (!status.shown) return true;
    // Line 8 shows nothing: its rows are blanked once, when it is chosen,
    // and left alone after that.
    if (status.current == status_line_off && !redraw) return true;
    draw_status_line(status.current);
    return true;
}

void apply_personality_style() {
    int style = standard;
    if (status_line_state.personality_selected) {
        std::string_view name = text(control.personality);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        for (int s = 0; s < style_count; ++s)
            if (same_but_case(name, style_names[s])) style = s;
    }
    status_line_state.personality_style = style;

    std::uint16_t* keys = control.sysop_keys;
    for (int a = 0; a < sysop_action_count; ++a) keys[a] = 0;
    keys[key_hang_up] = alt_h;
    keys[key_drop_to_bbs] = alt_d;
    keys[key_dos_shell] = alt_j;
    keys[key_chat] = alt_c;
    keys[key_sysop_next] = alt_n;
    keys[key_lock_out] = alt_l;
    keys[key_keyboard_off] = alt_k;
    keys[key_minute_up] = style_keys[style].minute_up;
    keys[key_minute_down] = style_keys[style].minute_down;
    for (int line = 0; line < style_keys[style].status_keys; ++line)
        keys[key_status_0 + line] = static_cast<std::uint16_t>(f1 + (line << 8));
    keys[key_status_0 + 7] = f9;
    keys[key_status_0 + 8] = f10;

    if (status_line_state.personality_selected && dropfile::initial_status_line() <= 8)
        status_line_state.current = dropfile::initial_status_line();
    status_line_state.requested = -1;
    status_line_state.dirty = true;
}

void draw_status_line(int line) {
    auto& screen = screen::local_screen();
    int style = status_line_state.personality_style;
    if (style < 0 || style >= style_count) style = standard;
    const StyleColours& colours = style_colours[style];
    // put_text leaves the cursor where the output window had it.
    if (line < 0 || line >= 8) {
        screen.fill(24, 1, 25, 80, screen::Cell{' ', 0x07});
        return;
    }
    Row top, bottom;
    if (line == 7) {
        top.at(1, help_row);
        bottom.at(1, text(control.status_help_line));
        screen.put_text(24, 1, top.str(), colours.top);
        screen.put_text(25, 1, bottom.str(), colours.bottom);
        return;
    }
    if (line == 0)
        caller_line(style, top, bottom);
    else
        other_line(line, top, bottom);
    std::string_view mark = indicator();
    if (!mark.empty()) bottom.at(71, std::string(10, ' '));
    screen.put_text(24, 1, top.str(), colours.top);
    screen.put_text(25, 1, bottom.str(), colours.bottom);
    if (!mark.empty()) screen.put_text(25, 71, mark, colours.mark);
}

}  // namespace dk
