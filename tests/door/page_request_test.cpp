#include <gtest/gtest.h>

#include <string>

#include "door/page_request.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

class PageRequest : public DoorTest {
protected:
    PageRequest() {
        open_node_log();
        dk::control.paging_state = 1;   // always allowed
        dk::control.page_duration = 2;
    }
    // Each logged event is indented 15 spaces and closed with a full stop and CR LF, so "Second
    // reason" must come back as "Second reason." between the two starred lines.
    static std::string four_lines(const std::string& reason) {
        return "               SysOp Page Unanswered.\r\n"
               "               ***** Start of Reason for Page *****.\r\n"
               "               " + reason + ".\r\n"
               "               ****** End of Reason for Page ******.\r\n";
    }
};

TEST_F(PageRequest, UnansweredPageLogsTheReason) {
    fake.line.type("Need help with ZIP\r" "\r");
    request_page();
    EXPECT_NE(caller_saw().find("No response."), std::string::npos);
    EXPECT_NE(node_log().find(four_lines("Need help with ZIP")), std::string::npos);

    fake.line.type("Second reason\r" "\r");
    request_page();
    EXPECT_NE(node_log().find(four_lines("Second reason")), std::string::npos);
}

TEST_F(PageRequest, RefusedOrCancelledLogsNothing) {
    dk::control.paging_state = 0;
    fake.line.type("\r");
    request_page();
    EXPECT_NE(caller_saw().find("Sorry, the system operator is not available at this time."), std::string::npos);
    dk::control.paging_state = 1;
    fake.line.type("\r");   // an empty reason cancels
    request_page();
    // The question was asked and answered with nothing: no page, no ring.
    const std::string saw = caller_saw();
    EXPECT_NE(saw.find("Why would you like to chat? (Blank line to cancel)"), std::string::npos) << saw;
    EXPECT_EQ(saw.find("Paging system operator for chat"), std::string::npos) << saw;
    EXPECT_EQ(dk::control.wants_chat, 0);
    EXPECT_EQ(node_log().find("SysOp Page Unanswered"), std::string::npos);
    EXPECT_TRUE(fake.line.input.empty()) << "the empty line was read";
}

// The lone Enter supplies no reason text, so the one logged has to come from page_reason as set
// before the call.
TEST_F(PageRequest, EarlierPageStillPendingIsLoggedAgain) {
    dk::control.wants_chat = 1;
    dk::set_text(dk::control.page_reason, "From the drop file");
    fake.line.type("\r");
    request_page();
    EXPECT_NE(node_log().find(four_lines("From the drop file")), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
