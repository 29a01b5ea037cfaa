// Tavlen: builds the BBS's file list for one caller and sends it to him.
//
//   tavlen [CONFIG] [-N NODE] [-D DROPFILE] [-H HANDLE] [--telnet|--no-telnet]
//          [--charset cp437|utf-8]  the door, for the caller the BBS handed over
//   tavlen --attach N [CONFIG]     the sysop's console on node N's running door
//   tavlen --who [CONFIG]          what every running node's caller is doing
//   tavlen --version               the version, and the commit built from
#include <cstdio>
#include <string>

#include "door/command_line.h"
#include "door/main_menu.h"
#include "door/startup.h"
#include "tavlen_version.h"

int main(int argc, char** argv) {
    tavlen::CommandLine command_line;
    std::string error;
    if (!tavlen::read_command_line(argc, argv, command_line, error)) {
        // A start-up failure, told to the sysop alone: errorlevel 0.
        std::fprintf(stderr, "tavlen: %s\n%s", error.c_str(), tavlen::usage_text().c_str());
        return 0;
    }
    switch (command_line.mode) {
    case tavlen::CommandLine::Mode::attach:
        return tavlen::attach_to_node(command_line.attach_node, command_line.config_path.c_str());
    case tavlen::CommandLine::Mode::who:
        return tavlen::list_running_nodes(command_line.config_path.c_str());
    case tavlen::CommandLine::Mode::help:
        std::fputs(tavlen::usage_text().c_str(), stdout);
        return 0;
    case tavlen::CommandLine::Mode::version:
        std::fputs("tavlen " TAVLEN_VERSION_TEXT "\n", stdout);
        return 0;
    case tavlen::CommandLine::Mode::door:
        break;
    }
    tavlen::start_door(command_line);
    tavlen::main_menu();
}
