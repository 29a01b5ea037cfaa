// The caller's page of the sysop: within the paging hours he types a reason,
// the kit rings page_duration times, and the sysop may answer with the chat
// key while it rings. The reason and wants_chat stay behind for the program
// and the drop file.
#include <string>

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"

namespace dk {

namespace {

constexpr std::size_t reason_width = 77;
constexpr std::uint32_t ring_ticks = 18;   // one second of the BIOS clock

void colour(std::uint8_t attribute) {
    if (control.ansi_mode || control.avatar_mode) set_attribute(attribute);
}

bool paging_allowed() {
    if (control.paging_state == 0) return false;
    if (control.paging_state == 1) return true;
    std::tm t = platform::current().clock->local_time();
    int now = t.tm_hour * 60 + t.tm_min;
    int start = control.paging_start;
    int end = control.paging_end;
    if (start < end) return start <= now && now < end;
    if (start > end) return now >= start || now < end;
    return true;
}

// The next key as a character; a local extended key (0 and a scan code)
// is passed over.
std::uint8_t next_char() {
    for (;;) {
        std::uint8_t key = wait_key(true);
        if (key != 0) return key;
        if (key_queued()) (void)wait_key(false);
    }
}

void wait_for_enter() {
    for (;;) {
        std::uint8_t key = next_char();
        if (key == '\r' || key == '\n') return;
    }
}

std::string read_reason() {
    std::string line;
    for (;;) {
        std::uint8_t key = next_char();
        if (key == '\r' || key == '\n') return line;
        if (key == '\b' || key == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                send_string("\b \b");
            }
        } else if (key >= 32 && line.size() < reason_width) {
            char echo[2] = {static_cast<char>(key), '\0'};
            line += echo[0];
            send_string(echo);
        }
    }
}

// One ring's second, serving the background duties; true when the sysop
// answered with a chat meanwhile (a chat clears wants_chat).
bool ring_answered() {
    auto& clock = *platform::current().clock;
    std::uint32_t start = clock.ticks();
    for (;;) {
        poll();
        if (!control.wants_chat) return true;
        std::uint32_t passed = clock.ticks() - start;
        if (passed >= ring_ticks) return false;
        int ms = static_cast<int>((ring_ticks - passed) * 10000 / 182);
        idle_wait(false, ms < 1 ? 1 : ms);
    }
}

}  // namespace

void page_sysop() {
    if (!kit_started()) start();
    ActivityScope activity("page");
    std::int16_t saved_attribute = current_attribute();
    clear_screen();
    colour(control.chat_sysop_colour);

    if (!paging_allowed()) {
        send_string("\n\rSorry, the system operator is not available at this time.\n\r");
        send_string("Press [Enter] to continue");
        wait_for_enter();
    } else {
        send_string("               Why would you like to chat? (Blank line to cancel)\n\r");
        char line_char = (control.ansi_mode || control.avatar_mode) ? static_cast<char>(196) : '-';
        std::string field = "[" + std::string(reason_width, line_char) + "]\n\r ";
        send_string(field.c_str());
        colour(control.chat_user_colour);
        std::string reason = read_reason();
        colour(control.chat_sysop_colour);
        if (!reason.empty()) {
            set_text(control.page_reason, reason);
            control.wants_chat = 1;
            mark_status_dirty();
            send_string("\n\rPaging system operator for chat");
            bool answered = false;
            for (int ring = 0; ring < control.page_duration && !answered; ++ring) {
                send_string(".\a");
                answered = ring_answered();
            }
            if (!answered) {
                send_string(" No response.\n\r\n\r");
                send_string("Press [Enter] to continue");
                wait_for_enter();
                send_string("\n\r\n\r");
            }
        }
    }
    colour(saved_attribute == -1 ? 0x07 : static_cast<std::uint8_t>(saved_attribute));
}

}  // namespace dk
