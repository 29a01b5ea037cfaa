// The node's console socket, both ends: the door's hub (posix_console.cpp)
// and the sysop's `tavlen --attach` and `tavlen --who`
// (posix_console_attach.cpp). Only code under kit/platform includes this.
#pragma once

#include <memory>
#include <string>

#include "kit/platform/seam.h"

namespace dk::platform::posix {

// Checks the runtime directory: a directory of this user's that nobody
// else may write. The door (create) makes it when it is missing (the last
// step of the path only, mode 0700); a console run by root may use any
// user's. Empty when it is usable, else why not.
std::string check_runtime_dir(const std::string& dir, bool create);
// Why a socket path cannot be used when it is too long for sun_path.
std::string too_long_text(const std::string& path);
// The user at the other end of a Unix socket; -1 when it cannot be told.
long peer_uid(int fd);
// Only the door's own user and root may be at either end of a console.
bool peer_allowed(long uid);

struct ConsolePieces {
    std::unique_ptr<Console> console;
    std::unique_ptr<Keyboard> keyboard;
};
// Offers node's console on its socket in the runtime directory, beside the
// terminal console and keyboard (which may be the absent ones): what they
// show and read, the attached consoles see and type too. When the socket
// cannot be offered the sysop is told why and the terminal pieces work
// alone.
ConsolePieces offer_node_console(std::unique_ptr<Console> terminal,
                                 std::unique_ptr<Keyboard> keyboard,
                                 const std::string& runtime_dir_setting,
                                 const std::string& installation_dir, int node);
// The tag of the installation whose configuration lies in dir (the
// directory with its links resolved, so that every path to it agrees).
std::string installation_tag_of(const std::string& dir);

// Gives up the socket of the hub in force (before another is offered).
void withdraw_node_console();

// For the child runner, while a child runs: a descriptor that becomes
// readable when a console wants serving (-1: none), and the serving (new
// consoles are taken, who is answered, keys are dropped, nothing is drawn).
int console_descriptor();
void serve_consoles_during_child();
// The sysop's shell asked for from an attached console: the pty's slave
// for the shell, its master already handed to that console. -1 when the
// shell key came from the terminal (or no key at all); no_shell_terminal
// when the console is gone or no pty could be made.
constexpr int no_shell_terminal = -2;
int shell_terminal_for_console();

}  // namespace dk::platform::posix
