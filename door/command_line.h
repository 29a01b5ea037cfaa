// The door's command line: the configuration file, the first argument that
// is not an option (TAVLEN.CFG when there is none), and the options, each a
// row of one table, so that a BBS's placeholders fit in (`-N %N`, `-D
// {dropFilePath}`, `-H %H`). What an option says wins over the
// configuration file and the drop file.
//
//   tavlen [CONFIG] [-N NODE] [-D DROPFILE] [-H HANDLE] [--telnet] [--no-telnet]
//          [--charset cp437|utf-8] [--attach NODE] [--who] [-h] [--version]
#pragma once

#include <string>

#include "kit/kit.h"

namespace tavlen {

struct CommandLine {
    // The door for a caller, or the sysop's console on a running node, or
    // the list of running nodes, the usage or the version.
    enum class Mode { door, attach, who, help, version };
    Mode mode = Mode::door;
    int attach_node = 0;
    std::string config_path = "TAVLEN.CFG";
    dk::LineOptions line;
    dk::CallOptions call;
};

// Reads argv[1..argc-1] into out. False on an option that is not known or
// a value it does not take, with what is wrong in error.
bool read_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error);
// How the door is called, with every option.
std::string usage_text();

}  // namespace tavlen
