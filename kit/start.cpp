// The kit's start (dk::start): the configuration reader, the drop-file
// search and intake, the kit's defaults, the caller's line, the timers and
// the local screen.
//
// dk::start hands over to the configuration reader when the program set
// one; the reader, once it has read the file, carries on with the drop
// file (start_after_config). Start-up failures (no readable drop file, no
// memory) are told to the sysop alone and end the process with
// start_state.critical_errorlevel before anything reaches the caller.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kit/start.h"

#include "kit/control.h"
#include "kit/dropfile/dropfile.h"
#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/leave.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"
#include "kit/textutil/letter_case.h"

namespace dk {

namespace {

// The names the drop-file search looks for, by index: also the order of
// preference between files of the same age. DOOR32.SYS comes first, as
// the one format that can name the caller's line.
enum SearchName : int {
    name_door32_sys,
    name_exitinfo,
    name_node_dorinfo,
    name_dorinfo1,
    name_chain_txt,
    name_sfdoors_dat,
    name_door_sys,
    name_callinfo_bbs,
    search_name_count,
};

[[noreturn]] void critical_exit(const char* text, const std::string& detail = {}) {
    std::string message = "Critical Error [Door Kit]: ";
    message += text;
    message += "\n";
    message += detail;
    sysop_message(message);
    enter_phase(Phase::ended);
    platform::current().process->exit(start_state.critical_errorlevel);
    std::abort();  // the process has ended
}

// SYSOP.LOG in the door log's directory (the door log's name as it was
// given, DOS style or not).
std::string sysop_log_beside(std::string_view door_log) {
    const std::size_t end = door_log.find_last_of("/\\:");
    return std::string(door_log.substr(0, end == std::string_view::npos ? 0 : end + 1)) + "SYSOP.LOG";
}

// The sysop log from the root: SysopLog, else beside the door log.
std::string sysop_log_path() {
    if (!config_sysop_log().empty()) return local_path(config_sysop_log());
    return local_path(sysop_log_beside(control.log_file_name[0] ? control.log_file_name : "DOOR.LOG"));
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The first drop file of the search that is there but would not open
// (EMFILE, EACCES ...), and why: what the sysop is told then is that, not
// that none was found.
struct Unopened {
    std::string path;
    int error = 0;
};
Unopened unopened;

// `shown` is the path as the sysop's places name it, when it differs from
// the one opened.
bool readable(const std::string& path, const std::string& shown = {}) {
    DosFile f;
    if (f.open(path, "r")) return true;
    const int error = f.error_number();
    if (unopened.error == 0 && error != ENOENT && error != ENOTDIR) unopened = {shown.empty() ? path : shown, error};
    return false;
}

// The DORINFO file of this node.
std::string dorinfo_name(std::uint16_t node) {
    char name[16];
    if (node <= 9) std::snprintf(name, sizeof name, "DORINFO%d.DEF", node);
    else if (node <= 35) std::snprintf(name, sizeof name, "DORINFO%c.DEF", 'A' + (node - 10));
    else std::snprintf(name, sizeof name, "DORINFO1.DEF");
    return name;
}

bool is_dorinfo_name(const std::string& name) {
    const std::string up = upper_case(name);
    return up.size() == 12 && up.compare(0, 7, "DORINFO") == 0 && ends_with(up, ".DEF");
}

// Reads the drop file of the given index from start_state.drop_file_path (and
// start_state.drop_file_dir for EXITINFO.BBS). False when it cannot be read.
bool read_drop_file(int index) {
    using namespace dropfile;
    const std::string path = start_state.drop_file_path;
    switch (index) {
    case name_door32_sys: return read_door32_sys(path);
    case name_exitinfo: {
        const std::string dir = start_state.drop_file_dir;
        control.drop_file_kind = kind_none;
        read_exitinfo(dir);
        if (control.drop_file_kind == kind_none) return false;
        // The DORINFO1.DEF beside the record does not change the kind.
        std::uint8_t kind = control.drop_file_kind;
        bool ok = read_dorinfo(dir + "DORINFO1.DEF");
        control.drop_file_kind = kind;
        return ok;
    }
    case name_node_dorinfo:
    case name_dorinfo1:
        if (!read_dorinfo(path)) return false;
        control.drop_file_kind = kind_dorinfo;
        return true;
    case name_chain_txt: return read_chain_txt(path);
    case name_sfdoors_dat: return read_sfdoors_dat(path);
    case name_door_sys: return read_door_sys(path);
    case name_callinfo_bbs: return read_callinfo_bbs(path);
    default: return false;
    }
}

// Where the drop file is looked for first, and who said so: the command
// line's drop file wins over BBSDir.
struct FirstPlace {
    std::string path;   // a directory or the drop file itself; empty: none
    const char* source;
};

FirstPlace first_place() {
    if (!start_state.call_options.drop_file.empty()) return {start_state.call_options.drop_file, "the command line (-D)"};
    return {control.bbs_dir, "BBSDir"};
}

// The first place naming a readable file: the format its name ends in. -1
// when it names no file, or a file of no known name (the search runs then).
int named_drop_file(const char* const* names) {
    const std::string bbs = first_place().path;
    if (bbs.empty() || bbs.size() >= sizeof start_state.drop_file_path || !dos_path::is_regular_file(bbs) ||
        !readable(bbs))
        return -1;
    const std::string up = upper_case(bbs);
    int index = -1;
    if (ends_with(up, ".DEF") && up.size() >= 12 && up.compare(up.size() - 12, 7, "DORINFO") == 0) {
        index = name_node_dorinfo;
    } else {
        for (int i = 0; i < search_name_count; ++i) {
            if (ends_with(up, upper_case(names[i]))) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) return -1;
    set_text(start_state.drop_file_path, bbs);
    // EXITINFO.BBS brings its DORINFO1.DEF: both are taken from the
    // directory the path names, not from the current one.
    if (index == name_exitinfo)
        set_text(start_state.drop_file_dir, bbs.substr(0, bbs.size() - std::strlen(names[name_exitinfo])));
    else set_text(start_state.drop_file_dir, "");
    return index;
}

// A directory the drop-file search looks in, with its separator, and
// where it came from.
struct SearchPlace {
    std::string dir;
    const char* source;
};

// The first place (the command line's or bbs_dir), the current directory,
// then those RA, QUICK, PCB and BBS name.
std::vector<SearchPlace> search_places() {
    auto& process = *platform::current().process;
    std::vector<SearchPlace> places;
    const FirstPlace first = first_place();
    if (!first.path.empty()) places.push_back({first.path, first.source});
    places.push_back({".\\", "the current directory"});
    for (const char* variable : {"RA", "QUICK", "PCB", "BBS"}) {
        std::string value;
        if (process.get_env(variable, value)) places.push_back({value, variable});
    }
    for (SearchPlace& place : places)
        if (!place.dir.empty() && place.dir.back() != '\\' && place.dir.back() != '/') place.dir += '\\';
    return places;
}

// A directory of the search as the sysop knows it: where it came from and
// where it is on this system.
std::string place_text(const SearchPlace& place) {
    const std::string local = local_path(place.dir);
    std::string text = "  " + place.dir + " (" + place.source;
    if (!dos_path::exists(local)) text += ", no such directory here: " + local;
    else if (local != place.dir) text += ": " + local;
    return text + ")\n";
}

// What the sysop needs when no drop file was found: every name and every
// place the search tried.
std::string search_report(const char* const* names, int count) {
    std::string text = "No drop file found. Looked for";
    if (unopened.error != 0) {
        const std::string local = local_path(unopened.path);
        text = "Could not open " + (local == unopened.path ? local : unopened.path + " (" + local + ")") + ": " +
               std::strerror(unopened.error) + ". No other drop file found. Looked for";
    }
    std::vector<std::string> listed;
    for (int i = 0; i < count; ++i) {
        if (std::find(listed.begin(), listed.end(), names[i]) != listed.end()) continue;
        text += listed.empty() ? " " : ", ";
        text += names[i];
        listed.emplace_back(names[i]);
    }
    text += " (any case) in:\n";
    const FirstPlace first = first_place();
    if (first.path.size() >= sizeof start_state.drop_file_path)
        text += std::string("  (") + first.source + " names a path longer than the " +
                std::to_string(sizeof start_state.drop_file_path - 1) + " characters the door keeps)\n";
    else if (!first.path.empty() && dos_path::is_regular_file(first.path))
        text += std::string("  (") + first.source +
                " names a file, but no drop file the door could open: it was searched as a directory)\n";
    for (const SearchPlace& place : search_places()) text += place_text(place);
    std::string unset;
    for (const char* variable : {"RA", "QUICK", "PCB", "BBS"}) {
        std::string value;
        if (platform::current().process->get_env(variable, value)) continue;
        unset += unset.empty() ? "" : ", ";
        unset += variable;
    }
    if (!unset.empty()) text += "Not set: " + unset + ".\n";
    return text;
}

std::string unreadable_report(int index) {
    const std::string path = start_state.drop_file_path;
    const std::string local = local_path(path);
    const std::string where = local == path ? path : path + " (" + local + ")";
    if (index == name_exitinfo)
        return "Could not read " + where + " with the DORINFO1.DEF beside it: one of them is missing, "
               "too short or ends early.\n";
    return "Could not read " + where + ": it ends early or is not what its name says.\n";
}

void choose_and_read_drop_file() {
    const std::string node_name = dorinfo_name(control.node_number);
    const char* names[search_name_count] = {
        "DOOR32.SYS",  "EXITINFO.BBS", node_name.c_str(), "DORINFO1.DEF",
        "CHAIN.TXT",   "SFDOORS.DAT",  "DOOR.SYS",        "CALLINFO.BBS",
    };
    unopened = Unopened{};
    int index = named_drop_file(names);
    if (index < 0) {
        std::string path, dir;
        std::uint8_t found = find_drop_file(names, search_name_count, path, &dir);
        if (found == 255) {
            control.drop_file_kind = kind_none;
            critical_exit("Unable to read door information (drop) file.\n",
                          search_report(names, search_name_count));
        }
        index = found;
        set_text(start_state.drop_file_path, path);
        set_text(start_state.drop_file_dir, dir);
    }
    if (!read_drop_file(index)) {
        control.drop_file_kind = kind_none;
        critical_exit("Unable to read door information (drop) file.\n", unreadable_report(index));
    }
}

void apply_local_mode() {
    control.drop_file_kind = kind_none;
    control.baud = 0;
    control.ansi_mode = 1;
    control.minutes_left = 60;
    // The sysop at his own keyboard has the highest level: every area open
    // to a level is open to him. Level 0 is the locked-out caller's.
    control.security_level = 0xFFFF;
    if (const char* bbs_name = config_bbs_name()) set_text(control.caller_location, bbs_name);
    else if (control.bbs_name[0] != '\0') set_text(control.caller_location, control.bbs_name);
    else set_text(control.caller_location, "Unknown Location");
}

// The drop-file formats that carry the caller's screen length.
bool drop_file_gives_screen_length() {
    switch (control.drop_file_kind) {
    case kind_exitinfo_476: case kind_exitinfo_1493: case kind_exitinfo_644: case kind_exitinfo_2363:
    case kind_chain_txt: case kind_callinfo_bbs: case kind_door_sys_long: case kind_door_sys_52:
        return true;
    case kind_custom: return config_gives_screen_length();
    default: return false;
    }
}

}  // namespace

// Where the drop file says nothing of the caller's screen, the window size
// his telnet client reports, or his pty has, sets it (rows less one, as
// BBSes count). Only a change of the window does: the length the program
// set itself stands until the caller's window changes.
void watch_caller_window() {
    auto* line = platform::current().line;
    if (control.baud == 0 || line == nullptr) return;
    const std::uint16_t rows = line->caller_rows();
    if (rows == start_state.caller_rows_seen) return;
    start_state.caller_rows_seen = rows;
    if (rows >= 2 && !drop_file_gives_screen_length()) control.screen_length = static_cast<std::uint16_t>(rows - 1);
}

namespace {

void open_caller_line() {
    start_state.saved_baud = control.baud;
    // LockedBPS 0 would turn a remote call into a local one.
    if (control.baud != 0 && control.locked_bps != 1 && control.locked_bps != 0)
        control.baud = control.locked_bps;
    // SerialPort replaces the drop file's port in a local call too: the
    // drop file written back carries it.
    if (control.serial_port != 255) control.port_number = static_cast<std::int8_t>(control.serial_port);
    platform::configure_posix(caller_line_settings());  // the line chosen by choose_caller_line()
    auto* line = platform::current().line;
    if (control.baud != 0 && line) line->open(control.baud);
    watch_caller_window();
}

}  // namespace

void start_after_config() {
    auto& process = *platform::current().process;
    // No multitasker to find: the idle wait blocks in poll().
    start_state.start_time = steady_seconds();

    try {
        dropfile::allocate_raw_lines();
    } catch (const std::bad_alloc&) {
        critical_exit("Not enough memory.\n");
    }

    std::string task;
    if (process.get_env("TASK", task)) control.node_number = static_cast<std::uint16_t>(dropfile::leading_number16(task.c_str()));
    else if (control.configured_node != -1) control.node_number = static_cast<std::uint16_t>(control.configured_node);
    else if (control.node_number == 0) control.node_number = 1;
    // The node the BBS's command line gives wins over all of them, and
    // over the drop file's own below.
    if (start_state.call_options.node) control.node_number = *start_state.call_options.node;

    if (control.drop_file_kind == kind_custom) {
        if (control.minutes_left == 0) control.minutes_left = 30;
        if (control.port_number == -1) control.baud = 0;
    } else {
        apply_caller_defaults();
    }

    try {
        allocate_key_queue(control.key_queue_size ? control.key_queue_size : 256);
    } catch (const std::bad_alloc&) {
        critical_exit("Not enough memory.\n");
    }

    control.wants_chat = 0;
    control.sysop_next = 0;
    control.page_reason[0] = '\0';

    // A BBS that names the caller's line on the command line says the call
    // is remote: what the drop file's search tells the sysop must not reach
    // the caller when standard error is that line.
    if (!control.local_mode && start_state.call_options.handle) {
        platform::PosixSettings early;
        early.caller_line = config_caller_line();
        early.line_handle = *start_state.call_options.handle >= 0 ? *start_state.call_options.handle : -1;
        early.sysop_log = sysop_log_path();
        platform::route_sysop_lines(early);
    }
    if (control.local_mode) apply_local_mode();
    else if (control.drop_file_kind != kind_custom) choose_and_read_drop_file();
    if (start_state.call_options.node) control.node_number = *start_state.call_options.node;

    // After the drop file.
    control.paging_start = 480;
    control.paging_end = 1320;
    control.paging_state = 2;
    control.inactivity_timeout = 200;
    control.clear_at_exit = 1;
    apply_kit_text_defaults();
    if (control.log_file_name[0] == '\0') set_text(control.log_file_name, "DOOR.LOG");
    if (control.door_title[0] == '\0') set_text(control.door_title, "Door Kit");

    start_state.minutes_at_start = control.minutes_left;
    if (control.max_door_minutes >= 1 && control.max_door_minutes <= 1440 &&
        control.minutes_left > static_cast<std::int16_t>(control.max_door_minutes)) {
        control.held_back_minutes =
            static_cast<std::int16_t>(control.minutes_left - control.max_door_minutes);
        control.minutes_left = static_cast<std::int16_t>(control.max_door_minutes);
    }

    if (control.sysop_name[0] == '\0') set_text(control.sysop_name, "Sysop");
    if (control.local_mode && control.caller_name[0] == '\0')
        set_text(control.caller_name, config_sysop_name() ? config_sysop_name() : control.sysop_name);

    choose_caller_line();
    open_caller_line();

    start_background_timers(start_state.start_time);
    screen::local_screen().reset();
    apply_personality_style();

    if (!start_state.safety_net_registered) {
        start_state.safety_net_registered = true;
        platform::current().process->at_exit(exit_safety_net);
    }
    if (control.rip_mode) clear_screen();
    // Why the caller is not on the descriptor the BBS named, once the
    // sysop's screen is there to show it.
    if (!line_choice_note().empty()) sysop_message(line_choice_note());
}

StartState start_state;

void reset_start_state() { start_state = StartState{}; }

std::int64_t start_time() { return start_state.start_time; }

std::int16_t minutes_at_start() { return start_state.minutes_at_start; }

std::uint32_t drop_file_baud() { return start_state.saved_baud; }

const char* drop_file_path() { return start_state.drop_file_path; }

const char* drop_file_dir() { return start_state.drop_file_dir; }

const CallOptions& call_options() { return start_state.call_options; }

std::uint8_t find_drop_file(const char* const* names, int count, std::string& path, std::string* dir) {
    for (const SearchPlace& place : search_places()) {
        // Each place's directory is read once for all the names.
        const dos_path::Directory directory(place.dir);
        int choice = -1;
        std::int64_t choice_stamp = 0;
        std::string choice_path;
        for (int i = 0; i < count && i < 255; ++i) {
            // Once the node's own DORINFO file is the choice, the general
            // DORINFO1.DEF is not looked at.
            if (choice >= 0 && is_dorinfo_name(names[choice]) && upper_case(names[i]) == "DORINFO1.DEF") continue;
            std::string candidate = place.dir + names[i];
            // A path the kit could not keep whole cannot be written back.
            if (candidate.size() >= sizeof start_state.drop_file_path) continue;
            platform::FileInfo info;
            std::string found;
            if (!directory.facts(names[i], info, &found) || info.type != platform::FileInfo::Type::regular) continue;
            std::int64_t stamp = dos_path::two_second_stamp(info.modified);
            if (choice >= 0 && stamp <= choice_stamp + 10) continue;
            if (!readable(found, candidate)) continue;
            choice = i;
            choice_stamp = stamp;
            choice_path = candidate;
        }
        if (choice >= 0) {
            path = choice_path;
            if (dir) *dir = place.dir;
            return static_cast<std::uint8_t>(choice);
        }
    }
    return 255;
}

void apply_custom_file_defaults() {
    apply_caller_defaults();
    control.ansi_mode = 1;
    control.minutes_left = 0;
    set_text(control.caller_name, "Unknown User");
    set_text(control.caller_location, "Unknown Location");
    control.security_level = 1;
}

void apply_caller_defaults() {
    control.ansi_mode = 0;
    control.avatar_mode = 0;
    control.rip_mode = 0;
    control.caller_flags = 0x06;
    control.screen_length = 23;
    control.page_pausing = 1;
    control.page_duration = 15;
}

void apply_kit_text_defaults() {
    auto text_default = [](auto& field, const char* text) {
        if (field[0] == '\0') set_text(field, text);
    };
    text_default(control.inactivity_expired_text,
                 "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r");
    text_default(control.inactivity_warning_text,
                 "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r");
    text_default(control.time_warning_text,
                 "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r");
    text_default(control.time_expired_text,
                 "\n\rSorry, you have used up of your time for this session.\n\r\n\r");
    text_default(control.shell_begin_text, "\n\rPlease wait a moment...\n\r");
    text_default(control.shell_end_text, "\n\r...Thanks for waiting\n\r\n\r");
    text_default(control.chat_begin_text,
                 "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r");
    text_default(control.chat_end_text, "\n\rChat mode ended.\n\r\n\r");
    text_default(control.terminating_call_text, "Terminating Call");

    // The program sets its own prompt and help line after the start.
    set_text(control.more_prompt, "Press [Enter] to continue, [S]top or [N]onstop");
    control.more_continue_key = '\r';
    control.more_stop_key = 'S';
    control.more_nonstop_key = 'N';
    set_text(control.status_help_line,
             "  [\x18/\x19] Minutes +/-   [F1] Status   [F9] Keys   [F10] Status off   [Alt-N] Next");

    fill_word_tables();

    // A colour of 0 (black on black) was not set.
    struct ColourDefault {
        std::uint8_t* field;
        std::uint8_t value;
    };
    const ColourDefault colours[] = {
        {&control.chat_user_colour, 0x0F},
        {&control.chat_sysop_colour, 0x0C},
        {&control.file_list_title_colour, 0x0F},
        {&control.file_list_name_colour, 0x0E},
        {&control.file_list_size_colour, 0x0D},
        {&control.file_list_description_colour, 0x03},
        {&control.file_list_offline_colour, 0x0C},
        {&control.page_prompt_colour, 0x0F},
        {&control.popup_menu_title_colour, 0x74},
        {&control.popup_menu_border_colour, 0x70},
        {&control.popup_menu_text_colour, 0x70},
        {&control.popup_menu_key_colour, 0x7F},
        {&control.popup_menu_highlight_colour, 0x07},
        {&control.popup_menu_high_key_colour, 0x0F},
    };
    for (const auto& c : colours)
        if (*c.field == 0) *c.field = c.value;
}

void set_line_options(const LineOptions& options) { start_state.line_options = options; }

void set_call_options(const CallOptions& options) { start_state.call_options = options; }


platform::PosixSettings caller_line_settings() {
    platform::PosixSettings settings;
    settings.caller_line = config_caller_line();
    settings.port_number = control.port_number;
    settings.receive_buffer = control.receive_buffer_size;
    settings.transmit_buffer = control.transmit_buffer_size;
    settings.local = control.baud == 0;
    settings.node = control.node_number;
    settings.runtime_dir = config_runtime_dir();
    settings.installation_dir = config_directory(door_start_dir());
    settings.sysop_log = sysop_log_path();
    settings.telnet = start_state.line_options.telnet.value_or(
        config_telnet().value_or(handle_speaks_telnet()));
    settings.line_handle = chosen_line_handle();
    settings.utf8 = start_state.line_options.charset.value_or(config_charset()) == CallerCharset::utf8;
    settings.ansi = control.ansi_mode != 0;
    settings.avatar = control.avatar_mode != 0;
    return settings;
}

void start() {
    if (kit_started()) return;
    enter_phase(Phase::starting);
    reserve_end_descriptors();
    fill_word_tables();
    if (control.personality_module) control.personality_module();
    if (control.baud != 0) control.locked_bps = control.baud;
    if (control.port_number != 0) control.serial_port = static_cast<std::uint8_t>(control.port_number);
    // The reader carries on with start_after_config() once it has read the
    // file; a reader of the program's that does not leaves the start as it is.
    if (control.config_reader) control.config_reader();
    else start_after_config();
    if (phase() == Phase::starting) enter_phase(Phase::running);
}

}  // namespace dk
