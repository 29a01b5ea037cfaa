// The kit's own state: what its modules share and the program never sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/kit.h"
#include "kit/platform/seam.h"

namespace dk {

enum class DisplayRequest : std::uint8_t { none, pause, stop };

struct KitState {
    // --- start-up and drop file ------------------------------------------
    bool kit_active = false;
    bool config_in_progress = false;
    bool config_done = false;
    bool safety_net_registered = false;
    bool leave_in_progress = false;
    std::uint8_t critical_errorlevel = 0;
    char drop_file_path[120] = "";
    char drop_file_dir[120] = "";
    // 25 buffers of 80 characters plus terminator; empty vector when freed.
    std::vector<std::array<char, 81>> raw_lines;
    std::int64_t start_time = 0;                   // steady seconds (steady_seconds())
    std::int16_t minutes_at_start = 0;
    std::uint32_t saved_baud = 0;
    std::uint8_t door_sys_speed_flag = 0;
    std::int16_t chain_sysop_flag = 0;
    std::int16_t chain_cosysop_flag = 0;

    // --- DOOR32.SYS: where the file says the caller's line is -------------
    // Comm type 0 local, 1 serial, 2 telnet (-1: no DOOR32.SYS was read);
    // the handle, a descriptor number the BBS let the door inherit (-1
    // none); the speed a remote call takes. Read through the accessors in
    // kit/dropfile/dropfile.h.
    std::int8_t door32_comm_type = -1;
    int door32_handle = -1;
    std::uint32_t door32_speed = 0;

    // --- configuration reader --------------------------------------------
    std::string caller_line = "stdio";            // CallerLine
    std::vector<std::pair<char, std::string>> dos_drives;  // DosDrive
    bool door_dir_set = false;
    std::string dir_before_door_dir;
    bool cfg_paging_set = false;
    std::uint16_t cfg_paging_start = 0, cfg_paging_end = 0;
    bool cfg_inactivity_set = false;
    std::uint16_t cfg_inactivity = 0;
    bool cfg_sysop_name_set = false;
    char cfg_sysop_name[40] = "";
    bool cfg_bbs_name_set = false;
    char cfg_bbs_name[40] = "";
    bool cfg_page_duration_set = false;
    std::uint8_t cfg_page_duration = 15;
    bool custom_file_open = false;

    // --- EXITINFO.BBS ----------------------------------------------------
    std::vector<std::uint8_t> exitinfo_buffer;     // 644 or 2363 bytes as read
    std::vector<std::uint8_t> exitinfo_extension;  // 1017 bytes (kind 2)
    std::uint8_t initial_status_line = 0;

    // --- output and keys -------------------------------------------------
    std::int16_t current_attribute = -1;
    std::vector<std::uint8_t> key_queue;           // key_queue_size slots
    std::size_t key_head = 0, key_tail = 0;
    bool print_buffer_ready = false;

    // --- background duties -----------------------------------------------
    // The watches count steady seconds: a step of the calendar (NTP, a
    // resumed machine, the sysop setting the date) neither ends a call nor
    // freezes its minutes.
    bool poll_active = false;
    std::int64_t last_key_time = 0;
    std::uint16_t seen_inactivity_timeout = 200;
    bool inactivity_warned = false;
    std::int64_t next_minute = 0;
    std::int64_t next_status_refresh = 0;
    bool status_dirty = true;
    int current_status_line = 0;
    int requested_status_line = -1;
    bool status_shown = true;
    bool status_toggled = false;
    bool personality_selected = false;
    int personality_style = 0;                     // 0 STANDARD, 1 RA, 2 WILDCAT, 3 PCBOARD
    bool caller_keys_enabled = true;
    bool last_key_local = false;
    bool chat_active = false;
    bool in_hook = false;
    bool chat_request = false;
    DisplayRequest display_request = DisplayRequest::none;
    std::uint32_t last_poll_tick = 0;
    std::uint64_t last_pass_stamp = 0;             // the clock's stamp at the last full pass
    bool pass_stamp_seen = false;
    bool last_pass_quiet = false;                  // the last poll found the stamp of the pass before

    // --- the node's console ----------------------------------------------
    std::string runtime_dir;                       // RuntimeDir
    std::string activity = "main menu";            // where the caller is (dk::set_activity)
    std::uint32_t activity_version = 0;            // moves with every new activity
    std::uint32_t published_activity = ~0u;        // what the console was last told
    std::int16_t published_minutes = 0;
    bool send_waited = false;                      // a send had to wait for the line to take it
    const char* leave_reason = nullptr;            // a more telling meaning of errorlevel
    std::uint8_t leave_reason_level = 0;           // leave_reason_level

    // --- output waiting for room -------------------------------------------
    std::int64_t output_stalled_since_ms = -1;     // steady ms of the first wait with nothing taken; -1: moving
    std::uint16_t output_stall_limit = 0;          // the inactivity time last in force (s); 0: none seen
    bool stalled_pass_active = false;              // the watches run from inside a pass's own output
    // --- the caller's line: its layers -------------------------------------
    std::optional<bool> cfg_telnet;                // Telnet (unset: as the line's kind suggests)
    CallerCharset cfg_charset = CallerCharset::cp437;  // CallerCharset
    LineOptions line_options;                      // the program's command line: wins
    bool screen_length_given = false;              // a custom drop file's ScreenLength line
    // --- the caller's line on a handed-over descriptor ---------------------
    CallOptions call_options;                      // the program's command line: wins
    int line_handle = -1;                          // the caller's line's descriptor; -1: CallerLine
    bool handle_speaks_telnet = false;             // a handed-over telnet socket: telnet unless Telnet No
    std::string line_note;                         // for the sysop once the start is done
};

extern KitState kit;

// Puts the kit's state back to what it is before the first start; tests
// use it between cases.
void reset_kit_for_tests();

// Queues a key byte; false when the queue is full and the key was dropped.
bool queue_key(std::uint8_t key);
// Notes the display request a key asks for (P pauses; S, s, Ctrl-C,
// Ctrl-K and Ctrl-X stop).
void note_display_request(std::uint8_t key);

// Marks a program hook (after_chat, after_shell) called from the background
// duties as running, for the life of the object: the shell key is ignored
// and the chat key deferred meanwhile.
struct HookScope {
    bool previous = kit.in_hook;
    HookScope() { kit.in_hook = true; }
    ~HookScope() { kit.in_hook = previous; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

// --- between the kit's modules ---------------------------------------------
// (start.cpp) The caller's terminal before a drop file says otherwise: no
// graphics, screens cleared, page pausing on, 23 lines, 15 rings a page.
void apply_caller_defaults();
// (start.cpp) What a drop file that names few fields starts from (the
// custom drop file, DOOR32.SYS): the caller defaults with ANSI on, no
// minutes, "Unknown User" of "Unknown Location" at security level 1.
void apply_custom_file_defaults();
// (start.cpp) The defaults of the kit's texts, keys and dialog colours.
void apply_kit_text_defaults();
// (status_line.cpp) Applies the Personality name: the status-line style and
// its sysop key table (STANDARD when the name is empty or unknown, or when
// the program did not enable the styles).
void apply_personality_style();
// (poll.cpp) Seconds of the steady clock, in which the kit's durations
// (inactivity, the minute counter, time in the door) are counted; the
// calendar is for dates, banners and paging hours.
std::int64_t steady_seconds();
// (poll.cpp) Starts the watches at the caller's start time (steady
// seconds): last key now, next minute in 60 s, the status line in 3 s.
void start_background_timers(std::int64_t start);
// (poll.cpp) One turn of waiting while the caller's line takes no output.
// The background duties go on: a whole pass, or, for output sent from
// inside a pass, the watches that need no output of their own (signals,
// carrier, time, inactivity, the sysop's and the caller's keys). Output
// that has not moved for the inactivity time ends the call as inactivity
// does. False when the rest of the output is to be dropped (the door is
// ending).
bool wait_for_line_room();
// (poll.cpp) Gives up the time slice: draws the local screen for the sysop,
// then blocks until input (or room for output, with for_output) or the next
// timer the kit cares about (minute, status refresh, inactivity), at most
// max_ms. Never busy-waits.
void idle_wait(bool for_output = false, int max_ms = 1000);
// (status_line.cpp) Draws status line `line` (0 to 7) of the style in force
// on rows 24 and 25 of the local screen; line 8 blanks them.
void draw_status_line(int line);
// (run.cpp) The sysop's shell key: runs the shell on the sysop's terminal,
// its time not charged to the caller. Does nothing without a terminal.
void run_sysop_shell();
// (config.cpp) Fills the slots of the keyword, line-type and colour-word
// tables that the program left empty with their default words.
void fill_word_tables();
// (start.cpp) Looks for the named files in bbs_dir, the current directory
// and the RA, QUICK, PCB and BBS directories. Returns the index chosen (255
// for none) with its path and, when dir is given, the directory it was
// found in, separator included.
std::uint8_t find_drop_file(const char* const* names, int count, std::string& path,
                            std::string* dir);
// (console.cpp) Tells the node's console the call's status when it changed.
void publish_status();
// (console.cpp) The sysop's line at the end of the call: node, caller,
// errorlevel and what it means.
void report_call_end(std::uint8_t errorlevel);
// (console.cpp) Sets the activity for the life of the object, then puts
// the one before back (the page, the chat).
struct ActivityScope {
    explicit ActivityScope(const char* activity);
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
    std::string previous;
};
// (config.cpp) The RuntimeDir setting of a configuration file, read alone.
std::string runtime_dir_setting(const char* config_path);
// (line_choice.cpp) Where the caller's line is, once the drop file is
// read: the descriptor the drop file or the command line names when it is
// of the right kind (kit.line_handle, which a socket may make a remote
// call), else stdin/stdout, with a note for the sysop why.
void choose_caller_line();
// (start.cpp) What the POSIX pieces are set up with for this call: the
// CallerLine setting, port, buffers, local or not, and the line's layers
// (the program's command line winning over the configuration file).
platform::PosixSettings caller_line_settings();
// (leave.cpp) Registered with the process's end: ends the door with
// errorlevel 6 when the program did not, and lets the process end as it was.
void exit_safety_net();

}  // namespace dk
