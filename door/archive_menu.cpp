#include "door/archive_menu.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/open_failure.h"
#include "door/page_request.h"
#include "door/work_files.h"
#include "kit/control.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"

namespace tavlen {

// Built in two steps: the node number on entry, then the extension for the chosen key, so node 3
// choosing Z gives "3.ZIP". After Q it holds the bare number.
char send_file_name[31] = "";

ArchiveOutcome archive_outcome(bool started, int exit_status, const std::string& archive_path) {
    if (!started) return ArchiveOutcome::not_run;
    if (exit_status != 0) return ArchiveOutcome::failed;
    const dk::dos_path::PathFacts facts = dk::dos_path::local_facts(archive_path);
    if (facts.kind != dk::dos_path::PathKind::regular) return ArchiveOutcome::missing;
    return facts.size == 0 ? ArchiveOutcome::empty : ArchiveOutcome::made;
}

namespace {

// What the node log and the sysop are told of an archive not made.
std::string archive_failure_text(ArchiveOutcome outcome, const char* archive, const std::string& program) {
    std::string text = std::string(archive) + " not created: ";
    switch (outcome) {
    case ArchiveOutcome::not_run:
        // A program the kit could not start (no process to be had) leaves
        // the kit no reason of its own to give.
        return text + (dk::run_problem().empty() ? program + " could not be started" : dk::run_problem());
    case ArchiveOutcome::failed: {
        const int status = dk::run_exit_status();
        if (status > 128) return text + program + " was ended by signal " + std::to_string(status - 128);
        return text + program + " ended with exit status " + std::to_string(status);
    }
    case ArchiveOutcome::missing: return text + program + " ended well but left no archive";
    case ArchiveOutcome::empty: return text + program + " left an empty archive";
    case ArchiveOutcome::made: break;
    }
    return text;
}

// The archiver's run and its outcome. True when the archive is there to
// send; otherwise the caller, the node log and the sysop are told, what
// the archiver left is removed, and the list stays for another choice.
bool make_archive(const char* command_line, const std::string& list, std::uint16_t saved_inactivity) {
    const std::string archive = work_path(send_file_name);
    // One left from an earlier call would pass for this one's.
    if (dk::dos_path::exists(archive)) delete_door_file(archive);
    // The archiver's run is no caller inactivity.
    dk::control.inactivity_timeout = 0;
    const bool started = dk::run_in(work_dir(), command_line);
    dk::control.inactivity_timeout = saved_inactivity;
    const ArchiveOutcome outcome = archive_outcome(started, dk::run_exit_status(), archive);
    if (outcome == ArchiveOutcome::made) {
        delete_door_file(work_path(list));
        return true;
    }
    const std::string program = std::string(command_line).substr(0, std::string(command_line).find(' '));
    const std::string text = archive_failure_text(outcome, send_file_name, program);
    log_event(text);
    if (outcome != ArchiveOutcome::not_run)
        dk::sysop_message("Node " + std::to_string(dk::control.node_number) + ": " + text + "\n");
    if (dk::dos_path::exists(archive)) delete_door_file(archive);
    dk::print_coded("\n\rError creating archive! Press any key to continue...");
    dk::wait_key(true);
    return false;
}

}  // namespace

void archive_menu_screen() {
    dk::set_activity("archive");
    dk::control.after_chat = archive_menu_screen;
    dk::control.after_shell = archive_menu_screen;
    std::string list = list_file_name();
    std::string size = file_size_text(work_path(list).c_str());
    dk::clear_screen();
    if (dk::show_file("ARCHIVE")) {
        dk::print_coded("%s is %s bytes\n\r", list.c_str(), size.c_str());
        dk::print_coded("ENTER ARCHIVE TYPE [A N Z V G P Q] (%d mins)? ", dk::control.minutes_left);
        return;
    }
    dk::print_coded("\n\r\n\r\n\r\n\r\n\r\n\r\n\r`bright red`<<<<<<<<<<<<<< `bright white`Tavlen Archiver Selection`bright red` >>>>>>>>>>>>>>\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`A`bright red`>.................. ARJ Compression\n\r");
    dk::print_coded("`bright red`   <`bright white`N`bright red`>................... NO Compression\n\r");
    dk::print_coded("`bright red`   <`bright white`Z`bright red`>.................. ZIP Compression\n\r");
    dk::print_coded("`bright red`   <`bright white`V`bright red`>.................... View the List\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`Q`bright red`>............. Quit to the Main Menu\n\r");
    dk::print_coded("`bright red`   <`bright white`P`bright red`>.................... Page The Sysop\n\r");
    dk::print_coded("`bright red`   <`bright white`G`bright red`>.................. Goodbye & Logoff\n\r\n\r");
    dk::print_coded("`bright red`   %s is `bright white`%s `bright red`bytes\n\r\n\r", list.c_str(), size.c_str());
    dk::print_coded("`bright red`   ENTER ARCHIVE TYPE [`bright white`A N Z V G P Q`bright red`] (`bright yellow`%d mins`bright red`)? ",
                    dk::control.minutes_left);
}

int archive_menu() {
    std::uint16_t saved_inactivity = dk::control.inactivity_timeout;
    std::string list = list_file_name();
    dk::set_text(send_file_name, std::to_string(static_cast<unsigned>(dk::control.node_number)));
    char command_line[128] = "";

    for (;;) {
        archive_menu_screen();
        char choice = dk::choose_key("ANZVQPG\n\r");
        switch (choice) {
        case 'V':
            dk::set_activity("viewing");
            dk::clear_screen();
            dk::show_file(work_path(list).c_str());
            dk::print_coded("\r\n****** End Of List, Press Any Key to Continue ******");
            dk::wait_key(true);
            continue;
        case 'A':
            dk::append_text(send_file_name, ".ARJ");
            std::snprintf(command_line, sizeof command_line, "arj a %s %s", send_file_name, list.c_str());
            log_event("ARJing the output file");
            dk::print_coded("\n\rArchiving with ARJ...(Please Wait)\n\r");
            break;
        case 'Z':
            dk::append_text(send_file_name, ".ZIP");
            std::snprintf(command_line, sizeof command_line, "pkzip %s %s", send_file_name, list.c_str());
            log_event("PKZipping the output file");
            dk::print_coded("\n\rArchiving with ZIP...(Please Wait)\n\r");
            break;
        case 'N':
            log_event("Choose not to archive file");
            dk::append_text(send_file_name, ".TXT");
            return 0;
        case 'P':
            request_page();
            continue;
        case 'Q':
            log_event("Returning to main menu from archive menu");
            return 1;
        case 'G':
            dk::print_coded("\n\rGoodbye from %s...\n\r", dk::control.bbs_name);
            log_event("Logged out from archive menu");
            dk::leave(11, true);
        default:
            log_event("INVALID selection at archive menu");
            continue;
        }
        if (make_archive(command_line, list, saved_inactivity)) return 0;
        // The list is still there to view, send plain or try again.
        dk::set_text(send_file_name, std::to_string(static_cast<unsigned>(dk::control.node_number)));
    }
}

}  // namespace tavlen
