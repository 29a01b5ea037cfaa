// The node console's protocol, between a running door and `tavlen --attach`
// or `tavlen --who` on the same machine.
//
// The door listens on a Unix-domain SOCK_SEQPACKET socket, <dir>/node<N>.<tag>.
// Every message is one packet: a kind byte and its payload. The console
// opens with attach or who (payload: the protocol version); the door then
// sends the screen and notices to an attached console and takes its keys,
// or answers who with the node's status and closes. Nothing here does I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/seam.h"

namespace dk::platform::console {

constexpr std::string_view protocol_version = "1";

enum class Kind : char {
    // console to door
    attach = 'A',   // watch the screen and type; payload: the version
    who = 'W',      // the node's status, then the end; payload: the version
    keys = 'K',     // bytes typed at the sysop's terminal, as the terminal sent them
    // door to console
    screen = 'S',   // terminal bytes (ANSI, UTF-8) that draw the local screen
    status = 'I',   // the node's status (encode_status)
    notice = 'N',   // a line for the sysop only
    shell = 'H',    // the sysop's shell runs; the pty's master comes with it
    refused = 'R',  // why the door does not serve this console; it closes next
};

// The largest packet either side sends or reads; a full screen is far less.
constexpr std::size_t max_packet = 64 * 1024;
// Keys are sent at most this many to a packet.
constexpr std::size_t max_keys_payload = 512;

struct Message {
    Kind kind;
    std::string_view payload;
};

std::string encode(Kind kind, std::string_view payload);
// A packet as the door reads it from a console (from_console) or as a
// console reads it from the door; nothing for an empty packet, a kind that
// does not travel that way, or a payload past max_packet.
std::optional<Message> decode(std::string_view packet, bool from_console);

// The status as text: node, caller, activity, minutes left and seconds in
// the door, separated by tabs (tabs and controls in the texts become blanks).
std::string encode_status(const NodeStatus& status, std::int64_t now);
struct StatusRow {
    int node = 0;
    std::string caller;
    std::string activity;
    int minutes_left = 0;
    std::int64_t seconds_in_door = 0;
};
std::optional<StatusRow> decode_status(std::string_view text);
// One line of `tavlen --who` (and its heading), without the line end.
std::string who_heading();
std::string who_row(const StatusRow& row);

// Where the consoles live: the RuntimeDir setting when there is one, else
// $XDG_RUNTIME_DIR/tavlen, else /tmp/tavlen-<uid>.
std::string runtime_dir(std::string_view setting, const char* xdg_runtime_dir, unsigned uid);
// Doors of one user from different installations (two BBSes, two door
// set-ups) share the runtime directory and each may have a node 1: a
// console's name carries its installation's tag, 12 hex digits of a hash
// of the directory of its configuration file (from the root), so that
// `tavlen --attach N` run with the same configuration finds its own.
std::string installation_tag(std::string_view config_dir);
// <dir>/node<N>.<tag>
std::string socket_path(std::string_view dir, std::string_view tag, int node);
// The lock a door holds for its node while it runs.
std::string lock_path(std::string_view dir, std::string_view tag, int node);
// True when the path fits a sockaddr_un (with its terminator).
bool fits_socket_address(std::string_view path);
// The node number of a directory entry "node<N>.<tag>" (a socket name of
// the installation), or 0.
int node_of_entry(std::string_view name, std::string_view tag);

}  // namespace dk::platform::console
