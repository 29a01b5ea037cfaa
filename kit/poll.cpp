// The kit's background duties: one pass watches the carrier, the caller's
// inactivity and time, serves the sysop's keys, takes in the caller's keys
// and refreshes the status line. Every kit wait and every output runs it,
// and any step may end the door.
//
// The waits between passes block in the clock (poll() on the line and the
// keyboard in the POSIX clock) up to the next timer that matters, so a door
// sitting at a menu uses no measurable CPU.
//
// Output that waits for room on the caller's line keeps the duties going.
// Sent from the program, it runs whole passes while it waits. Sent from
// inside a pass (a warning, a menu drawn again after the sysop's shell), it
// runs a stalled pass: the same watches without the texts, which would
// only queue behind what cannot leave. Either way the time limit, the
// inactivity limit, signals and the sysop's keys are served, and output
// that has not moved for the inactivity time ends the call as inactivity
// does.
#include <cstdio>
#include <string>

#include "kit/poll.h"

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

namespace {

constexpr std::int16_t most_minutes = 1440;
// A busy screen (a listing scrolling by) is drawn for the sysop at most this
// often from the passes; every idle wait draws it in full anyway.
constexpr std::int64_t draw_interval_ms = 50;
static_assert(PollState{}.last_draw_ms == -draw_interval_ms);

// Marks a pass for its length, however it ends (dk::leave in tests throws).
struct PassGuard {
    PassGuard() { poll_state.pass = Pass::running; }
    ~PassGuard() { poll_state.pass = Pass::none; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;
};

// The time warning carries one number. Only "%d" and "%%" are read, so a
// replaced text with another conversion in it prints as written.
std::string with_minutes(const char* text, int minutes) {
    std::string out;
    bool done = false;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (!done && p[0] == '%' && p[1] == 'd') {
            out += std::to_string(minutes);
            done = true;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// A pass run from inside a pass's own stalled output sends no text.
bool texts_held() { return poll_state.pass == Pass::stalled; }

void send_text(const char* text) {
    if (text[0] != '\0' && !texts_held()) send_string(text);
}

void draw_console(bool always) {
    auto& p = platform::current();
    if (p.console == nullptr || !p.console->present()) return;
    auto& screen = screen::local_screen();
    std::int64_t now_ms = p.clock ? p.clock->monotonic_ms() : 0;
    if (!always) {
        // The clock first: asking the screen for its version draws the text
        // it holds back, which a busy screen should not pay for every pass.
        if (now_ms - poll_state.last_draw_ms < draw_interval_ms && now_ms >= poll_state.last_draw_ms) return;
        if (screen.version() == poll_state.last_drawn_version) return;
    }
    p.console->draw(screen);
    poll_state.last_drawn_version = screen.version();
    poll_state.last_draw_ms = now_ms;
}

void check_inactivity(std::int64_t now) {
    std::uint16_t timeout = control.inactivity_timeout;
    if (timeout != poll_state.seen_inactivity_timeout) {
        // A watch that was off starts counting afresh.
        if (poll_state.seen_inactivity_timeout == 0) poll_state.last_key_time = now;
        poll_state.seen_inactivity_timeout = timeout;
    }
    // Output that cannot leave is limited by the inactivity time, also while
    // the program has the watch off for long work.
    if (timeout != 0) poll_state.output_stall_limit = timeout;
    if (timeout != 0 && poll_state.last_key_time + timeout < now) {
        send_text(control.inactivity_expired_text);
        leave(4, true);
    } else if (poll_state.last_key_time + timeout < now + control.inactivity_warning) {
        if (!poll_state.inactivity_warned && timeout != 0 && !texts_held()) {
            send_text(control.inactivity_warning_text);
            poll_state.inactivity_warned = true;
        }
    } else {
        poll_state.inactivity_warned = false;
    }
}

void count_minute(std::int64_t now) {
    if (now < poll_state.next_minute) return;
    poll_state.next_minute += 60;
    mark_status_dirty();
    --control.minutes_left;
    if (control.minutes_left <= 3 && control.time_warning_text[0] != '\0' && !texts_held())
        send_string(with_minutes(control.time_warning_text, control.minutes_left).c_str());
}

void chat_key() {
    if (poll_state.in_hook) {
        poll_state.chat_requested = !poll_state.chat_requested;
    } else if (phase() == Phase::in_chat) {
        end_chat();
    } else {
        // The chat's own waits run the background duties: this pass
        // stands aside while it lasts.
        poll_state.pass = Pass::none;
        chat();
        poll_state.pass = Pass::running;
    }
}

bool is_key(std::uint16_t key, SysopAction action) {
    return control.sysop_keys[action] != 0 && control.sysop_keys[action] == key;
}

void local_input(std::uint16_t key) {
    std::uint8_t ch = static_cast<std::uint8_t>(key & 0xFF);
    if (ch == 0) {
        queue_key(0);
        queue_key(static_cast<std::uint8_t>(key >> 8));
    } else {
        queue_key(ch);
        note_display_request(ch);
    }
    poll_state.last_key_local = true;
}

// Acts on one local key; false when the pass goes straight on to the status
// line (further keys wait for the next pass).
bool sysop_key(std::uint16_t key) {
    if (is_key(key, key_hang_up)) leave(2, true);
    if (is_key(key, key_drop_to_bbs)) leave(5, false);
    if (is_key(key, key_dos_shell)) {
        if (!poll_state.in_hook) run_sysop_shell();
        return true;
    }
    if (is_key(key, key_chat)) {
        chat_key();
        return true;
    }
    if (is_key(key, key_sysop_next)) {
        control.sysop_next = control.sysop_next ? 0 : 1;
        mark_status_dirty();
        return false;
    }
    // The keyboard gives Escape with its scan code (0x011B): the character
    // is what counts.
    if ((key & 0xFF) == 27 && phase() == Phase::in_chat) {
        end_chat();
        return true;
    }
    if (is_key(key, key_lock_out)) {
        control.security_level = 0;
        note_leave_reason("sysop locked the caller out", 2);
        leave(2, true);
    }
    if (is_key(key, key_keyboard_off)) {
        poll_state.caller_keys_enabled = !poll_state.caller_keys_enabled;
        mark_status_dirty();
        return true;
    }
    if (is_key(key, key_minute_up)) {
        if (control.minutes_left < most_minutes) ++control.minutes_left;
        mark_status_dirty();
        return false;
    }
    if (is_key(key, key_minute_down)) {
        if (control.minutes_left > 0) --control.minutes_left;
        mark_status_dirty();
        return false;
    }
    for (int line = 0; line <= status_line_off; ++line) {
        if (!is_key(key, static_cast<SysopAction>(key_status_0 + line))) continue;
        request_status_line(line);
        return true;
    }
    for (const HotKey& hot : control.hot_keys) {
        if (hot.key != 0 && hot.key == key && hot.action != nullptr) {
            hot.action();
            return true;
        }
    }
    local_input(key);
    return true;
}

void local_keys(std::int64_t now) {
    auto& p = platform::current();
    if (poll_state.chat_requested && !poll_state.in_hook) {
        poll_state.chat_requested = false;
        chat_key();
    }
    if (p.keyboard == nullptr) return;
    // An attached console that held the chat and went away ends it, as
    // the sysop's Escape would.
    if (p.keyboard->console_left()) end_chat();
    while (p.keyboard->key_waiting()) {
        std::uint16_t key = p.keyboard->read_key();
        poll_state.last_key_time = now;
        if (!sysop_key(key)) break;
    }
}

void refresh_status(std::int64_t now) {
    if (refresh_status_line(now >= poll_state.next_status_refresh)) poll_state.next_status_refresh = now + 3;
}

void caller_keys(std::int64_t now) {
    if (control.baud == 0) return;
    platform::Line* line = platform::current().line;
    if (line == nullptr) return;
    while (line->bytes_waiting() > 0) {
        int byte = line->read_byte();
        if (byte < 0) break;
        poll_state.last_key_time = now;
        if (!poll_state.caller_keys_enabled) continue;
        auto b = static_cast<std::uint8_t>(byte);
        // A NUL from the caller is line padding (telnet sends CR NUL for
        // Enter), never a key; in the queue it would read as the lead byte
        // of a local extended key and swallow the caller's next key.
        if (b == 0) continue;
        queue_key(b);
        note_display_request(b);
        poll_state.last_key_local = false;
    }
}

// What the kit itself changed since the last pass and a pass must act on
// even before the clock moves. The inactivity watch switched off or on is
// news of its own (watch_moved): only the watch needs to look at it.
bool kit_has_news() {
    return status_line_news() || poll_state.chat_requested || control.minutes_left <= 0;
}

bool watch_moved() { return control.inactivity_timeout != poll_state.seen_inactivity_timeout; }

// One pass: the carrier and the signals, inactivity, the minute, the
// sysop's keys, the status line, the caller's keys and window, the time
// limit.
void run_pass(platform::Platform& p) {
    std::int64_t now = steady_seconds();

    if (control.baud != 0 && p.line != nullptr && !p.line->carrier()) leave(1, false);
    // A local caller's line is the keyboard: its terminal gone, he is gone.
    if (control.baud == 0 && p.keyboard != nullptr && p.keyboard->at_end()) leave(1, false);
    if (p.process != nullptr) {
        if (p.process->take_hangup_signal()) leave(1, false);
        if (p.process->take_terminate_signal()) {
            note_leave_reason("ended by a signal", 6);
            leave(6, false);
        }
    }
    check_inactivity(now);
    count_minute(now);
    local_keys(now);
    refresh_status(now);
    caller_keys(now);
    watch_caller_window();
    if (control.minutes_left <= 0) {
        send_text(control.time_expired_text);
        leave(3, false);
    }
    poll_state.last_poll_tick = p.clock->ticks();
    publish_status();
    draw_console(false);
}

// Marks the stalled pass for its length, however it ends; the pass whose
// output stalled goes on after it.
struct StalledPassGuard {
    StalledPassGuard() { poll_state.pass = Pass::stalled; }
    ~StalledPassGuard() { poll_state.pass = Pass::running; }
    StalledPassGuard(const StalledPassGuard&) = delete;
    StalledPassGuard& operator=(const StalledPassGuard&) = delete;
};

// A pass from inside a pass, while that pass's output waits for room. Its
// keys are taken as while a program hook runs: the shell key is ignored
// and the chat key kept for a pass of its own.
void stalled_pass() {
    StalledPassGuard stalled;
    HookScope hook;
    run_pass(platform::current());
}

}  // namespace

PollState poll_state;

void reset_poll_state() { poll_state = PollState{}; }

void note_display_request(std::uint8_t key) {
    switch (key) {
    case 'P': case 'p':
        poll_state.display_request = DisplayRequest::pause;
        break;
    case 'S': case 's': case 0x03: case 0x0B: case 0x18:
        poll_state.display_request = DisplayRequest::stop;
        break;
    default:
        break;
    }
}

DisplayRequest display_request() { return poll_state.display_request; }

bool caller_keys_enabled() { return poll_state.caller_keys_enabled; }

bool last_key_local() { return poll_state.last_key_local; }

bool last_pass_quiet() { return poll_state.last_pass_quiet; }

std::int64_t next_minute() { return poll_state.next_minute; }

void hold_minute() { poll_state.next_minute = steady_seconds() + 60; }

void move_next_minute(std::int64_t seconds) { poll_state.next_minute += seconds; }

void restart_inactivity_watch() {
    poll_state.last_key_time = steady_seconds();
    poll_state.inactivity_warned = false;
}

void clear_display_request() { poll_state.display_request = DisplayRequest::none; }

std::int64_t steady_seconds() {
    platform::Clock* clock = platform::current().clock;
    return clock != nullptr ? clock->monotonic_ms() / 1000 : 0;
}

void poll() {
    poll_state.last_pass_quiet = false;
    if (poll_state.pass != Pass::none || phase() == Phase::leaving) return;
    if (!kit_started()) {
        start();
        if (!kit_started() || poll_state.pass != Pass::none) return;
    }
    auto& p = platform::current();
    // The door calls this once a listing line: a pass in the same step of
    // the clock as the last one, with nothing new in between, would find
    // what that one found.
    const std::uint64_t stamp = p.clock->pass_stamp();
    if (poll_state.pass_stamp_seen && stamp == poll_state.last_pass_stamp && !kit_has_news()) {
        // The list builder switches the watch off and on again around
        // every listing: the watch takes note (it counts afresh from here),
        // and the rest would find what the last pass found.
        if (watch_moved()) {
            PassGuard pass;
            check_inactivity(steady_seconds());
        }
        poll_state.last_pass_quiet = true;
        return;
    }
    poll_state.last_pass_stamp = stamp;
    poll_state.pass_stamp_seen = true;

    PassGuard pass;
    run_pass(p);
}

bool wait_for_line_room() {
    // While the door ends nothing is served, and its own last words are not
    // worth holding the node for.
    if (!duties_serve()) return false;
    auto& p = platform::current();
    const std::int64_t now_ms = p.clock->monotonic_ms();
    const std::int64_t stalled_since_ms = note_output_stalled(now_ms);
    if (poll_state.pass == Pass::none) poll();
    else if (poll_state.pass == Pass::running) stalled_pass();
    const std::int64_t limit_ms = std::int64_t{poll_state.output_stall_limit} * 1000;
    if (limit_ms > 0 && now_ms - stalled_since_ms >= limit_ms) {
        // The caller has taken nothing for the inactivity time: he is gone
        // as surely as one who stopped typing.
        if (p.line != nullptr) p.line->discard_output();
        leave(4, true);
    }
    idle_wait(true);
    return true;
}

void start_background_timers(std::int64_t start) {
    poll_state.last_key_time = start;
    poll_state.next_minute = start + 60;
    poll_state.next_status_refresh = start + 3;
    poll_state.seen_inactivity_timeout = control.inactivity_timeout;
    if (control.inactivity_timeout != 0) poll_state.output_stall_limit = control.inactivity_timeout;
    note_output_moving();
    poll_state.inactivity_warned = false;
    mark_status_dirty();
    auto& p = platform::current();
    if (p.clock != nullptr) poll_state.last_poll_tick = p.clock->ticks();
}

void idle_wait(bool for_output, int max_ms) {
    end_quiet_key_checks();
    auto& p = platform::current();
    // The node's console answers `tavlen --who` while the door waits.
    if (duties_serve()) publish_status();
    // A wait for room on the line comes once a block while a long text goes
    // out: there the console gets the screen at the passes' pace, and
    // every other wait draws it in full.
    draw_console(!for_output);
    if (p.clock == nullptr) return;
    std::int64_t limit = max_ms < 1 ? 1 : max_ms;
    if (phase() == Phase::leaving) {
        // While the door ends dk::poll serves nothing: input left unread
        // would end every wait at once, and a timer past due would cut each
        // wait to a millisecond, so a wait inside on_leave (the door log's
        // retry) would spin. Only max_ms counts, and the input goes.
        if (p.line != nullptr) p.line->discard_input();
        if (p.keyboard != nullptr)
            for (int n = 0; n < 4096 && p.keyboard->key_waiting(); ++n) (void)p.keyboard->read_key();
    } else if (poll_state.pass == Pass::none && kit_started()) {
        // Inside a pass no timer can be served, so only max_ms counts there.
        std::int64_t now = steady_seconds();
        std::int64_t next = poll_state.next_minute;
        if (poll_state.next_status_refresh < next) next = poll_state.next_status_refresh;
        std::uint16_t timeout = control.inactivity_timeout;
        if (timeout != 0) {
            // Due when last + timeout < now (+ warning): one second past.
            std::int64_t expiry = poll_state.last_key_time + timeout + 1;
            std::int64_t warning = expiry - control.inactivity_warning;
            if (!poll_state.inactivity_warned && warning < next) next = warning;
            if (expiry < next) next = expiry;
        }
        std::int64_t ms = (next - now) * 1000;
        if (ms < limit) limit = ms;
    }
    if (limit < 1) limit = 1;
    p.clock->wait(static_cast<int>(limit), for_output);
}

}  // namespace dk
