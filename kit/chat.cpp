// The sysop's chat mode: both sides type onto both screens, each in its own
// colour, with word wrap at column 75. The caller's minutes stand still
// while it lasts. The chat key again, or Escape at the local keyboard, ends
// it (both are served by dk::poll).
#include <cstring>
#include <memory>
#include <new>

#include "kit/chat.h"

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"

namespace dk {

namespace {

constexpr std::size_t work_size = 160;
constexpr std::size_t word_offset = 0;       // the current word, up to 70 bytes
constexpr std::size_t scratch_offset = 80;   // what a wrap sends
constexpr int word_limit = 70;
constexpr int wrap_column = 75;

// Colour goes only to a terminal that takes it; a plain one keeps its own.
void colour(std::uint8_t attribute) {
    if (control.ansi_mode || control.avatar_mode) set_attribute(attribute);
}

void send_n(const char* bytes, std::size_t n) {
    send_block(bytes, static_cast<std::uint16_t>(n), true);
}

// A word of 1 to 69 characters that reached column 75 goes to the next
// line: backspaces over it, as many blanks, a new line, the word again.
void wrap(char* work, int& word_length, int& column) {
    char* scratch = work + scratch_offset;
    if (word_length >= 1 && word_length < word_limit) {
        auto n = static_cast<std::size_t>(word_length);
        std::memset(scratch, '\b', n);
        send_n(scratch, n);
        std::memset(scratch, ' ', n);
        send_n(scratch, n);
        send_n("\n\r", 2);
        send_n(work + word_offset, n);
        column = word_length;
    } else {
        send_n("\n\r", 2);
        column = 0;
        word_length = 0;
    }
}

}  // namespace

ChatState chat_state;

void reset_chat_state() { chat_state = ChatState{}; }

void end_chat() {
    if (phase() == Phase::in_chat) enter_phase(chat_state.before);
}

void chat() {
    if (!kit_started()) start();
    // One chat at a time, none while a child has the line, none once the
    // door ends (its duties would never end it).
    const Phase before = phase();
    if (before != Phase::running && before != Phase::starting && before != Phase::reading_config) return;
    std::unique_ptr<char[]> work(new (std::nothrow) char[work_size]);
    if (!work) {
        control.error_code = error_no_memory;
        return;
    }
    ActivityScope activity("chat");

    chat_state.before = before;
    enter_phase(Phase::in_chat);
    std::int16_t saved_attribute = current_attribute();
    control.wants_chat = 0;
    mark_status_dirty();
    poll();
    if (phase() != Phase::in_chat) return;

    colour(control.chat_sysop_colour);
    if (control.chat_begin_text[0] != '\0') send_string(control.chat_begin_text);

    bool sysop_side = true;
    int word_length = 0;
    int column = 0;
    while (phase() == Phase::in_chat) {
        hold_minute();
        std::uint8_t key = wait_key(false);
        if (key == 0) {
            // A local extended key comes as 0 and its scan code: no text.
            if (key_queued()) (void)wait_key(false);
            if (phase() == Phase::in_chat) idle_wait();
            continue;
        }
        if (last_key_local() != sysop_side) {
            sysop_side = last_key_local();
            colour(sysop_side ? control.chat_sysop_colour : control.chat_user_colour);
        }
        if (key == '\b' || key == 0x7F) {
            send_n("\b \b", 3);
            if (word_length > 0) --word_length;
            if (column > 0) --column;
        } else if (key == '\r') {
            send_n("\n\r", 2);
            column = 0;
            word_length = 0;
        } else if (key >= 32) {
            char c = static_cast<char>(key);
            send_n(&c, 1);
            if (c == ' ')
                word_length = 0;
            else if (word_length < word_limit)
                work[word_offset + static_cast<std::size_t>(word_length++)] = c;
            if (++column >= wrap_column) wrap(work.get(), word_length, column);
        }
    }

    colour(control.chat_sysop_colour);
    if (control.chat_end_text[0] != '\0') send_string(control.chat_end_text);
    if (control.after_chat != nullptr) {
        HookScope hook;
        control.after_chat();
    }
    if (saved_attribute != -1) colour(static_cast<std::uint8_t>(saved_attribute));
}

}  // namespace dk
