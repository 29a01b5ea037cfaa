// The sysop's chat mode (chat.cpp): a phase of the call (Phase::in_chat),
// entered from a pass of the duties (also one inside dk::start) or from
// the program, and left by the sysop back to the phase it came from. A
// chat key that comes while a program hook runs is kept by the duties
// (poll.h) for a pass of its own.
#pragma once

#include "kit/phase.h"

namespace dk {

struct ChatState {
    Phase before = Phase::running;                 // the phase the chat came from, and goes back to
};

extern ChatState chat_state;
void reset_chat_state();

// Ends the chat at the next turn of its loop; outside a chat, nothing.
void end_chat();

}  // namespace dk
