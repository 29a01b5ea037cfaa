/*
 * Pages the sysop against a fake line, clock and keyboard, then reads the outcome from the bytes
 * sent and from the shared control record. The tests set the time and start the kit before they
 * page. page_sysop() runs to its end in one call, so the caller's keys are typed beforehand, and
 * the sysop's are pressed from the clock's wait hook while the call is running. Ringing time
 * passes on the fake clock, so the tests need not sit through it.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/kit/background_fixture.h"

namespace dk::testing {
namespace {

// Minutes count from midnight, like the paging hours they are tested against: 480 is 08:00 and
// 1320 is 22:00.
class PageSysopTest : public BackgroundTest {
protected:
    // The fake clock's local time is UTC: a day boundary plus the minutes.
    void at_minute(int minute_of_day) { fake.clock.set(9259LL * 86400 + minute_of_day * 60LL); }
};

const std::string not_available = "\n\rSorry, the system operator is not available at this time.\n\r";
const std::string why = "               Why would you like to chat? (Blank line to cancel)\n\r";
const std::string press_enter = "Press [Enter] to continue";

// The hook is a lambda without captures, so its counter has to live outside the test and be set to
// zero before use.
int after_chat_calls = 0;

TEST_F(PageSysopTest, PagingHoursDecide) {
    struct Case {
        int state, start, end, now;
        bool allowed;
    };
    // State 0 refuses at any hour, 1 allows at any hour and 2 goes by the hours. The start is
    // included and the end is not: 480-1320 allows 480 and 1319 but refuses 1320. A start later
    // than the end runs over midnight, so 1320-120 allows 60. Equal values mean the whole day.
    const Case cases[] = {
        {2, 480, 1320, 479, false}, {2, 480, 1320, 480, true},  {2, 480, 1320, 1319, true},
        {2, 480, 1320, 1320, false}, {2, 1320, 120, 1320, true}, {2, 1320, 120, 60, true},
        {2, 1320, 120, 120, false},  {2, 1320, 120, 600, false}, {2, 600, 600, 5, true},
        {0, 480, 1320, 600, false},  {1, 480, 1320, 1400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.state << " " << c.start << "-" << c.end << " at " << c.now);
        // Every case starts a kit of its own, so the settings, the kit's state and the sent bytes
        // of the case before must go first.
        control.reset();
        reset_kit_for_tests();
        fake.line.sent.clear();
        at_minute(c.now);
        begin(true);
        control.paging_state = static_cast<std::uint8_t>(c.state);
        control.paging_start = static_cast<std::uint16_t>(c.start);
        control.paging_end = static_cast<std::uint16_t>(c.end);
        set_text(control.page_reason, "earlier");
        // One Enter serves both outcomes: it is the blank line that cancels the question, or the
        // answer to the prompt after a refusal.
        fake.line.type("\r");
        page_sysop();
        EXPECT_EQ(fake.line.sent.find(why) != std::string::npos, c.allowed);
        EXPECT_EQ(fake.line.sent.find(not_available + press_enter) != std::string::npos, !c.allowed);
        // Refused or cancelled: nothing of the page is touched.
        EXPECT_EQ(control.wants_chat, 0);
        EXPECT_STREQ(control.page_reason, "earlier");
    }
}

TEST_F(PageSysopTest, EmptyReasonCancels) {
    at_minute(600);
    begin(true);
    // Cancelling must leave a page that is already waiting as it was, flag and reason both.
    control.wants_chat = 1;  // an earlier page still waits
    set_text(control.page_reason, "earlier");
    fake.line.type("\r");
    page_sysop();
    EXPECT_EQ(control.wants_chat, 1);
    EXPECT_STREQ(control.page_reason, "earlier");
    EXPECT_NE(fake.line.sent.find("[" + std::string(77, '-') + "]\n\r "), std::string::npos);
    EXPECT_EQ(fake.line.sent.find("Paging system operator"), std::string::npos);
}

TEST_F(PageSysopTest, UnansweredPageRingsAndKeepsTheReason) {
    at_minute(600);
    begin(true);
    control.ansi_mode = 1;
    // An unusual colour is set first, so that the last check can tell whether the page put it
    // back.
    set_attribute(0x03);
    // Backspace edits the reason; Enter ends it; the second Enter is for
    // the "Press [Enter]" after the rings.
    fake.line.type("Helq\bp me\r\r");
    std::int64_t began = fake.clock.monotonic_ms();
    page_sysop();
    std::int64_t took = fake.clock.monotonic_ms() - began;

    EXPECT_EQ(control.wants_chat, 1);
    EXPECT_STREQ(control.page_reason, "Help me");
    std::string rings;
    // One ring is a dot and a bell, and an unanswered page gives fifteen of them here.
    for (int i = 0; i < 15; ++i) rings += ".\a";
    const std::string& sent = fake.line.sent;
    EXPECT_NE(sent.find("[" + std::string(77, '\xC4') + "]\n\r "), std::string::npos);
    // The wrong letter is rubbed out on the caller's screen with backspace, blank, backspace.
    EXPECT_NE(sent.find("q\b \bp me"), std::string::npos);
    std::size_t paging = sent.find("\n\rPaging system operator for chat");
    ASSERT_NE(paging, std::string::npos);
    std::size_t no_response = sent.find(" No response.\n\r\n\r");
    ASSERT_NE(no_response, std::string::npos);
    std::string ringing_part;
    // Other bytes may be sent between the rings, so just the dots and bells are kept for the
    // comparison.
    for (char ch : sent.substr(paging, no_response - paging))
        if (ch == '.' || ch == '\a') ringing_part += ch;
    EXPECT_EQ(ringing_part, rings);
    // The search starts at the "No response" text, because the prompt has to come after it.
    std::size_t enter = sent.find(press_enter, no_response);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(sent.find("\n\r\n\r", enter), std::string::npos);
    // Fifteen seconds of rings, give or take the tick rounding.
    EXPECT_GE(took, 14000);
    EXPECT_LE(took, 16000);
    EXPECT_EQ(output_state.current_attribute, 0x03);
}

TEST_F(PageSysopTest, ReasonIsCutAt77) {
    at_minute(600);
    begin(true);
    // A short page keeps the ringing brief, since just the stored reason matters. The first Enter
    // ends the reason and the second answers the closing prompt.
    control.page_duration = 1;
    fake.line.type(std::string(90, 'r') + "\r\r");
    page_sysop();
    EXPECT_STREQ(control.page_reason, std::string(77, 'r').c_str());
}

TEST_F(PageSysopTest, ChatKeyAnswersThePage) {
    at_minute(600);
    begin(true);
    control.after_chat = [] { ++after_chat_calls; };
    after_chat_calls = 0;
    fake.line.type("chat please\r");
    int waits = 0;
    fake.clock.on_wait = [&] {
        ++waits;
        // The third wait falls while the page is ringing, and Alt-C there opens the chat. The
        // sixth falls inside the chat, and the same key ends it; without that, page_sysop() would
        // not return.
        if (waits == 3) fake.keyboard.press(alt_c);
        if (waits == 6) fake.keyboard.press(alt_c);
    };
    page_sysop();
    EXPECT_EQ(control.wants_chat, 0);
    EXPECT_EQ(after_chat_calls, 1);
    const std::string& sent = fake.line.sent;
    EXPECT_NE(sent.find("chat mode to talk with you"), std::string::npos);
    EXPECT_NE(sent.find("\n\rChat mode ended.\n\r\n\r"), std::string::npos);
    EXPECT_EQ(sent.find("No response"), std::string::npos);
    // Fewer than fifteen rings shows that the answer stopped them early.
    EXPECT_LT(count(sent, ".\a"), 15);
}

}  // namespace
}  // namespace dk::testing
