// The kit's side of the node's console: where the caller is, told to the
// console; a console that goes away in a chat; the sysop's line at the end
// of the call.
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/background_fixture.h"

namespace dk::testing {
namespace {

using ConsoleTest = BackgroundTest;

// The name and node are set after begin and before the first poll, so the first status told
// already carries them. Later changes come one at a time, and the count of statuses shows whether
// each was told.
TEST_F(ConsoleTest, TheConsoleIsToldWhereTheCallerIsWhenItChanges) {
    begin(true, 45);
    set_text(control.caller_name, "Anna Alvik");
    control.node_number = 3;
    poll();
    ASSERT_EQ(fake.console.statuses.size(), 1u);
    const platform::NodeStatus& s = fake.console.statuses.back();
    EXPECT_EQ(s.node, 3);
    EXPECT_EQ(s.caller, "Anna Alvik");
    EXPECT_EQ(s.activity, "main menu");
    EXPECT_EQ(s.minutes_left, 45);
    EXPECT_EQ(s.started, start_state.start_time);
    // Nothing new: nothing told; a new place or a minute is told once.
    fake.clock.advance_ms(10);
    poll();
    EXPECT_EQ(fake.console.statuses.size(), 1u);
    // The new activity reaches the console through idle_wait, with no poll called here, so waiting
    // for a key must look for changes too.
    set_activity("viewing");
    idle_wait(false, 1);
    ASSERT_EQ(fake.console.statuses.size(), 2u);
    EXPECT_EQ(fake.console.statuses.back().activity, "viewing");
    // The up key gives the caller one more minute, 45 to 46, which is what brings the third
    // status.
    fake.keyboard.press(up);
    fake.clock.advance_ms(10);
    poll();
    ASSERT_EQ(fake.console.statuses.size(), 3u);
    EXPECT_EQ(fake.console.statuses.back().minutes_left, 46);
}

TEST_F(ConsoleTest, ThePageAndTheChatAreTheirOwnPlacesAndGiveTheOneBeforeBack) {
    begin(true);
    set_activity("archive");
    std::vector<std::string> seen;
    // The callback runs while chat waits, which is when the test can look inside it. It notes the
    // activity and presses Escape (27), so that chat returns.
    fake.clock.on_wait = [&] {
        seen.push_back(console_state.activity);
        fake.keyboard.press(27);
    };
    chat();
    EXPECT_EQ(console_state.activity, "archive");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "chat");
}

TEST_F(ConsoleTest, AConsoleThatGoesAwayEndsTheChatItHeld) {
    begin(true);
    int waits = 0;
    fake.clock.on_wait = [&] {
        if (++waits == 2) fake.keyboard.left = true;
        else if (waits > 50) fake.keyboard.press(alt_c);  // the way out if it failed
    };
    chat();
    EXPECT_LE(waits, 50);
    EXPECT_NE(phase(), Phase::in_chat);
    EXPECT_EQ(count(fake.line.sent, "Chat mode ended."), 1);
    // Out of a chat a console going away changes nothing.
    fake.keyboard.left = true;
    poll();
    EXPECT_EQ(queued(), "");
}

TEST_F(ConsoleTest, TheCallsEndIsToldToTheSysopWithWhatTheErrorlevelMeans) {
    const struct {
        const char* name;
        std::function<void()> end;
        int errorlevel;
        // This is searched for inside the report, so "errorlevel 99\n" with its line end proves
        // that no bracketed meaning follows a number that has none.
        const char* line;
    } cases[] = {
        {"hang-up key", [this] { fake.keyboard.press(alt_h); poll(); }, 2, "errorlevel 2 (sysop hung up)"},
        {"lock-out key", [this] { fake.keyboard.press(alt_l); poll(); }, 2,
         "errorlevel 2 (sysop locked the caller out)"},
        {"drop key", [this] { fake.keyboard.press(alt_d); poll(); }, 5,
         "errorlevel 5 (sysop dropped the caller to the BBS)"},
        {"carrier", [this] { fake.line.has_carrier = false; poll(); }, 1, "errorlevel 1 (carrier lost)"},
        {"signal", [this] { fake.process.terminate = true; poll(); }, 6, "errorlevel 6 (ended by a signal)"},
        {"program's own", [] { leave(10, false); }, 10, "errorlevel 10 (back to the BBS)"},
        {"no meaning", [] { leave(99, false); }, 99, "errorlevel 99\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends a call, so the state is cleared first. The carrier would stay lost after
        // its case, and old reports would upset the count of one.
        control.reset();
        reset_kit_for_tests();
        fake.console.reports.clear();
        fake.line.has_carrier = true;
        begin(true);
        set_text(control.caller_name, "Anna Alvik");
        set_errorlevel_meaning(10, "back to the BBS");
        EXPECT_EQ(exit_status(c.end), c.errorlevel);
        EXPECT_NE(fake.console.reports.find(std::string("Node 1: Anna Alvik, ") + c.line), std::string::npos)
            << fake.console.reports;
        // Once, and never to the caller.
        EXPECT_EQ(count(fake.console.reports, "Node 1: Anna Alvik"), 1);
        EXPECT_EQ(fake.line.sent.find("errorlevel"), std::string::npos);
    }
}

}  // namespace
}  // namespace dk::testing
