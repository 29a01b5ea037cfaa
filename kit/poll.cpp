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

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

namespace {

constexpr std::int16_t most_minutes = 1440;
constexpr int status_line_off = 8;
// A busy screen (a listing scrolling by) is drawn for the sysop at most this
// often from the passes; every idle wait draws it in full anyway.
constexpr std::int64_t draw_interval_ms = 50;

std::int64_t last_draw_ms = -draw_interval_ms;
std::uint64_t last_drawn_version = ~std::uint64_t{0};

// Clears poll_active however the pass ends (dk::leave in tests throws).
struct ActiveGuard {
    ActiveGuard() { kit.poll_active = true; }
    ~ActiveGuard() { kit.poll_active = false; }
    ActiveGuard(const ActiveGuard&) = delete;
    ActiveGuard& operator=(const ActiveGuard&) = delete;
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
bool texts_held() { return kit.stalled_pass_active; }

void send_text(const char* text) {
    if (text[0] != '\0' && !texts_held()) send_string(text);
}

void draw_console(bool always) {
    auto& p = platform::current();
    if (p.console == nullptr || !p.console->present()) return;
    auto& screen = screen::local_screen();
    std::int64_t now_ms = p.clock ? p.clock->monotonic_ms() : 0;
    if (!always) {
        if (screen.version() == last_drawn_version) return;
        if (now_ms - last_draw_ms < draw_interval_ms && now_ms >= last_draw_ms) return;
    }
    p.console->draw(screen);
    last_drawn_version = screen.version();
    last_draw_ms = now_ms;
}

void check_inactivity(std::int64_t now) {
    std::uint16_t timeout = control.inactivity_timeout;
    if (timeout != kit.seen_inactivity_timeout) {
        // A watch that was off starts counting afresh.
        if (kit.seen_inactivity_timeout == 0) kit.last_key_time = now;
        kit.seen_inactivity_timeout = timeout;
    }
    // Output that cannot leave is limited by the inactivity time, also while
    // the program has the watch off for long work.
    if (timeout != 0) kit.output_stall_limit = timeout;
    if (timeout != 0 && kit.last_key_time + timeout < now) {
        send_text(control.inactivity_expired_text);
        leave(4, true);
    } else if (kit.last_key_time + timeout < now + control.inactivity_warning) {
        if (!kit.inactivity_warned && timeout != 0 && !texts_held()) {
            send_text(control.inactivity_warning_text);
            kit.inactivity_warned = true;
        }
    } else {
        kit.inactivity_warned = false;
    }
}

void count_minute(std::int64_t now) {
    if (now < kit.next_minute) return;
    kit.next_minute += 60;
    kit.status_dirty = true;
    --control.minutes_left;
    if (control.minutes_left <= 3 && control.time_warning_text[0] != '\0' && !texts_held())
        send_string(with_minutes(control.time_warning_text, control.minutes_left).c_str());
}

void chat_key() {
    if (kit.in_hook) {
        kit.chat_request = !kit.chat_request;
    } else if (kit.chat_active) {
        kit.chat_active = false;
    } else {
        // The chat's own waits run the background duties.
        kit.poll_active = false;
        chat();
        kit.poll_active = true;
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
    kit.last_key_local = true;
}

// Acts on one local key; false when the pass goes straight on to the status
// line (further keys wait for the next pass).
bool sysop_key(std::uint16_t key) {
    if (is_key(key, key_hang_up)) leave(2, true);
    if (is_key(key, key_drop_to_bbs)) leave(5, false);
    if (is_key(key, key_dos_shell)) {
        if (!kit.in_hook) run_sysop_shell();
        return true;
    }
    if (is_key(key, key_chat)) {
        chat_key();
        return true;
    }
    if (is_key(key, key_sysop_next)) {
        control.sysop_next = control.sysop_next ? 0 : 1;
        kit.status_dirty = true;
        return false;
    }
    // The keyboard gives Escape with its scan code (0x011B): the character
    // is what counts.
    if ((key & 0xFF) == 27 && kit.chat_active) {
        kit.chat_active = false;
        return true;
    }
    if (is_key(key, key_lock_out)) {
        control.security_level = 0;
        kit.leave_reason = "sysop locked the caller out";
        kit.leave_reason_level = 2;
        leave(2, true);
    }
    if (is_key(key, key_keyboard_off)) {
        kit.caller_keys_enabled = !kit.caller_keys_enabled;
        kit.status_dirty = true;
        return true;
    }
    if (is_key(key, key_minute_up)) {
        if (control.minutes_left < most_minutes) ++control.minutes_left;
        kit.status_dirty = true;
        return false;
    }
    if (is_key(key, key_minute_down)) {
        if (control.minutes_left > 0) --control.minutes_left;
        kit.status_dirty = true;
        return false;
    }
    for (int line = 0; line <= status_line_off; ++line) {
        if (!is_key(key, static_cast<SysopAction>(key_status_0 + line))) continue;
        if (line != kit.current_status_line && kit.status_shown) kit.requested_status_line = line;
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
    if (kit.chat_request && !kit.in_hook) {
        kit.chat_request = false;
        chat_key();
    }
    if (p.keyboard == nullptr) return;
    // An attached console that held the chat and went away ends it, as
    // the sysop's Escape would.
    if (p.keyboard->console_left() && kit.chat_active) kit.chat_active = false;
    while (p.keyboard->key_waiting()) {
        std::uint16_t key = p.keyboard->read_key();
        kit.last_key_time = now;
        if (!sysop_key(key)) break;
    }
}

void refresh_status(std::int64_t now) {
    bool redraw = kit.status_toggled;
    kit.status_toggled = false;
    if (kit.requested_status_line >= 0) {
        if (kit.requested_status_line != kit.current_status_line) redraw = true;
        kit.current_status_line = kit.requested_status_line;
        kit.requested_status_line = -1;
    }
    if (!redraw && now < kit.next_status_refresh && !kit.status_dirty) return;
    kit.next_status_refresh = now + 3;
    kit.status_dirty = false;
    if (!kit.status_shown) return;
    // Line 8 shows nothing: its rows are blanked once, when it is chosen,
    // and left alone after that.
    if (kit.current_status_line == status_line_off && !redraw) return;
    draw_status_line(kit.current_status_line);
}

void caller_keys(std::int64_t now) {
    if (control.baud == 0) return;
    platform::Line* line = platform::current().line;
    if (line == nullptr) return;
    while (line->bytes_waiting() > 0) {
        int byte = line->read_byte();
        if (byte < 0) break;
        kit.last_key_time = now;
        if (!kit.caller_keys_enabled) continue;
        auto b = static_cast<std::uint8_t>(byte);
        // A NUL from the caller is line padding (telnet sends CR NUL for
        // Enter), never a key; in the queue it would read as the lead byte
        // of a local extended key and swallow the caller's next key.
        if (b == 0) continue;
        queue_key(b);
        note_display_request(b);
        kit.last_key_local = false;
    }
}

// What the kit itself changed since the last pass and a pass must act on
// even before the clock moves. The inactivity watch switched off or on is
// news of its own (watch_moved): only the watch needs to look at it.
bool kit_has_news() {
    return kit.status_dirty || kit.status_toggled || kit.requested_status_line >= 0 || kit.chat_request ||
           control.minutes_left <= 0;
}

bool watch_moved() { return control.inactivity_timeout != kit.seen_inactivity_timeout; }

// One pass: the carrier and the signals, inactivity, the minute, the
// sysop's keys, the status line, the caller's keys, the time limit.
void run_pass(platform::Platform& p) {
    std::int64_t now = steady_seconds();

    if (control.baud != 0 && p.line != nullptr && !p.line->carrier()) leave(1, false);
    // A local caller's line is the keyboard: its terminal gone, he is gone.
    if (control.baud == 0 && p.keyboard != nullptr && p.keyboard->at_end()) leave(1, false);
    if (p.process != nullptr) {
        if (p.process->take_hangup_signal()) leave(1, false);
        if (p.process->take_terminate_signal()) {
            kit.leave_reason = "ended by a signal";
            kit.leave_reason_level = 6;
            leave(6, false);
        }
    }
    check_inactivity(now);
    count_minute(now);
    local_keys(now);
    refresh_status(now);
    caller_keys(now);
    if (control.minutes_left <= 0) {
        send_text(control.time_expired_text);
        leave(3, false);
    }
    kit.last_poll_tick = p.clock->ticks();
    publish_status();
    draw_console(false);
}

// Marks the stalled pass for its length, however it ends.
struct StalledPassGuard {
    StalledPassGuard() { kit.stalled_pass_active = true; }
    ~StalledPassGuard() { kit.stalled_pass_active = false; }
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

std::int64_t steady_seconds() {
    platform::Clock* clock = platform::current().clock;
    return clock != nullptr ? clock->monotonic_ms() / 1000 : 0;
}

void poll() {
    kit.last_pass_quiet = false;
    if (kit.poll_active || kit.leave_in_progress) return;
    if (!kit.kit_active) {
        start();
        if (!kit.kit_active || kit.poll_active) return;
    }
    auto& p = platform::current();
    // The door calls this once a listing line: a pass in the same step of
    // the clock as the last one, with nothing new in between, would find
    // what that one found.
    const std::uint64_t stamp = p.clock->pass_stamp();
    if (kit.pass_stamp_seen && stamp == kit.last_pass_stamp && !kit_has_news()) {
        // The list builder switches the watch off and on again around
        // every listing: the watch takes note (it counts afresh from here),
        // and the rest would find what the last pass found.
        if (watch_moved()) {
            ActiveGuard active;
            check_inactivity(steady_seconds());
        }
        kit.last_pass_quiet = true;
        return;
    }
    kit.last_pass_stamp = stamp;
    kit.pass_stamp_seen = true;

    ActiveGuard active;
    run_pass(p);
}

bool wait_for_line_room() {
    // While the door ends nothing is served, and its own last words are not
    // worth holding the node for.
    if (kit.leave_in_progress || !kit.kit_active) return false;
    auto& p = platform::current();
    const std::int64_t now_ms = p.clock->monotonic_ms();
    if (kit.output_stalled_since_ms < 0) kit.output_stalled_since_ms = now_ms;
    if (!kit.poll_active) poll();
    else if (!kit.stalled_pass_active) stalled_pass();
    const std::int64_t limit_ms = std::int64_t{kit.output_stall_limit} * 1000;
    if (limit_ms > 0 && now_ms - kit.output_stalled_since_ms >= limit_ms) {
        // The caller has taken nothing for the inactivity time: he is gone
        // as surely as one who stopped typing.
        if (p.line != nullptr) p.line->discard_output();
        leave(4, true);
    }
    idle_wait(true);
    return true;
}

void start_background_timers(std::int64_t start) {
    kit.last_key_time = start;
    kit.next_minute = start + 60;
    kit.next_status_refresh = start + 3;
    kit.seen_inactivity_timeout = control.inactivity_timeout;
    if (control.inactivity_timeout != 0) kit.output_stall_limit = control.inactivity_timeout;
    kit.output_stalled_since_ms = -1;
    kit.inactivity_warned = false;
    kit.status_dirty = true;
    auto& p = platform::current();
    if (p.clock != nullptr) kit.last_poll_tick = p.clock->ticks();
}

void idle_wait(bool for_output, int max_ms) {
    detail::quiet_key_checks = 0;
    auto& p = platform::current();
    // The node's console answers `tavlen --who` while the door waits.
    if (kit.kit_active && !kit.leave_in_progress) publish_status();
    draw_console(true);
    if (p.clock == nullptr) return;
    std::int64_t limit = max_ms < 1 ? 1 : max_ms;
    if (kit.leave_in_progress) {
        // While the door ends dk::poll serves nothing: input left unread
        // would end every wait at once, and a timer past due would cut each
        // wait to a millisecond, so a wait inside on_leave (the door log's
        // retry) would spin. Only max_ms counts, and the input goes.
        if (p.line != nullptr) p.line->discard_input();
        if (p.keyboard != nullptr)
            for (int n = 0; n < 4096 && p.keyboard->key_waiting(); ++n) (void)p.keyboard->read_key();
    } else if (!kit.poll_active && kit.kit_active) {
        // Inside a pass no timer can be served, so only max_ms counts there.
        std::int64_t now = steady_seconds();
        std::int64_t next = kit.next_minute;
        if (kit.next_status_refresh < next) next = kit.next_status_refresh;
        std::uint16_t timeout = control.inactivity_timeout;
        if (timeout != 0) {
            // Due when last + timeout < now (+ warning): one second past.
            std::int64_t expiry = kit.last_key_time + timeout + 1;
            std::int64_t warning = expiry - control.inactivity_warning;
            if (!kit.inactivity_warned && warning < next) next = warning;
            if (expiry < next) next = expiry;
        }
        std::int64_t ms = (next - now) * 1000;
        if (ms < limit) limit = ms;
    }
    if (limit < 1) limit = 1;
    p.clock->wait(static_cast<int>(limit), for_output);
}

}  // namespace dk
