// The sysop's chat mode (chat.cpp): a phase of the call (Phase::in_chat),
// entered from running and left by the sysop. A chat key that comes while
// a program hook runs is kept by the duties (poll.h) for a pass of its own.
#pragma once

namespace dk {

// Ends the chat at the next turn of its loop; outside a chat, nothing.
void end_chat();

}  // namespace dk
