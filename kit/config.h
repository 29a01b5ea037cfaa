// The kit's configuration reader (config.cpp): the settings it keeps for
// the rest of the start and for the door's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit.h"

namespace dk {

struct ConfigState {
    std::string caller_line = "stdio";             // CallerLine
    std::vector<std::pair<char, std::string>> dos_drives;  // DosDrive
    bool door_dir_set = false;                     // DoorDir changed the directory ...
    std::string dir_before_door_dir;               // ... from this one, put back at the end
    bool paging_set = false;
    std::uint16_t paging_start = 0, paging_end = 0;
    bool inactivity_set = false;
    std::uint16_t inactivity = 0;
    bool sysop_name_set = false;
    char sysop_name[40] = "";
    bool bbs_name_set = false;
    char bbs_name[40] = "";
    bool page_duration_set = false;
    std::uint8_t page_duration = 15;
    bool custom_file_open = false;
    bool screen_length_given = false;              // a custom drop file's ScreenLength line
    std::string runtime_dir;                       // RuntimeDir
    std::string sysop_log;                         // SysopLog (empty: SYSOP.LOG beside the door log)
    bool ansi_clear = false;                       // ClearScreen ANSI: ESC [ 2 J ESC [ H, not a form feed
    std::optional<bool> telnet;                    // Telnet (unset: as the line's kind suggests)
    std::optional<bool> escape_controls;           // EscapeControls (unset: unless the line is clean)
    CallerCharset charset = CallerCharset::cp437;  // CallerCharset
    int open_error = 0;                            // why the file would not open (errno), 0: read
};

extern ConfigState config_state;
// Also forgets the DosDrive mapping the reader made.
void reset_config_state();

// What the file set, for the rest of the start and the call.
const std::string& config_caller_line();          // CallerLine
const std::string& config_runtime_dir();          // RuntimeDir
const std::string& config_sysop_log();            // SysopLog (empty: beside the door log)
const char* config_bbs_name();                    // BBSName; nullptr when not given
const char* config_sysop_name();                  // SysopName; nullptr when not given
bool config_gives_screen_length();                // a custom drop file's ScreenLength line
bool config_ansi_clear();                         // ClearScreen ANSI
std::optional<bool> config_telnet();              // Telnet (unset: as the line's kind suggests)
std::optional<bool> config_escape_controls();     // EscapeControls (unset: unless the line is clean)
CallerCharset config_charset();                   // CallerCharset
// The directory the door was started in: the one DoorDir left, else the
// current one.
std::string door_start_dir();
// Puts back the directory DoorDir left, at the end of the call.
void leave_door_dir();

// Fills the slots of the keyword, line-type and colour-word tables that the
// program left empty with their default words.
void fill_word_tables();
// Every keyword the reader knows itself, as the documentation writes them:
// the keyword table's defaults and this platform's own.
std::vector<std::string> known_config_keywords();
// The RuntimeDir setting of a configuration file, read alone.
std::string runtime_dir_setting(const char* config_path);
// The directory of the configuration file at control.config_path, from the
// root, a relative path taken from base_dir (the directory the door was
// started in): it names the installation the door's console belongs to.
std::string config_directory(const std::string& base_dir);

}  // namespace dk
