// Where the caller's line is (line_choice.cpp).
#pragma once

#include <string>

namespace dk {

struct LineChoiceState {
    int line_handle = -1;                          // the caller's line's descriptor; -1: CallerLine
    bool handle_speaks_telnet = false;             // a handed-over telnet socket: telnet unless Telnet No
    std::string line_note;                         // for the sysop once the start is done
};

extern LineChoiceState line_choice_state;
void reset_line_choice_state();

// Where the caller's line is, once the drop file is read: the descriptor
// the drop file or the command line names when it is of the right kind
// (line_choice_state.line_handle, which a socket may make a remote call),
// else stdin/stdout, with a note for the sysop why.
void choose_caller_line();
// What it chose: the descriptor (-1: CallerLine), whether it speaks telnet
// unless Telnet No, and why the BBS's descriptor was not taken ("" taken).
int chosen_line_handle();
bool handle_speaks_telnet();
const std::string& line_choice_note();

}  // namespace dk
