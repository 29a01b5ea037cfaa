// The kit's background duties (poll.cpp): the watches over the caller's
// inactivity and time, the keys the passes take in, the wait for room on
// the caller's line.
//
// The watches count steady seconds: a step of the calendar (NTP, a resumed
// machine, the sysop setting the date) neither ends a call nor freezes its
// minutes.
#pragma once

#include <cstdint>

#include "kit/kit.h"

namespace dk {

enum class DisplayRequest : std::uint8_t { none, pause, stop };

// Where the background duties are. A pass does not run inside itself (the
// kit's own output, which polls, is used by the passes); output sent from
// inside a pass that waits for room runs a stalled pass within it; the
// chat, started from a pass, stands that pass aside (none) so that the
// chat's own waits run passes.
enum class Pass : std::uint8_t {
    none,
    running,                                       // a pass runs
    stalled,                                       // ... and a stalled pass inside its output
};

struct PollState {
    Pass pass = Pass::none;
    std::int64_t last_key_time = 0;
    std::uint16_t seen_inactivity_timeout = 200;
    bool inactivity_warned = false;
    std::int64_t next_minute = 0;
    std::int64_t next_status_refresh = 0;
    bool caller_keys_enabled = true;
    bool last_key_local = false;
    bool in_hook = false;                          // a program hook runs from the duties
    bool chat_requested = false;                   // the chat key came while a hook ran: a chat to come
    DisplayRequest display_request = DisplayRequest::none;
    std::uint32_t last_poll_tick = 0;
    std::uint64_t last_pass_stamp = 0;             // the clock's stamp at the last full pass
    bool pass_stamp_seen = false;
    bool last_pass_quiet = false;                  // the last poll found the stamp of the pass before
    std::uint16_t output_stall_limit = 0;          // the inactivity time last in force (s); 0: none seen
    std::int64_t last_draw_ms = -50;               // the local screen last drawn for the sysop ...
    std::uint64_t last_drawn_version = ~std::uint64_t{0};  // ... and what it showed then
};

extern PollState poll_state;
void reset_poll_state();

// Notes the display request a key asks for (P pauses; S, s, Ctrl-C,
// Ctrl-K and Ctrl-X stop).
void note_display_request(std::uint8_t key);
// The display request noted since it was last cleared.
DisplayRequest display_request();
void clear_display_request();

// Whether the caller's keys are taken (the sysop's keyboard-off key).
bool caller_keys_enabled();
// Whether the last key came from the local keyboard.
bool last_key_local();
// Whether the last poll found the stamp of the pass before and ran none.
bool last_pass_quiet();
// When the caller's next minute is due (steady seconds).
std::int64_t next_minute();
// The caller's minutes stand still: the next one is a minute from now.
void hold_minute();
// Moves the next minute on by `seconds` that are not to be charged (or
// have been charged already).
void move_next_minute(std::int64_t seconds);
// The inactivity watch counts afresh from now, its warning not yet given.
void restart_inactivity_watch();

// Marks a program hook (after_chat, after_shell) called from the background
// duties as running, for the life of the object: the shell key is ignored
// and the chat key deferred meanwhile.
struct HookScope {
    bool previous = poll_state.in_hook;
    HookScope() { poll_state.in_hook = true; }
    ~HookScope() { poll_state.in_hook = previous; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

// Seconds of the steady clock, in which the kit's durations (inactivity,
// the minute counter, time in the door) are counted; the calendar is for
// dates, banners and paging hours.
std::int64_t steady_seconds();
// Starts the watches at the caller's start time (steady seconds): last key
// now, next minute in 60 s, the status line in 3 s.
void start_background_timers(std::int64_t start);
// One turn of waiting while the caller's line takes no output. The
// background duties go on: a whole pass, or, for output sent from inside a
// pass, the watches that need no output of their own (signals, carrier,
// time, inactivity, the sysop's and the caller's keys). Output that has not
// moved for the inactivity time ends the call as inactivity does. False
// when the rest of the output is to be dropped (the door is ending).
bool wait_for_line_room();
// dk::idle_wait, one turn of giving up the time slice, is in kit/kit.h.

}  // namespace dk
