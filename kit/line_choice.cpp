// Where the caller's line is: on stdin/stdout, as most BBSes start a door,
// or on a descriptor the BBS let the door inherit and named, in DOOR32.SYS
// (line 2) or on the command line (which wins).
//
// A named descriptor is the caller's line only when it is open, the door's
// own (everything the door opens is close-on-exec, so an inherited one
// never is) and of the kind the call needs: a socket for comm type 2, a
// terminal or a socket for comm type 1. A socket with comm type 0 is a
// remote call all the same: one BBS writes 0 with a real socket. Named by
// the command line beside another drop file, it is the line for a remote
// call when it is a socket or a terminal, and a socket makes a local one
// remote.
//
// A handed-over socket (comm type 0 or 2, or with no DOOR32.SYS) is the
// raw telnet connection, so the telnet layer goes on unless the
// configuration says the socket carries plain bytes (Telnet No). Any other
// descriptor refused leaves the caller on stdin/stdout, with a note for the
// sysop (none for -1, the BBSes' way of saying so); there the telnet layer
// is as the Telnet keyword says, off by default. A -1 on the command line
// makes a local drop file's call remote, on stdin/stdout.
#include <optional>
#include <string>

#include "kit/line_choice.h"

#include "kit/control.h"
#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/leave.h"
#include "kit/platform/seam.h"

namespace dk {

namespace {

using platform::HandleKind;

// The speed a call made remote by its socket takes when the drop file has
// none of its own.
constexpr std::uint32_t socket_call_speed = 38400;

// Why the descriptor is not the caller's line.
std::string refusal(HandleKind kind, bool terminal_allowed) {
    const char* wanted = terminal_allowed ? "a socket or a terminal" : "a socket";
    switch (kind) {
    case HandleKind::closed: return "no descriptor of that number is open";
    case HandleKind::own: return "that is one of the door's own descriptors";
    case HandleKind::terminal: return std::string("it is a terminal, not ") + wanted;
    case HandleKind::listening_socket: return "it is a listening socket, with no caller on it";
    case HandleKind::unconnected_socket: return "it is a socket that is not connected";
    case HandleKind::datagram_socket: return "it is a datagram socket, not a connected stream socket";
    case HandleKind::socket:
    case HandleKind::other: break;
    }
    return std::string("it is not ") + wanted;
}

}  // namespace

LineChoiceState line_choice_state;

void reset_line_choice_state() { line_choice_state = LineChoiceState{}; }

int chosen_line_handle() { return line_choice_state.line_handle; }

bool handle_speaks_telnet() { return line_choice_state.handle_speaks_telnet; }

const std::string& line_choice_note() { return line_choice_state.line_note; }

void choose_caller_line() {
    line_choice_state.line_handle = -1;
    line_choice_state.handle_speaks_telnet = false;
    line_choice_state.line_note.clear();
    // A device named by CallerLine is where the caller is, whatever the
    // drop file says; so is nobody in local mode.
    if (control.local_mode || config_caller_line() != "stdio") return;

    const bool door32 = control.drop_file_kind == kind_door32_sys;
    const std::optional<int> named = call_options().handle;
    const bool from_command_line = named.has_value();
    const int handle = from_command_line ? *named : door32 ? dropfile::door32_handle() : -1;
    if (handle < 0) {
        // "-H -1" is the BBS saying the caller is on stdin/stdout: a remote
        // call, whatever comm type it wrote (one writes 0 for every such
        // door). Without it a local drop file is the sysop at his console.
        if (from_command_line && control.baud == 0) {
            control.baud = door32 ? dropfile::door32_speed() : socket_call_speed;
            control.port_number = 0;
        }
        return;
    }

    const int comm = door32 ? dropfile::door32_comm_type() : -1;  // -1: the drop file has none
    // The descriptors the end keeps took the lowest numbers free at the
    // start: one of them was closed when the BBS named it.
    const bool reserved = is_end_descriptor(handle);
    const HandleKind kind = reserved ? HandleKind::closed : platform::current().process->handle_kind(handle);
    const bool remote = control.baud != 0;
    bool taken = false;
    switch (comm) {
    case 2: taken = kind == HandleKind::socket; break;
    case 1: taken = kind == HandleKind::socket || kind == HandleKind::terminal; break;
    default:  // comm type 0, or a drop file without one
        taken = kind == HandleKind::socket || (remote && kind == HandleKind::terminal);
        break;
    }
    if (taken) {
        line_choice_state.line_handle = handle;
        line_choice_state.handle_speaks_telnet = kind == HandleKind::socket && comm != 1;
        if (!remote) {
            control.baud = door32 ? dropfile::door32_speed() : socket_call_speed;
            control.port_number = 0;
        }
        return;
    }
    // A local DOOR32.SYS may carry any number; it stays a local call.
    if (!remote && !from_command_line) return;

    const std::string source = from_command_line ? "the command line (-H)" : "DOOR32.SYS";
    line_choice_state.line_note = "Node " + std::to_string(control.node_number) + ": " + source + " names descriptor " +
                    std::to_string(handle) + " as the caller's line, but " +
                    refusal(kind, comm == 1 || (comm < 0 && remote)) +
                    (remote ? ": the caller is taken to be on standard input and output.\n"
                            : ": the call stays a local one.\n");
}

}  // namespace dk
