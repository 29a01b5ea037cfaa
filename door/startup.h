// The door's start: the control record's wishes, the kit, the node log and
// the area file, in that order. main() then runs the main menu.
#pragma once

#include "door/command_line.h"

namespace tavlen {

// The configuration path lives here for the whole run (258 bytes, as the
// kit's record points at it); longer arguments are cut.
extern char config_path_buffer[258];

void start_door(const CommandLine& command_line);
// The sysop's console on a running node, and the list of running nodes,
// with the console directory of the configuration file (TAVLEN.CFG when
// config is null); the process's exit status.
int attach_to_node(int node, const char* config);
int list_running_nodes(const char* config);

// The kit's on_leave hook: a leave in the middle of a scan first lets the
// list file have every line the scan has taken for it (as the list file's
// own buffer would), then the node log is merged.
void leave_door();

}  // namespace tavlen
