// The one reset between door tests reaches every door module's state and
// the kit's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/archive_menu.h"
#include "door/door_state.h"
#include "door/startup.h"
#include "tests/door/door_test_support.h"
#include "tests/support/reset_check.h"

namespace tavlen::testing {
namespace {

using DoorStateTest = DoorTest;

using dk::testing::ModuleState;

TEST_F(DoorStateTest, OneResetPutsEveryModuleBack) {
    const std::vector<ModuleState> modules = {
        {"program settings",
         [] {
             on_program_keyword("STRIPHEADER", "1");
             on_program_keyword("BBSDISPLAY", "C:\\BBS\\DISPLAY\\");
         },
         [] { return settings.strip_header == 0 && settings.display_dir[0] == '\0'; }},
        {"list builder",
         [] {
             selection.new_files_only = true;
             selection.total_file_count = 12;
             open_list_file();
         },
         [] { return !selection.new_files_only && selection.total_file_count == 0 && !list_file_open(); }},
        {"area catalogue",
         [this] {
             catalogue({area("Uploads", "C:\\UP\\"), area("Games", "C:\\GAMES\\")});
             ASSERT_TRUE(read_area(1));
         },
         [] { return !area_catalogue_open() && area_count() == 0 && current_area.title().empty(); }},
        {"node log",
         [] {
             open_node_log();
             log_event("Viewed the list");
             log_event("Viewed the list");
         },
         [] {
             return !node_log_open() && node_log_state.last_event.empty() && node_log_state.repeats == 0;
         }},
        {"archive menu", [] { dk::set_text(send_file_name, "1.ZIP"); }, [] { return send_file_name[0] == '\0'; }},
        {"start-up", [] { dk::set_text(config_path_buffer, "TAVLEN.CFG"); },
         [] { return config_path_buffer[0] == '\0'; }},
        {"the kit",
         [] {
             dk::set_activity("building the list");
             dk::set_phase_for_tests(dk::Phase::running);
         },
         [] { return dk::console_state.activity == "main menu" && !dk::kit_started(); }},
    };
    reset_door_for_tests();
    dk::testing::expect_one_reset_clears(modules, reset_door_for_tests);
    // What was open is closed and kept on disk.
    EXPECT_TRUE(exists("1.TXT"));
    EXPECT_NE(node_log().find("Viewed the list"), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
