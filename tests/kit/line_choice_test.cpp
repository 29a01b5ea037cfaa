// Where the caller's line is: the descriptor DOOR32.SYS or the command
// line names, by its kind and the comm type, or stdin/stdout with a note.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/control.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::control;
using dk::config_state;
using dk::dropfile_state;
using dk::line_choice_state;
using dk::start_state;
using dk::platform::HandleKind;

constexpr int none = -1;        // the line stays on stdin/stdout
constexpr int door32 = -2;      // no comm type: another drop file than DOOR32.SYS

struct Case {
    const char* what;
    int comm;                     // DOOR32.SYS line 1, or door32 for another drop file
    int file_handle;              // DOOR32.SYS line 2
    std::optional<int> command;   // -H
    std::optional<HandleKind> kind;  // of the named descriptor (unset: closed)
    std::optional<bool> telnet_keyword;
    std::uint32_t baud;           // as the drop file left it
    int line;                     // the descriptor chosen, or none
    bool telnet;
    std::uint32_t baud_after;
    const char* note;             // the part of the note that matters; "" for none
};

class LineChoice : public dk::testing::KitTest {};

TEST_F(LineChoice, HandleKindCommTypeAndTelnet) {
    const HandleKind socket = HandleKind::socket, terminal = HandleKind::terminal, other = HandleKind::other,
                     own = HandleKind::own;
    const Case cases[] = {
        {"2 / N socket: telnet on", 2, 7, {}, socket, {}, 57600, 7, true, 57600, ""},
        {"2 / N socket, Telnet No", 2, 7, {}, socket, false, 57600, 7, false, 57600, ""},
        {"2 / N socket, Telnet Yes", 2, 7, {}, socket, true, 57600, 7, true, 57600, ""},
        {"2 / -1: stdin/stdout, no note", 2, -1, {}, {}, {}, 57600, none, false, 57600, ""},
        {"2 / -1, Telnet Yes", 2, -1, {}, {}, true, 57600, none, true, 57600, ""},
        {"2 / N closed", 2, 7, {}, {}, {}, 57600, none, false, 57600,
         "DOOR32.SYS names descriptor 7 as the caller's line, but no descriptor of that number is open: the "
         "caller is taken to be on standard input and output."},
        {"2 / 2 billion", 2, 2000000000, {}, {}, {}, 57600, none, false, 57600, "descriptor 2000000000"},
        {"2 / N a file (the door's log)", 2, 4, {}, other, {}, 57600, none, false, 57600,
         "but it is not a socket:"},
        {"2 / N a terminal", 2, 4, {}, terminal, {}, 57600, none, false, 57600,
         "but it is a terminal, not a socket:"},
        {"2 / N the door's own", 2, 4, {}, own, {}, 57600, none, false, 57600,
         "but that is one of the door's own descriptors:"},
        {"1 / N terminal", 1, 5, {}, terminal, {}, 19200, 5, false, 19200, ""},
        {"1 / N socket: telnet as the keyword says", 1, 5, {}, socket, {}, 19200, 5, false, 19200, ""},
        {"1 / N a pipe", 1, 5, {}, other, {}, 19200, none, false, 19200, "it is not a socket or a terminal:"},
        {"0 / N socket: remote, telnet on", 0, 6, {}, socket, {}, 0, 6, true, 115200, ""},
        {"0 / N terminal: local, no note", 0, 6, {}, terminal, {}, 0, none, false, 0, ""},
        {"0 / N closed: local, no note", 0, 6, {}, {}, {}, 0, none, false, 0, ""},
        {"-H N over 2 / -1", 2, -1, 8, socket, {}, 57600, 8, true, 57600, ""},
        {"-H -1 over 2 / N", 2, 7, -1, socket, {}, 57600, none, false, 57600, ""},
        {"-H N closed", 2, -1, 8, {}, {}, 57600, none, false, 57600,
         "the command line (-H) names descriptor 8 as the caller's line, but no descriptor"},
        {"-H N socket, DOOR.SYS remote", door32, -1, 8, socket, {}, 38400, 8, true, 38400, ""},
        {"-H N terminal, DOOR.SYS remote", door32, -1, 8, terminal, {}, 38400, 8, false, 38400, ""},
        {"-H N socket, local drop file: remote", door32, -1, 8, socket, {}, 0, 8, true, 38400, ""},
        {"-H N terminal, local drop file", door32, -1, 8, terminal, {}, 0, none, false, 0,
         "but it is a terminal, not a socket: the call stays a local one."},
        {"DOOR.SYS alone", door32, -1, {}, {}, {}, 38400, none, false, 38400, ""},
        // A BBS that keeps the caller on the door's stdin/stdout may write
        // comm type 0; its -H -1 says the call is remote all the same.
        {"-H -1 over 0 / -1: remote on stdin/stdout", 0, -1, -1, {}, {}, 0, none, false, 115200, ""},
        {"0 / -1 without -H: the sysop's own local call", 0, -1, {}, {}, {}, 0, none, false, 0, ""},
        {"-H -1, local drop file: remote", door32, -1, -1, {}, {}, 0, none, false, 38400, ""},
        // Sockets with nobody on them are never the line, whatever the comm type.
        {"2 / N listening", 2, 7, {}, HandleKind::listening_socket, {}, 57600, none, false, 57600,
         "but it is a listening socket, with no caller on it: the caller is taken to be on standard input"},
        {"1 / N datagram", 1, 5, {}, HandleKind::datagram_socket, {}, 19200, none, false, 19200,
         "but it is a datagram socket, not a connected stream socket:"},
        {"0 / N unconnected: local, no note", 0, 6, {}, HandleKind::unconnected_socket, {}, 0, none, false, 0, ""},
        {"-H N unconnected, local drop file", door32, -1, 8, HandleKind::unconnected_socket, {}, 0, none, false, 0,
         "but it is a socket that is not connected: the call stays a local one."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.reset();
        dk::reset_kit_for_tests();
        fake.process.handles.clear();
        control.node_number = 4;
        control.baud = c.baud;
        control.port_number = c.baud != 0 ? 0 : -1;
        if (c.comm != door32) {
            control.drop_file_kind = dk::kind_door32_sys;
            dropfile_state.door32_comm_type = static_cast<std::int8_t>(c.comm);
            dropfile_state.door32_handle = c.file_handle;
            dropfile_state.door32_speed = c.comm == 0 ? 115200 : c.baud;
        } else {
            control.drop_file_kind = dk::kind_door_sys_52;
        }
        if (c.command) start_state.call_options.handle = *c.command;
        config_state.telnet = c.telnet_keyword;
        const int named = c.command ? *c.command : c.file_handle;
        if (c.kind) fake.process.handles[named] = *c.kind;

        dk::choose_caller_line();
        const dk::platform::PosixSettings settings = dk::caller_line_settings();
        EXPECT_EQ(settings.line_handle, c.line);
        EXPECT_EQ(settings.telnet, c.telnet);
        EXPECT_EQ(control.baud, c.baud_after);
        if (c.baud_after != 0) {
            EXPECT_EQ(control.port_number, 0);
        }
        if (c.note[0] == '\0') {
            EXPECT_EQ(line_choice_state.line_note, "");
        } else {
            EXPECT_NE(line_choice_state.line_note.find(c.note), std::string::npos) << line_choice_state.line_note;
            EXPECT_EQ(line_choice_state.line_note.rfind("Node 4: ", 0), 0u) << line_choice_state.line_note;
        }
    }
}

// A device line named by CallerLine, and local mode, leave the handle alone.
TEST_F(LineChoice, CallerLineDeviceAndLocalModeWin) {
    for (bool device : {true, false}) {
        control.reset();
        dk::reset_kit_for_tests();
        control.baud = 38400;
        control.drop_file_kind = dk::kind_door32_sys;
        dropfile_state.door32_comm_type = 2;
        dropfile_state.door32_handle = 7;
        fake.process.handles[7] = HandleKind::socket;
        if (device) config_state.caller_line = "/dev/ttyUSB0";
        else control.local_mode = 1;
        dk::choose_caller_line();
        EXPECT_EQ(line_choice_state.line_handle, -1);
        EXPECT_EQ(line_choice_state.line_note, "");
    }
}

}  // namespace
