#include "door/protocol_menu.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "door/archive_menu.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/open_failure.h"
#include "door/page_request.h"
#include "door/work_files.h"
#include "kit/control.h"
#include "kit/kit.h"

namespace tavlen {

namespace {

// A row's choice must also stand in the key string protocol_menu gives to choose_key, or the row
// cannot be reached.
struct Protocol {
    char choice;
    char letter;        // DSZ's s<letter>: sx, sb (YModem batch), sz
    const char* event;
    const char* name;
};

constexpr Protocol protocols[] = {
    {'X', 'x', "XModem Download Requested", "XModem"},
    {'Y', 'b', "YModem download requested", "YModem"},
    {'Z', 'z', "ZModem download requested", "ZModem"},
};

// The transfer's result as the protocol driver reported it: for the
// sysop always; a send that failed, was aborted or could not start also
// for the node log and, in one line, for the caller. Logged before the
// caller's line, whose sending may find him gone and end the door.
void report_transfer(const char* protocol, bool started, int status) {
    std::string outcome;
    if (!started) outcome = "did not start: " + (dk::run_problem().empty() ? "dsz could not be run" : dk::run_problem());
    else if (status == 0) outcome = "ended with exit status 0 (sent)";
    else if (status > 128) outcome = "was ended by signal " + std::to_string(status - 128);
    else if (status < 0) outcome = "ended, its exit status unknown (not sent)";
    else outcome = "ended with exit status " + std::to_string(status) + " (not sent)";
    const std::string text = std::string(protocol) + " send of " + send_file_name + " " + outcome;
    if (started || dk::run_problem().empty())
        dk::sysop_message("Node " + std::to_string(dk::control.node_number) + ": " + text + "\n");
    if (started && status == 0) return;
    log_event(text);
    if (!started)
        dk::print_coded("\n\rThe download could not start: the transfer program cannot be run here.\n\r");
    else
        dk::print_coded("\n\r%s download of %s failed or was aborted.\n\r", protocol, send_file_name);
}

}  // namespace

void protocol_menu_screen() {
    dk::set_activity("protocol");
    dk::control.after_chat = protocol_menu_screen;
    dk::control.after_shell = protocol_menu_screen;
    std::string size = file_size_text(work_path(send_file_name).c_str());
    dk::clear_screen();
    if (dk::show_file("PROTOCOL")) {
        dk::print_coded("%s is %s bytes\n\r", send_file_name, size.c_str());
        dk::print_coded("ENTER PROTOCOL [X Y Z G P Q] (%d mins)? ", dk::control.minutes_left);
        return;
    }
    dk::print_coded("\n\r\n\r\n\r\n\r\n\r\n\r\n\r`bright red`<<<<<<<<<<<<<< `bright white`Tavlen Protocol Selection`bright red` >>>>>>>>>>>>>>\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`X`bright red`>................... XModem Download\n\r");
    dk::print_coded("`bright red`   <`bright white`Y`bright red`>................... YModem Download\n\r");
    dk::print_coded("`bright red`   <`bright white`Z`bright red`>................... ZModem Download\n\r\n\r");
    dk::print_coded("`bright red`   <`bright white`Q`bright red`>............. Quit to the Main Menu\n\r");
    dk::print_coded("`bright red`   <`bright white`P`bright red`>.................... Page The Sysop\n\r");
    dk::print_coded("`bright red`   <`bright white`G`bright red`>.................. Goodbye & Logoff\n\r\n\r");
    dk::print_coded("`bright red`   %s is `bright white`%s `bright red`bytes\n\r\n\r", send_file_name, size.c_str());
    dk::print_coded("`bright red`   ENTER PROTOCOL [`bright white`X Y Z G P Q `bright red`] (`bright yellow`%d mins`bright red`)? ",
                    dk::control.minutes_left);
}

void protocol_menu() {
    std::uint16_t saved_inactivity = dk::control.inactivity_timeout;
    char after_download = 0;
    char choice = 0;
    char command_line[128] = "";

    while (after_download == 0 && choice != 'Q' && choice != 'G') {
        protocol_menu_screen();
        choice = dk::choose_key("XYZQPG");
        if (choice == 'P') {
            request_page();
            continue;
        }
        for (const Protocol& p : protocols) {
            if (p.choice != choice) continue;
            dk::print_coded("\n\r`bright red`<A>utoLogoff, <M>ain Menu, or <Q>uit to BBS After Download? [`bright white`A M Q`bright red`]? ");
            after_download = dk::choose_key("AMQ");
            dk::print_coded("\n\r\n\r`bright red`Begin your download now....`bright white`ALT-N`bright red` to Abort Download\n\r\n\r");
            std::snprintf(command_line, sizeof command_line, "dsz port %d s%c %s",
                          dk::control.port_number + 1, p.letter, send_file_name);
            dk::control.inactivity_timeout = 0;
            dk::set_activity("transfer");
            const bool started = dk::run_in(work_dir(), command_line);
            dk::control.inactivity_timeout = saved_inactivity;
            log_event(p.event);
            report_transfer(p.name, started, dk::run_exit_status());
        }
    }

    delete_door_file(work_path(send_file_name));
    delete_door_file(work_path(list_file_name()));

    if (after_download == 'A') {
        dk::print_coded("\n\rGoodbye from %s...\n\r", dk::control.bbs_name);
        log_event("Auto logoff after download chosen");
        dk::leave(11, true);
    }
    if (after_download == 'Q') {
        dk::print_coded("\n\rReturning you to %s...\n\r", dk::control.bbs_name);
        log_event("User is Returning to the BBS after download");
        dk::leave(10, false);
    }
    if (after_download == 'M') {
        dk::print_coded("\n\rReturning to Main Menu\n\r");
        log_event("Returning to main menu after download");
        return;
    }
    if (choice == 'Q') {
        dk::print_coded("\n\rReturning to Main Menu\n\r");
        log_event("Returning to main menu aborting download");
        return;
    }
    dk::print_coded("\n\rGoodbye from %s...\n\r", dk::control.bbs_name);
    log_event("Aborting transfer and logging off");
    dk::leave(11, true);
}

}  // namespace tavlen
