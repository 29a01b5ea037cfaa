#include <gtest/gtest.h>

#include <string>

#include "kit/screen/key_decoder.h"
#include "tests/kit/background_fixture.h"

namespace dk::testing {
namespace {

using ChatTest = BackgroundTest;

// Globals, because the after_chat hook that sets them is a lambda without captures.
bool hook_saw_in_hook = false;
int after_chat_calls = 0;

TEST_F(ChatTest, WordsWrapAtColumn75) {
    struct Case {
        const char* name;
        std::string typed;
        std::string sent;      // expected somewhere in what the caller got
        std::string row1, row2;  // two rows of the local screen, in order
    };
    std::string words;
    for (int i = 0; i < 14; ++i) words += "abcd ";  // 70 columns
    const Case cases[] = {
        {"word moved", words + "wrapped", words + "wrapp\b\b\b\b\b     \n\rwrapped",
         words.substr(0, 69), "wrapped"},
        {"word too long to move", std::string(80, 'x'), std::string(75, 'x') + "\n\rxxxxx",
         std::string(75, 'x'), "xxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control.reset();
        reset_kit_for_tests();
        screen::local_screen().reset();
        fake.line.sent.clear();
        begin(true);
        fake.line.type(c.typed);
        fake.clock.on_wait = [&] { fake.keyboard.press(27); };
        chat();
        EXPECT_NE(phase(), Phase::in_chat);
        EXPECT_NE(fake.line.sent.find(c.sent), std::string::npos);
        int r = row_with(c.row1);
        ASSERT_NE(r, 0);
        EXPECT_EQ(std::string(screen::local_screen().row_text(r + 1)).substr(0, c.row2.size()), c.row2);
        EXPECT_EQ(std::string(screen::local_screen().row_text(r + 1)).substr(c.row2.size()),
                  std::string(80 - c.row2.size(), ' '));
    }
}

TEST_F(ChatTest, BackspaceAndEnter) {
    begin(true);
    fake.line.type("xy\bz\rnext");
    fake.clock.on_wait = [&] { fake.keyboard.press(27); };
    chat();
    // The backspace wipes the y with \b \b, so the local row reads xz, and Enter is echoed as
    // \n\r.
    EXPECT_NE(fake.line.sent.find("xy\b \bz\n\rnext"), std::string::npos);
    int r = row_with("xz");
    ASSERT_NE(r, 0);
    EXPECT_EQ(std::string(screen::local_screen().row_text(r + 1)).substr(0, 4), "next");
}

TEST_F(ChatTest, EachSideTypesInItsColour) {
    begin(true);
    control.ansi_mode = 1;
    control.wants_chat = 1;
    control.after_chat = [] {
        hook_saw_in_hook = poll_state.in_hook;
        ++after_chat_calls;
    };
    after_chat_calls = 0;
    set_attribute(0x02);
    fake.line.type("yo");
    int waits = 0;
    // The first wait comes after the caller's "yo" is taken; the sysop then adds "hi" to the same
    // row, and the second wait ends the chat.
    fake.clock.on_wait = [&] {
        if (++waits == 1) fake.keyboard.type("hi");
        else fake.keyboard.press(27);
    };
    chat();

    int r = row_with("yohi");
    ASSERT_NE(r, 0);
    // find() counts from 0, the screen's columns from 1.
    int col = static_cast<int>(std::string(screen::local_screen().row_text(r)).find("yohi")) + 1;
    auto& s = screen::local_screen();
    EXPECT_EQ(s.cell(r, col).attr, control.chat_user_colour);
    EXPECT_EQ(s.cell(r, col + 1).attr, control.chat_user_colour);
    EXPECT_EQ(s.cell(r, col + 2).attr, control.chat_sysop_colour);
    EXPECT_EQ(s.cell(r, col + 3).attr, control.chat_sysop_colour);

    EXPECT_NE(fake.line.sent.find(
                  "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r"),
              std::string::npos);
    EXPECT_NE(fake.line.sent.find("\n\rChat mode ended.\n\r\n\r"), std::string::npos);
    EXPECT_EQ(control.wants_chat, 0);
    EXPECT_EQ(after_chat_calls, 1);
    EXPECT_TRUE(hook_saw_in_hook);
    EXPECT_FALSE(poll_state.in_hook);
    EXPECT_EQ(output_state.current_attribute, 0x02);  // the colour before the chat
}

TEST_F(ChatTest, TenMinuteChatCostsNoMinutes) {
    control.inactivity_timeout = 0;
    begin(true, 30);
    std::int64_t end = fake.clock.now() + 600;
    fake.clock.on_wait = [&] {
        if (fake.clock.now() >= end) fake.keyboard.press(27);
    };
    chat();
    EXPECT_GE(fake.clock.now(), end);
    // The poll after the chat is where lost time would show: charged for the 600 seconds, the
    // caller would have 20 minutes left.
    poll();
    EXPECT_EQ(control.minutes_left, 30);
    // The minute after the chat is charged as usual.
    fake.clock.on_wait = nullptr;
    fake.clock.advance(60);
    poll();
    EXPECT_EQ(control.minutes_left, 29);
}

TEST_F(ChatTest, ChatKeyStartsAndEndsIt) {
    begin(true);
    fake.keyboard.press(alt_c);
    fake.clock.on_wait = [&] { fake.keyboard.press(alt_c); };
    poll();
    EXPECT_NE(phase(), Phase::in_chat);
    EXPECT_EQ(poll_state.pass, Pass::none);
    EXPECT_EQ(count(fake.line.sent, "Chat mode ended."), 1);
}

TEST_F(ChatTest, EscapeFromTheSysopsTerminalEndsIt) {
    // A lone ESC from the terminal decodes with its scan code.
    screen::KeyDecoder decoder;
    decoder.feed(0x1B);
    decoder.elapsed(100);
    std::uint16_t escape = 0;
    ASSERT_TRUE(decoder.next(escape));

    begin(true);
    int waits = 0;
    fake.clock.on_wait = [&] {
        if (++waits == 1) fake.keyboard.press(escape);
        else if (waits > 50) fake.keyboard.press(alt_c);  // the way out if Escape failed
    };
    chat();
    EXPECT_LE(waits, 50);
    EXPECT_NE(phase(), Phase::in_chat);
    EXPECT_EQ(queued(), "");  // the Escape ended the chat and went nowhere else
}

TEST_F(ChatTest, ChatKeyDuringAHookWaitsForIt) {
    begin(true);
    static bool* request_seen = nullptr;
    bool seen = false;
    request_seen = &seen;
    after_chat_calls = 0;
    // The hook presses the chat key: no chat inside it, one after it.
    control.after_chat = [] {
        ++after_chat_calls;
        if (after_chat_calls == 1) {
            auto& kb = static_cast<platform::FakeKeyboard&>(*platform::current().keyboard);
            kb.press(0x2E00);
            poll();
            *request_seen = poll_state.chat_requested && phase() != Phase::in_chat;
        }
    };
    fake.clock.on_wait = [&] { fake.keyboard.press(27); };
    chat();
    EXPECT_TRUE(seen);
    EXPECT_EQ(after_chat_calls, 1);
    poll();  // the deferred key is served now
    EXPECT_EQ(after_chat_calls, 2);
    EXPECT_FALSE(poll_state.chat_requested);
}

// The pass that served the chat key stands aside while the chat's own waits
// run passes, and goes on as a pass once the chat is over: the key that came
// during after_chat is served by it, with a nested poll still kept out.
TEST_F(ChatTest, ThePassThatStartedTheChatGoesOnAfterIt) {
    static constexpr std::uint16_t alt_a = 0x1E00;  // no sysop key of its own
    begin(true);  // a plain terminal: no colour put back, so no pass after the hook
    static Pass pass_seen;
    static Phase phase_seen;
    pass_seen = Pass::none;
    phase_seen = Phase::not_started;
    control.hot_keys[0] = {alt_a, [] {
                               pass_seen = poll_state.pass;
                               phase_seen = phase();
                           }};
    control.after_chat = [] { static_cast<platform::FakeKeyboard&>(*platform::current().keyboard).press(alt_a); };
    fake.keyboard.press(alt_c);
    fake.clock.on_wait = [&] { fake.keyboard.press(27); };
    poll();
    EXPECT_EQ(pass_seen, Pass::running);
    EXPECT_EQ(phase_seen, Phase::running);
    EXPECT_EQ(poll_state.pass, Pass::none);
}

// A chat key served by a pass inside dk::start (its output polls): the chat
// breaks into the start and hands back to it, and the start goes on.
TEST_F(ChatTest, AChatHandsBackToThePhaseItBrokeInto) {
    begin(true);
    set_phase_for_tests(Phase::starting);
    fake.keyboard.press(alt_c);
    fake.clock.on_wait = [&] { fake.keyboard.press(27); };
    poll();
    EXPECT_EQ(count(fake.line.sent, "Chat mode ended."), 1);
    EXPECT_EQ(phase(), Phase::starting);
}

}  // namespace
}  // namespace dk::testing
