#include <gtest/gtest.h>

#include <string>

#include "tests/kit/background_fixture.h"

namespace dk::testing {
namespace {

using PollTest = BackgroundTest;

const std::string warning =
    "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
const std::string expired = "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
const std::string time_up = "\n\rSorry, you have used up of your time for this session.\n\r\n\r";

std::string minutes_warning(int n) {
    return "\n\rWARNING: You only have " + std::to_string(n) + " minute(s) remaining for this session.\n\r\n\r";
}

TEST_F(PollTest, InactivityWarnsOnceThenEndsWithHangUp) {
    begin(true);
    control.minutes_left = 100;
    fake.clock.advance(190);
    poll();
    EXPECT_EQ(count(fake.line.sent, warning), 0);
    fake.clock.advance(1);  // 191 s: fewer than 10 s left
    poll();
    poll();
    EXPECT_EQ(count(fake.line.sent, warning), 1);

    // A key resets the watch; the warning may come again later.
    fake.clock.advance(4);
    fake.line.type("x");
    poll();
    fake.clock.advance(1);
    poll();
    EXPECT_FALSE(poll_state.inactivity_warned);
    fake.clock.advance(199);  // 200 s since the key: not yet over
    poll();
    EXPECT_EQ(count(fake.line.sent, warning), 2);
    EXPECT_EQ(fake.line.dtr_drops, 0);

    fake.clock.advance(1);  // 201 s
    EXPECT_EQ(exit_status([] { poll(); }), 4);
    EXPECT_EQ(count(fake.line.sent, expired), 1);
    EXPECT_EQ(fake.line.dtr_drops, 1);
}

TEST_F(PollTest, InactivityWatchRestartsWhenSwitchedBackOn) {
    begin(true, 100);
    poll();
    control.inactivity_timeout = 0;  // a long scan
    fake.clock.advance(10);
    poll();
    fake.clock.advance(1000);
    control.inactivity_timeout = 200;
    EXPECT_EQ(exit_status([] { poll(); }), -1);
    fake.clock.advance(191);
    poll();
    EXPECT_EQ(count(fake.line.sent, warning), 1);
    fake.clock.advance(10);
    EXPECT_EQ(exit_status([] { poll(); }), 4);
}

// A step of the calendar (NTP, a resumed machine, the sysop setting the
// date) is no time spent: a call of 201 s with a step an hour either way in
// its middle warns at 191 s, ends at 201 s, and costs three minutes.
TEST_F(PollTest, CalendarStepsMoveNoWatch) {
    for (const std::int64_t step : {3600, -3600}) {
        SCOPED_TRACE(step);
        control.reset();
        reset_kit_for_tests();
        fake.line.sent.clear();
        begin(true, 100);
        int status = -1;
        int ended_at = 0;
        for (int second = 1; second <= 210 && status < 0; ++second) {
            fake.clock.advance(1);
            if (second == 100) fake.clock.step_calendar(step);
            status = exit_status([] { poll(); });
            ended_at = second;
            if (second == 190) {
                EXPECT_EQ(count(fake.line.sent, warning), 0);
            }
        }
        EXPECT_EQ(status, 4);
        EXPECT_EQ(ended_at, 201);
        EXPECT_EQ(count(fake.line.sent, warning), 1);
        EXPECT_EQ(control.minutes_left, 97);
        EXPECT_EQ(control.caller_minutes_used, 0);   // the clock's three minutes, nothing beyond
    }
}

// A caller who stops reading: the line takes nothing more. Whatever the
// kit was sending, the duties go on, and the call ends within the limit
// that applies, its minutes charged.
struct StallCase {
    const char* name;
    std::uint16_t inactivity;   // at the start; 0: none ever in force
    std::int16_t minutes;
    bool from_a_wait;           // the stalled text is the kit's own (a warning), sent while the door waits for a key
    std::function<void(platform::FakePlatform&, int wait)> meanwhile;
    int status;
    int within_s;
};

TEST_F(PollTest, OutputThatCannotLeaveStillServesTheDuties) {
    auto nothing = [](platform::FakePlatform&, int) {};
    const StallCase cases[] = {
        {"stops reading", 30, 30, false, nothing, 4, 31},
        {"types but never reads", 30, 30, false, [](platform::FakePlatform& f, int) { f.line.type("x"); }, 4, 31},
        {"watch off for long work", 30, 30, false,
         [](platform::FakePlatform&, int wait) { if (wait == 1) control.inactivity_timeout = 0; }, 4, 31},
        {"time runs out", 0, 2, false, nothing, 3, 121},
        {"SIGTERM", 200, 30, false, [](platform::FakePlatform& f, int wait) { f.process.terminate = wait == 5; }, 6, 6},
        {"SIGHUP", 200, 30, false, [](platform::FakePlatform& f, int wait) { f.process.hangup = wait == 5; }, 1, 6},
        {"Alt-H", 200, 30, false, [](platform::FakePlatform& f, int wait) { if (wait == 5) f.keyboard.press(alt_h); }, 2, 6},
        {"a warning that cannot leave", 30, 30, true, nothing, 4, 31},
        {"a minute warning that cannot leave", 0, 2, true, nothing, 3, 121},
        {"Alt-H behind a warning", 30, 30, true,
         [](platform::FakePlatform& f, int wait) { if (wait == 25) f.keyboard.press(alt_h); }, 2, 26},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        control.reset();
        reset_kit_for_tests();
        fake.keyboard.keys.clear();
        fake.line.input.clear();
        fake.line.full = false;
        fake.line.has_carrier = true;
        fake.line.dtr_drops = 0;
        control.inactivity_timeout = c.inactivity;
        begin(true, c.minutes);
        const std::int64_t began = fake.clock.monotonic_ms();
        fake.line.full = true;
        int waits = 0;
        fake.clock.on_wait = [&] {
            c.meanwhile(fake, ++waits);
            // The modem hangs up when DTR drops; a door that would wait for
            // ever is cut off, to fail rather than hang.
            if (!fake.line.dtr || waits > 5000) fake.line.has_carrier = false;
        };
        const int status = exit_status([&] {
            if (c.from_a_wait) (void)wait_key(true);
            else send_string("The list, line after line\r\n");
        });
        fake.clock.on_wait = nullptr;
        const std::int64_t took_s = (fake.clock.monotonic_ms() - began) / 1000;
        EXPECT_EQ(status, c.status);
        EXPECT_LE(took_s, c.within_s);
        EXPECT_EQ(control.minutes_left, c.minutes - took_s / 60);   // charged while it waited
        EXPECT_EQ(fake.line.dtr_drops, c.status == 4 || c.status == 2 ? 1 : 0);
    }
}

TEST_F(PollTest, MinutesTickWithWarningsDownToTheEnd) {
    control.inactivity_timeout = 0;
    begin(true, 5);
    fake.clock.advance(59);
    poll();
    EXPECT_EQ(control.minutes_left, 5);
    fake.clock.advance(1);
    poll();
    EXPECT_EQ(control.minutes_left, 4);
    EXPECT_EQ(fake.line.sent.find("WARNING"), std::string::npos);

    // A door that did not call the kit for long loses one minute per pass.
    fake.clock.advance(300);
    poll();
    EXPECT_EQ(control.minutes_left, 3);
    EXPECT_EQ(count(fake.line.sent, minutes_warning(3)), 1);
    poll();
    poll();
    EXPECT_EQ(control.minutes_left, 1);
    EXPECT_EQ(count(fake.line.sent, minutes_warning(1)), 1);

    EXPECT_EQ(exit_status([] { poll(); }), 3);
    std::string tail = minutes_warning(0) + time_up;
    EXPECT_NE(fake.line.sent.find(tail), std::string::npos);
    EXPECT_EQ(fake.line.dtr_drops, 0);
}

TEST_F(PollTest, MinuteKeysStayWithinLimits) {
    begin(true, 1440);
    fake.keyboard.press(up);
    fake.keyboard.type("a");  // read at the next pass: the minute key ends this one
    poll();
    EXPECT_EQ(control.minutes_left, 1440);
    EXPECT_EQ(fake.keyboard.keys.size(), 1u);

    control.minutes_left = 1;
    fake.keyboard.keys.clear();
    fake.keyboard.press(down);
    EXPECT_EQ(exit_status([] { poll(); }), 3);
    EXPECT_EQ(control.minutes_left, 0);
    EXPECT_NE(fake.line.sent.find(time_up), std::string::npos);
}

struct EndCase {
    const char* name;
    std::function<void(platform::FakePlatform&)> cause;
    bool remote;
    int status;
    int dtr_drops;
};

TEST_F(PollTest, EndsOfTheDoor) {
    const EndCase cases[] = {
        {"carrier lost", [](platform::FakePlatform& f) { f.line.has_carrier = false; }, true, 1, 0},
        {"SIGHUP", [](platform::FakePlatform& f) { f.process.hangup = true; }, true, 1, 0},
        {"SIGTERM", [](platform::FakePlatform& f) { f.process.terminate = true; }, true, 6, 0},
        {"Alt-H", [](platform::FakePlatform& f) { f.keyboard.press(alt_h); }, true, 2, 1},
        {"Alt-D", [](platform::FakePlatform& f) { f.keyboard.press(alt_d); }, true, 5, 0},
        {"Alt-L", [](platform::FakePlatform& f) { f.keyboard.press(alt_l); }, true, 2, 1},
        {"local carrier", [](platform::FakePlatform& f) { f.line.has_carrier = false; }, false, -1, 0},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        control.reset();
        reset_kit_for_tests();
        fake.line.dtr_drops = 0;
        fake.line.has_carrier = true;
        fake.keyboard.keys.clear();
        begin(c.remote);
        control.security_level = 50;
        poll();
        c.cause(fake);
        EXPECT_EQ(exit_status([] { poll(); }), c.status);
        EXPECT_EQ(fake.line.dtr_drops, c.dtr_drops);
    }
}

std::uint16_t level_at_leave = 999;

TEST_F(PollTest, LockOutClearsSecurityBeforeLeaving) {
    begin(true);
    control.security_level = 50;
    control.on_leave = [] { level_at_leave = control.security_level; };
    fake.keyboard.press(alt_l);
    EXPECT_EQ(exit_status([] { poll(); }), 2);
    EXPECT_EQ(level_at_leave, 0);
}

TEST_F(PollTest, NestedPollReturnsAtOnce) {
    begin(true);
    fake.line.has_carrier = false;
    poll_state.pass = Pass::running;
    EXPECT_EQ(exit_status([] { poll(); }), -1);
    poll_state.pass = Pass::none;
    EXPECT_EQ(exit_status([] { poll(); }), 1);
}

TEST_F(PollTest, KeysFromBothSidesReachTheQueue) {
    begin(true);
    fake.keyboard.type("P");
    fake.keyboard.press(0x3C00);  // F2: no sysop action, an extended key
    fake.line.type("s");
    poll();
    EXPECT_EQ(queued(), std::string("P\0\x3Cs", 4));
    EXPECT_EQ(poll_state.display_request, DisplayRequest::stop);
    EXPECT_FALSE(poll_state.last_key_local);

    fake.keyboard.type("p");
    poll();
    EXPECT_EQ(queued(), "p");
    EXPECT_EQ(poll_state.display_request, DisplayRequest::pause);
    EXPECT_TRUE(poll_state.last_key_local);
}

// On a clock whose stamp only moves with time (as the real one does), a
// pass in the same step as the last one skips its work; what came in the
// meantime is taken at the next step or after a wait, the kit's own news at
// once.
TEST_F(PollTest, PassesWithinOneClockStepLookOnlyOnce) {
    fake.clock.steady_stamp = true;
    begin(true);
    poll();
    fake.line.type("a");
    fake.keyboard.type("b");
    poll();
    EXPECT_EQ(queued(), "") << "nothing looked at within the step";
    fake.clock.advance_ms(1);
    poll();
    EXPECT_EQ(queued(), "ba");

    fake.line.type("c");
    fake.clock.wait(0, false);
    poll();
    EXPECT_EQ(queued(), "c");

    status_line_state.dirty = true;
    poll();
    EXPECT_FALSE(status_line_state.dirty);

    fake.process.hangup = true;
    poll();
    fake.clock.advance_ms(1);
    EXPECT_EQ(exit_status([] { poll(); }), 1);
}

TEST_F(PollTest, KeyChecksWithinOneClockStepAnswerAtOnceButNeverHideAKey) {
    fake.clock.steady_stamp = true;
    begin(true);
    EXPECT_EQ(wait_key(false), 0);
    EXPECT_EQ(wait_key(false), 0);   // the same step: the next few answer at once
    fake.line.type("a");
    fake.clock.advance_ms(1);
    for (unsigned n = 0; n < detail::quiet_key_check_run; ++n) EXPECT_EQ(wait_key(false), 0) << n;
    EXPECT_EQ(wait_key(false), 'a');

    // A key some other pass queued comes at once.
    EXPECT_EQ(wait_key(false), 0);
    fake.line.type("b");
    fake.clock.advance_ms(1);
    poll();
    EXPECT_EQ(wait_key(false), 'b');

    // And so does what a wait of the kit's brought.
    EXPECT_EQ(wait_key(false), 0);
    EXPECT_EQ(wait_key(false), 0);
    fake.line.type("c");
    idle_wait(false, 1);
    EXPECT_EQ(wait_key(false), 'c');
}

// The list builder switches the watch off and on around every listing,
// often many times within one step of the clock: each time it comes back
// on it counts afresh, while the rest of the pass waits for the next step.
TEST_F(PollTest, WatchSwitchedOffAndOnWithinOneClockStepCountsAfresh) {
    fake.clock.steady_stamp = true;
    begin(true, 100);
    fake.clock.advance(150);
    poll();
    fake.line.has_carrier = false;
    control.inactivity_timeout = 0;
    EXPECT_EQ(exit_status([] { poll(); }), -1);
    control.inactivity_timeout = 200;
    EXPECT_EQ(exit_status([] { poll(); }), -1) << "the carrier waits for the next step";
    fake.line.has_carrier = true;
    fake.clock.advance(100);   // 250 s since the start, 100 s since the watch came back
    EXPECT_EQ(exit_status([] { poll(); }), -1);
    EXPECT_EQ(count(fake.line.sent, warning), 0);
    fake.clock.advance(91);
    poll();
    EXPECT_EQ(count(fake.line.sent, warning), 1);
}

TEST_F(PollTest, CallersNulPaddingIsNoKey) {
    begin(true);
    fake.line.input = {'\r', 0, 'q'};  // a telnet Enter, then Q
    poll();
    EXPECT_EQ(queued(), "\rq");
    EXPECT_EQ(poll_state.last_key_time, steady_seconds());
}

TEST_F(PollTest, KeyboardOffIgnoresOnlyTheCaller) {
    begin(true);
    fake.keyboard.press(alt_k);
    fake.keyboard.type("a");
    fake.line.type("b");
    poll();
    EXPECT_EQ(queued(), "a");

    // Typing the caller does while ignored still counts against inactivity.
    fake.clock.advance(195);
    fake.line.type("c");
    poll();
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(poll_state.last_key_time, steady_seconds());

    fake.keyboard.press(alt_k);
    fake.line.type("d");
    poll();
    EXPECT_EQ(queued(), "d");
}

TEST_F(PollTest, SysopNextToggles) {
    begin(false);
    fake.keyboard.press(alt_n);
    poll();
    EXPECT_EQ(control.sysop_next, 1);
    fake.keyboard.press(alt_n);
    poll();
    EXPECT_EQ(control.sysop_next, 0);
}

TEST_F(PollTest, StatusLinesFollowTheirKeys) {
    begin(false);
    set_text(control.caller_name, "Ann Smith");
    set_text(control.status_help_line, "help row");
    poll();
    EXPECT_NE(row_with("Ann Smith"), 0);
    EXPECT_EQ(row_with("Ann Smith"), 24);

    fake.keyboard.press(f9);
    poll();
    EXPECT_EQ(std::string(screen::local_screen().row_text(24)),
              "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ");
    EXPECT_EQ(std::string(screen::local_screen().row_text(25)).substr(0, 8), "help row");

    fake.keyboard.press(f10);
    poll();
    EXPECT_EQ(std::string(screen::local_screen().row_text(24)), std::string(80, ' '));
    EXPECT_EQ(std::string(screen::local_screen().row_text(25)), std::string(80, ' '));

    // The status rows never move the output window's cursor.
    screen::local_screen().go_to(5, 7);
    fake.keyboard.press(f1);
    poll();
    EXPECT_EQ(row_with("Ann Smith"), 24);
    EXPECT_EQ(screen::local_screen().cursor_row(), 5);
    EXPECT_EQ(screen::local_screen().cursor_col(), 7);
}

TEST_F(PollTest, StatusLineShowsThePage) {
    begin(false);
    poll();
    EXPECT_EQ(row_with("Paging"), 0);
    control.wants_chat = 1;
    fake.clock.advance(3);
    poll();
    EXPECT_EQ(row_with("Paging"), 25);
}

TEST_F(PollTest, PersonalityPicksTheKeyTable) {
    struct Case {
        const char* name;
        bool enabled;
        std::uint16_t minute_up;
        std::uint16_t line_5_key;  // 0: no key for status line 5
        int first_line;
    };
    const Case cases[] = {
        {"", true, up, 0, 2},
        {"standard", true, up, 0, 2},
        {"RemoteAccess", true, up, 0x4000, 2},
        {"wildcat", true, 0x4900, 0, 2},
        {" PCBOARD ", true, up, 0x4000, 2},
        {"Maximus", true, up, 0, 2},
        {"PCBOARD", false, up, 0, 0},  // styles not enabled by the program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control.reset();
        reset_kit_for_tests();
        set_text(control.personality, c.name);
        dropfile_state.initial_status_line = 2;
        if (c.enabled) select_personality();
        apply_personality_style();
        EXPECT_EQ(control.sysop_keys[key_hang_up], alt_h);
        EXPECT_EQ(control.sysop_keys[key_chat], alt_c);
        EXPECT_EQ(control.sysop_keys[key_minute_up], c.minute_up);
        EXPECT_EQ(control.sysop_keys[key_status_0], f1);
        EXPECT_EQ(control.sysop_keys[key_status_0 + 5], c.line_5_key);
        EXPECT_EQ(control.sysop_keys[key_status_0 + 7], f9);
        EXPECT_EQ(control.sysop_keys[key_status_8], f10);
        EXPECT_EQ(status_line_state.current, c.first_line);
    }
}

TEST_F(PollTest, HotKeyRunsItsFunction) {
    static int calls = 0;
    begin(false);
    control.hot_keys[0] = HotKey{0x3D00, [] { ++calls; }};  // F3
    fake.keyboard.press(0x3D00);
    poll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queued(), "");
}

TEST_F(PollTest, IdleWaitSleepsUntilTheNextTimer) {
    begin(true);
    fake.console.has_terminal = true;
    fake.clock.max_wait_ms = 1000000;
    std::int64_t t0 = fake.clock.monotonic_ms();
    idle_wait(false, 100000);
    EXPECT_EQ(fake.clock.monotonic_ms() - t0, 3000);  // the status refresh
    EXPECT_GE(fake.console.draws, 1);

    poll();  // the refresh was due: now the next one is 3 s away
    idle_wait(false, 250);
    EXPECT_EQ(fake.clock.monotonic_ms() - t0, 3250);
}

TEST_F(PollTest, WaitsWhileTheDoorEndsStillBlock) {
    // Inside on_leave the passes serve nothing: the timers long past due and
    // input nobody reads must not turn the door log's retry into a spin.
    begin(true);
    fake.clock.max_wait_ms = 1000000;
    set_phase_for_tests(Phase::leaving);
    fake.clock.advance(120);
    fake.line.type("xyz");
    fake.keyboard.type("q");
    std::int64_t t0 = fake.clock.monotonic_ms();
    idle_wait(false, 100);
    EXPECT_EQ(fake.clock.monotonic_ms() - t0, 100);
    EXPECT_TRUE(fake.line.input.empty());
    EXPECT_TRUE(fake.keyboard.keys.empty());
    set_phase_for_tests(Phase::running);
}

int waits_at_leave = 0;

TEST_F(PollTest, WaitingForAKeyDoesNotSpin) {
    begin(true);
    control.on_leave = [] {
        waits_at_leave = static_cast<platform::FakeClock&>(*platform::current().clock).waits;
    };
    EXPECT_EQ(exit_status([] { wait_key(true); }), 4);
    // 201 s of waiting for a key: about one wait per second (the fake
    // clock's longest step), not one per millisecond.
    EXPECT_LE(waits_at_leave, 205);
    EXPECT_EQ(count(fake.line.sent, warning), 1);
}

}  // namespace
}  // namespace dk::testing
