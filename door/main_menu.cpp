/*
 * Serves one key per pass: the shared selection is reset, the menu drawn, and the key's action
 * run, with the lists going through build_list once an area range or dialog has filled the
 * selection. Q and G end the loop, and the code after it closes the files and leaves the door with
 * the errorlevel that tells the two apart.
 */
#include "door/main_menu.h"

#include "door/area_catalogue.h"
#include "door/dialogs.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/page_request.h"
#include "kit/control.h"
#include "kit/kit.h"

namespace tavlen {

namespace {

void select_all_areas() {
    selection.list_first_area = 0;
    // The end is one past the last index, so 0 and 5 would cover areas 1 to 5.
    selection.list_end_area = all_areas_end();
}

void show_help() {
    log_event("User choose to view help screen");
    dk::clear_screen();
    // Pausing is off only while the help is shown; afterwards it is set to 1, whatever it was
    // before.
    dk::control.page_pausing = 0;
    if (!dk::show_file("HELP")) dk::print_coded("`bright white`SysOp Has Not Made a Help Screen....");
    dk::wait_key(true);
    dk::control.page_pausing = 1;
}

}  // namespace

void main_menu_screen() {
    dk::set_activity("main menu");
    // Both hooks are set ahead of the early return below, so they point here whether the menu
    // comes from a file or is built in.
    dk::control.after_chat = main_menu_screen;
    dk::control.after_shell = main_menu_screen;
    dk::flush_keys();
    dk::clear_screen();
    // A MAIN file replaces the whole built-in menu, and only the prompt is added to it.
    if (dk::show_file("MAIN")) {
        dk::print_coded("ENTER CHOICE [1 2 3 ? Q P G] (%d mins)? ", dk::control.minutes_left);
        return;
    }
    dk::print_coded("\n\r\n\r\n\r\n\r\n\r\n\r\n\r`bright red`<<<<<<<<<<<<< `bright white`Tavlen Main Menu`bright red` >>>>>>>>>>>>>\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`1`bright red`>......... Download Entire File List\n\r");
    dk::print_coded("`bright red`   <`bright white`2`bright red`>........ Download List of New Files\n\r");
    dk::print_coded("`bright red`   <`bright white`3`bright red`>.... Select File Areas For Download\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`?`bright red`>............ General Info on Tavlen\n\r");
    dk::print_coded("`bright red`   <`bright white`Q`bright red`>............ Quit and return to BBS\n\r");
    dk::print_coded("`bright red`   <`bright white`P`bright red`>.................... Page the Sysop\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`G`bright red`>.............. Goodbye & Logoff BBS\n\r\n\r");
    dk::print_coded("`bright red`   ENTER CHOICE [`bright white`1 2 3 ? Q P G`bright red`] (`bright yellow`%d mins`bright red`)? ",
                    dk::control.minutes_left);
}

void main_menu() {
    char choice = 0;
    while (choice != 'Q' && choice != 'G') {
        // Choice 1 sets just the area range, so without this reset it would inherit the flags and
        // totals of the list built before it.
        selection.new_files_only = false;
        selection.area_by_area = false;
        selection.total_file_count = 0;
        selection.total_byte_count = 0;
        main_menu_screen();
        choice = dk::choose_key("123?QPG\r\n");
        switch (choice) {
        case '1':
            select_all_areas();
            log_event("Creating entire list of files");
            build_list();
            break;
        case '2':
            select_all_areas();
            // Any other answer skips the build and the loop draws the menu again.
            if (ask_start_date() == DateAnswer::accepted) build_list();
            break;
        case '3':
            if (ask_area_range() == RangeAnswer::build) build_list();
            break;
        case '?':
            show_help();
            break;
        case 'P':
            request_page();
            break;
        // Enter is among the accepted keys, so it is logged and the menu redrawn.
        case '\r':
        case '\n':
            log_event("INVALID Selection chosen");
            break;
        default:
            break;
        }
    }

    // These closes must come before dk::leave, which does not return; for the same reason the
    // lines after the G branch run for Q alone.
    close_area_catalogue();
    close_list_file();
    if (choice == 'G') {
        dk::print_coded("\n\rGoodbye from %s...\n\r", dk::control.bbs_name);
        log_event("User choose to log off from Tavlen");
        dk::leave(11, true);
    }
    dk::print_coded("\n\rReturning you to %s...\n\r", dk::control.bbs_name);
    log_event("User is Returning to the BBS");
    dk::leave(10, false);
}

}  // namespace tavlen
