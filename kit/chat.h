// The sysop's chat mode (chat.cpp).
#pragma once

namespace dk {

struct ChatState {
    bool active = false;
    bool requested = false;                        // the chat key came while a hook ran: a chat to come
};

extern ChatState chat_state;
void reset_chat_state();

}  // namespace dk
