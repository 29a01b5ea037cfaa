// The kit's control record: one for the process. The program fills its
// hooks and a few settings before dk::start(); the kit fills the rest from
// the configuration file and the BBS's drop file.
//
// Texts are NUL-terminated character arrays. An array of N bytes holds a
// text of at most N - 1 characters; dk::set_text() is the one way the kit
// writes them, so no field is ever written past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dk {

// Copies src into a fixed text field, cut to the field's width.
template <std::size_t N>
void set_text(char (&dst)[N], std::string_view src) {
    std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    if (n) std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Appends to a fixed text field, cut to the field's width.
template <std::size_t N>
void append_text(char (&dst)[N], std::string_view src) {
    std::size_t have = ::strnlen(dst, N - 1);
    std::size_t room = N - 1 - have;
    std::size_t n = src.size() < room ? src.size() : room;
    if (n) std::memcpy(dst + have, src.data(), n);
    dst[have + n] = '\0';
}

// Errors kept in ControlRecord::error_code.
enum ErrorCode : std::uint8_t {
    error_none = 0,
    error_no_memory = 1,
    error_no_graphics = 2,   // caller's terminal has neither ANSI nor AVATAR
    error_bad_argument = 3,
    error_file_not_found = 4,
    error_table_full = 5,
    error_needs_remote = 7,
};

// Drop-file kinds (ControlRecord::drop_file_kind).
enum DropFileKind : std::uint8_t {
    kind_dorinfo = 0,
    kind_exitinfo_476 = 1,
    kind_exitinfo_1493 = 2,
    kind_chain_txt = 3,
    kind_sfdoors_dat = 4,
    kind_callinfo_bbs = 5,
    kind_door_sys_long = 6,
    kind_door_sys_short = 7,
    kind_exitinfo_644 = 8,
    kind_custom = 9,
    kind_door_sys_52 = 10,
    kind_exitinfo_2363 = 11,
    kind_door32_sys = 12,
    kind_none = 100,
};

// Sysop actions, the index into ControlRecord::sysop_keys.
enum SysopAction : int {
    key_hang_up = 0,
    key_drop_to_bbs,
    key_dos_shell,
    key_chat,
    key_sysop_next,
    key_lock_out,
    key_keyboard_off,
    key_minute_up,
    key_minute_down,
    key_status_0,   // status lines 0 to 8 follow in order
    key_status_8 = key_status_0 + 8,
    sysop_action_count,
};

constexpr int config_keyword_count = 47;
constexpr int custom_line_type_count = 25;
constexpr int colour_name_count = 12;
constexpr int raw_line_count = 25;
constexpr int hot_key_count = 16;

using Hook = void (*)();
using ConfigLineHook = void (*)(const char* keyword, const char* value);

struct HotKey {
    std::uint16_t key = 0;
    Hook action = nullptr;
};

struct ControlRecord {
    // --- the program's hooks and wishes, set before dk::start() -----------
    char door_title[61] = "";
    const char* config_path = nullptr;       // nullptr or "" reads "door.cfg"
    Hook config_reader = nullptr;            // dk::read_config to read a file
    Hook personality_module = nullptr;       // dk::select_personality for styles
    ConfigLineHook on_config_line = nullptr;
    Hook on_leave = nullptr;
    Hook after_chat = nullptr;
    Hook after_shell = nullptr;

    // --- caller and system fields, from the drop file ---------------------
    char bbs_dir[60] = "";
    std::uint32_t baud = 0;
    std::int8_t port_number = 0;
    char bbs_name[40] = "";
    char sysop_name[40] = "";
    std::int32_t bbs_total_calls = 0;
    char bbs_last_caller[36] = "";
    char bbs_timelog_date[9] = "";
    std::uint8_t bbs_timelog_counts[62] = {};
    char caller_name[36] = "";
    char caller_location[26] = "";
    char caller_password[16] = "";
    char caller_data_phone[16] = "";
    char caller_voice_phone[16] = "";
    char caller_last_call_time[6] = "";
    char caller_last_call_date[9] = "";
    std::uint8_t caller_flags = 0x06;        // 0x02 clear screens, 0x04 pause, 0x08 ANSI
    std::uint8_t caller_flag_sets[4] = {};
    std::int32_t caller_credit = 0;
    std::int32_t caller_pending_credit = 0;
    std::uint16_t caller_messages_posted = 0;
    std::int32_t caller_last_read = 0;
    std::uint16_t security_level = 0;
    std::int32_t caller_times_called = 0;
    std::int32_t caller_uploads = 0;
    std::int32_t caller_downloads = 0;
    std::int32_t caller_upload_kb = 0;
    std::int32_t caller_download_kb = 0;
    std::int32_t caller_today_kb = 0;
    std::int16_t caller_minutes_used = 0;
    std::uint16_t screen_length = 23;
    std::uint8_t caller_record_byte = 0;
    std::uint8_t caller_flags_2 = 0;         // 0x02 AVATAR
    std::uint16_t caller_group = 0;
    std::uint8_t bbs_event_status = 0;
    char bbs_event_time[6] = "";
    std::uint8_t bbs_event_errorlevel = 0;
    std::uint8_t bbs_event_days = 0;
    std::uint8_t bbs_event_forced = 0;
    char bbs_event_last_run[9] = "";
    std::uint8_t netmail_entered = 0;
    std::uint8_t echomail_entered = 0;
    char login_time[6] = "";
    char login_date[9] = "";
    std::int16_t minutes_left = 0;
    std::int32_t login_seconds = 0;
    std::int32_t login_credit = 0;
    std::uint16_t caller_record_number = 0;
    std::int16_t read_through = 0;
    std::int16_t page_count = 0;
    std::int16_t download_limit = 0;
    char record_time_text[6] = "";
    char record_code_text[16] = "";
    std::uint8_t wants_chat = 0;
    std::uint8_t ansi_mode = 0;
    std::int16_t menu_word = 0;
    char menu_stack[50][9] = {};
    std::uint8_t menu_depth = 0;
    char caller_alias[36] = "";
    char caller_comment[81] = "";
    char caller_first_call_date[9] = "";
    std::uint8_t caller_combined_info[200] = {};
    char caller_birth_date[9] = "";
    char caller_subscription_date[9] = "";
    std::uint8_t caller_screen_width = 0;
    std::uint8_t caller_language = 0;
    std::uint8_t caller_date_format = 0;
    char caller_forward_to[36] = "";
    std::uint8_t error_free_connection = 0;
    std::uint8_t sysop_next = 0;
    std::uint8_t emsi_flag = 0;
    char emsi_texts[5][41] = {};
    std::uint8_t hold_bytes[3] = {};
    char page_reason[78] = "";
    char caller_callsign[12] = "";
    std::uint16_t caller_msg_area = 0;
    std::uint16_t caller_file_area = 0;
    char caller_default_protocol = 0;
    std::int16_t caller_file_group = 0;
    std::uint8_t caller_dob_check = 0;
    char caller_sex = 0;
    std::int32_t caller_xi_record = 0;
    std::int16_t caller_msg_group = 0;
    std::uint8_t avatar_mode = 0;
    char caller_organisation[51] = "";
    char caller_address[3][51] = {};
    std::int32_t caller_password_crc = 0;
    std::int32_t caller_logon_crc = 0;
    char last_cost_menu[9] = "";
    std::int16_t menu_cost = 0;
    std::uint8_t rip_mode = 0;
    std::uint8_t drop_file_kind = kind_none;
    std::uint8_t extended_info = 0;
    std::uint16_t node_number = 0;
    std::uint8_t local_mode = 0;

    // --- settings from the configuration file -----------------------------
    std::int16_t configured_node = -1;
    char door_dir[80] = "";
    char log_file_name[80] = "";
    std::uint8_t logging_disabled = 0;
    std::uint16_t paging_start = 480;        // minutes after midnight
    std::uint16_t paging_end = 1320;
    std::uint8_t paging_state = 2;           // 0 never, 1 always, 2 by the hours
    std::uint16_t max_door_minutes = 0;
    std::uint8_t swapping_disabled = 0;
    char swap_dir[80] = "";
    std::uint8_t swap_no_ems = 0;
    std::uint32_t locked_bps = 1;            // 1: not set
    std::uint8_t serial_port = 255;          // 255: not set
    std::uint16_t inactivity_timeout = 200;  // seconds; 0 switches the watch off
    std::uint16_t inactivity_warning = 10;
    std::uint8_t page_duration = 15;
    std::uint8_t chat_user_colour = 0x0F;
    std::uint8_t chat_sysop_colour = 0x0C;
    std::uint8_t file_list_title_colour = 0x0F;
    std::uint8_t file_list_name_colour = 0x0E;
    std::uint8_t file_list_size_colour = 0x0D;
    std::uint8_t file_list_description_colour = 0x03;
    std::uint8_t file_list_offline_colour = 0x0C;
    char personality[33] = "";
    std::uint8_t no_fossil = 0;
    std::uint16_t port_address = 0;
    std::uint8_t port_irq = 0;
    std::uint16_t receive_buffer_size = 0;
    std::uint16_t transmit_buffer_size = 0;
    std::uint8_t page_prompt_colour = 0x0F;
    std::uint8_t popup_menu_title_colour = 0x74;
    std::uint8_t popup_menu_border_colour = 0x70;
    std::uint8_t popup_menu_text_colour = 0x70;
    std::uint8_t popup_menu_key_colour = 0x7F;
    std::uint8_t popup_menu_highlight_colour = 0x07;
    std::uint8_t popup_menu_high_key_colour = 0x0F;
    std::uint8_t no_fifo = 0;
    std::uint8_t fifo_trigger_size = 4;
    std::int16_t held_back_minutes = 0;

    // Keyword and line-type tables: slots the program leaves empty get
    // their defaults at start. The slot, not the text, gives the meaning.
    char config_keywords[config_keyword_count][33] = {};
    char custom_line_types[custom_line_type_count][33] = {};

    // --- output and keys ---------------------------------------------------
    char colour_delimiter = '`';
    char colour_char = '@';
    char colour_names[colour_name_count][33] = {};
    std::uint16_t key_queue_size = 0;        // 0 means 256
    std::uint8_t page_pausing = 1;
    std::uint8_t error_code = error_none;

    // --- display files ---------------------------------------------------
    char more_prompt[80] = "";
    char more_continue_key = '\r';
    char more_stop_key = 'S';
    char more_nonstop_key = 'N';

    // --- the kit's texts and keys ----------------------------------------
    char status_help_line[81] = "";
    char terminating_call_text[41] = "";
    std::uint8_t clear_at_exit = 1;
    char inactivity_expired_text[121] = "";
    char inactivity_warning_text[121] = "";
    char time_warning_text[121] = "";
    char time_expired_text[121] = "";
    char shell_begin_text[121] = "";
    char shell_end_text[121] = "";
    char chat_begin_text[121] = "";
    char chat_end_text[121] = "";
    std::uint16_t sysop_keys[sysop_action_count] = {};
    HotKey hot_keys[hot_key_count] = {};

    // Resets every field to its value before the program touches it.
    void reset() { *this = ControlRecord{}; }
};

extern ControlRecord control;

}  // namespace dk
