// The one reset between tests reaches every module's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/files/dos_path.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"
#include "tests/support/reset_check.h"

namespace dk::testing {
namespace {

using KitStateTest = KitTest;

TEST_F(KitStateTest, OneResetPutsEveryModuleBack) {
    const std::vector<ModuleState> modules = {
        {"start",
         [] {
             set_call_options({.node = 3, .drop_file = "C:\\BBS", .handle = 5});
             set_line_options({.telnet = true, .charset = CallerCharset::utf8});
             start_state.minutes_at_start = 40;
             set_text(start_state.drop_file_path, "DOOR.SYS");
         },
         [] {
             return start_state.minutes_at_start == 0 &&
                    start_state.drop_file_path[0] == '\0' && !start_state.call_options.node &&
                    start_state.call_options.drop_file.empty() && !start_state.line_options.telnet;
         }},
        {"configuration",
         [] {
             config_state.caller_line = "serial";
             config_state.telnet = false;
             config_state.door_dir_set = true;
             dos_path::map_drive('Q', "/srv/bbs");
         },
         [] {
             return config_state.caller_line == "stdio" && !config_state.telnet && !config_state.door_dir_set &&
                    dos_path::resolve("Q:\\FILES").find("/srv/bbs") == std::string::npos;
         }},
        {"drop files",
         [] {
             dropfile_state.raw_lines.assign(25, {});
             dropfile_state.door32_handle = 7;
             dropfile_state.exitinfo_buffer.assign(644, 1);
         },
         [] {
             return dropfile_state.raw_lines.empty() && dropfile_state.door32_handle == -1 &&
                    dropfile_state.exitinfo_buffer.empty();
         }},
        {"output and keys",
         [] {
             queue_key('x');
             (void)parse_colour("bright red", 0);
             output_state.current_attribute = 0x0C;
             output_state.print_buffer.reset(new char[512]);
             output_state.stalled_since_ms = 1000;
             detail::quiet_key_checks = 9;
         },
         [] {
             return output_state.keys.slots() == 0 && output_state.read_codes.remembered() == 0 &&
                    output_state.current_attribute == -1 && !output_state.print_buffer &&
                    output_state.stalled_since_ms == -1 && detail::quiet_key_checks == 0;
         }},
        {"background duties",
         [] {
             note_display_request('S');
             poll_state.last_key_time = 99;
             poll_state.caller_keys_enabled = false;
             poll_state.last_draw_ms = 5000;
             poll_state.pass_stamp_seen = true;
             poll_state.chat_requested = true;
         },
         [] {
             return poll_state.display_request == DisplayRequest::none && poll_state.last_key_time == 0 &&
                    poll_state.caller_keys_enabled && poll_state.last_draw_ms == -50 &&
                    !poll_state.pass_stamp_seen && !poll_state.chat_requested;
         }},
        {"status line",
         [] {
             select_personality();
             status_line_state.current = 3;
             status_line_state.dirty = false;
         },
         [] {
             return !status_line_state.personality_selected && status_line_state.current == 0 &&
                    status_line_state.dirty;
         }},
        {"chat", [] { chat_state.before = Phase::starting; }, [] { return chat_state.before == Phase::running; }},
        {"console",
         [] {
             set_activity("viewing");
             set_errorlevel_meaning(9, "list sent");
             console_state.leave_reason = "ended by a signal";
         },
         [] {
             return console_state.activity == "main menu" && console_state.activity_version == 0 &&
                    console_state.program_meanings[9].empty() && console_state.leave_reason == nullptr;
         }},
        {"caller's line",
         [] {
             line_choice_state.line_handle = 5;
             line_choice_state.line_note = "Node 1: descriptor 5 is no socket";
         },
         [] { return line_choice_state.line_handle == -1 && line_choice_state.line_note.empty(); }},
        {"child runs", [] { run_state.last_run_status = 3; }, [] { return run_exit_status() == -1; }},
        {"display files",
         [] { show_file_state.local_emulator.emplace(screen::local_screen()); },
         [] { return !show_file_state.local_emulator.has_value(); }},
        {"local screen",
         [] { screen::local_screen().put_text(1, 1, "Node 1", 0x1F); },
         [] { return std::string(screen::local_screen().row_text(1)).find("Node 1") == std::string::npos; }},
        {"the call's phase", [] { set_phase_for_tests(Phase::in_chat); }, [] { return phase() == Phase::not_started; }},
    };
    expect_one_reset_clears(modules, reset_kit_for_tests);
}

}  // namespace
}  // namespace dk::testing
