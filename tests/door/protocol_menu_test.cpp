#include <gtest/gtest.h>

#include <string>

#include "door/archive_menu.h"
#include "door/protocol_menu.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

class ProtocolMenu : public DoorTest {
protected:
    ProtocolMenu() {
        // The node number has to be set before the log is opened, because the log's name is built
        // from it: node 2 writes TAVLEN.2, the file log() reads.
        dk::control.node_number = 2;
        open_node_log();
        dir.write("2.ZIP", std::string(2048, 'z'));
        dk::set_text(send_file_name, "2.ZIP");
    }
    // Gives the last argument of the first child started, or an empty string when none ran, so a
    // missing transfer shows up as a failed comparison and not as a bad index.
    std::string command() const {
        return fake.process.children.empty() || fake.process.children[0].args.empty()
                   ? ""
                   : fake.process.children[0].args.back();
    }
    std::string log() const { return dir.read("TAVLEN.2"); }
};

TEST_F(ProtocolMenu, ZmodemThenBackToTheBbs) {
    // 999 can't be mistaken for the expected 0: if no child runs, the check below fails. The
    // callback samples the timeout while the child is running, the one moment at which it has to
    // be off.
    std::uint16_t timeout_during_run = 999;
    fake.process.on_child = [&](const dk::platform::ChildSpec&) {
        timeout_during_run = dk::control.inactivity_timeout;
        return true;
    };
    fake.line.type("ZQ");
    // Status 10 is the quit to the BBS; the logoff paths below end with 11 and also drop DTR.
    EXPECT_EQ(exit_status([] { protocol_menu(); }), 10);
    EXPECT_EQ(command(), "dsz port 1 sz 2.ZIP");
    EXPECT_EQ(timeout_during_run, 0);
    EXPECT_FALSE(exists("2.ZIP"));
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("\n\r<A>utoLogoff, <M>ain Menu, or <Q>uit to BBS After Download? [A M Q]? "),
              std::string::npos);
    EXPECT_NE(saw.find("\n\r\n\rBegin your download now....ALT-N to Abort Download\n\r\n\r"), std::string::npos);
    EXPECT_NE(saw.find("\n\rReturning you to Test BBS...\n\r"), std::string::npos);
    std::string events = log();
    EXPECT_NE(events.find("ZModem download requested.\r\n"
                          "               User is Returning to the BBS after download."),
              std::string::npos);
}

TEST_F(ProtocolMenu, ProtocolLettersAndPorts) {
    // Ports are stored from zero but passed to dsz from one, so port 3 becomes "port 4". X, Y and
    // Z select sx, sb and sz, and the last row shows that lower-case keys work too.
    const struct { const char* keys; std::int8_t port; const char* send; const char* line; const char* event; } cases[] = {
        {"XM", 0, "2.ZIP", "dsz port 1 sx 2.ZIP", "XModem Download Requested."},
        {"YM", 1, "5.TXT", "dsz port 2 sb 5.TXT", "YModem download requested."},
        {"zm", 3, "2.ARJ", "dsz port 4 sz 2.ARJ", "ZModem download requested."},
    };
    for (const auto& c : cases) {
        // command() looks only at the first child, so without this each later round would compare
        // against the first round's command.
        fake.process.children.clear();
        dk::control.port_number = c.port;
        dk::set_text(send_file_name, c.send);
        fake.line.type(c.keys);
        protocol_menu();   // M: back to the main menu
        EXPECT_EQ(command(), c.line);
        EXPECT_NE(log().find(c.event), std::string::npos) << c.line;
    }
    EXPECT_NE(caller_saw().find("\n\rReturning to Main Menu\n\r"), std::string::npos);
    EXPECT_NE(log().find("Returning to main menu after download."), std::string::npos);
}

TEST_F(ProtocolMenu, AutoLogoffAfterTheTransfer) {
    dir.write("2.TXT", "list");
    fake.line.type("ZA");
    EXPECT_EQ(exit_status([] { protocol_menu(); }), 11);
    EXPECT_GT(fake.line.dtr_drops, 0);
    EXPECT_FALSE(exists("2.ZIP"));
    EXPECT_FALSE(exists("2.TXT"));
    EXPECT_NE(log().find("Auto logoff after download chosen."), std::string::npos);
}

// With no transfer made, Q returns to the main menu instead of ending the program, so the call
// needs no exit_status. The archive and the 2.TXT list are both removed all the same.
TEST_F(ProtocolMenu, QuitWithoutTransferDeletesBothFiles) {
    dir.write("2.TXT", "list");
    fake.line.type("Q");
    protocol_menu();
    EXPECT_TRUE(fake.process.children.empty());
    EXPECT_FALSE(exists("2.ZIP"));
    EXPECT_FALSE(exists("2.TXT"));
    EXPECT_NE(caller_saw().find("\n\rReturning to Main Menu\n\r"), std::string::npos);
    EXPECT_NE(log().find("Returning to main menu aborting download."), std::string::npos);
}

// A send that did not complete is told: one line for the caller, one in
// the node log with the protocol and the file, after the protocol's own;
// the after-download answer is carried out all the same. A good send
// tells the caller nothing more.
TEST_F(ProtocolMenu, FailedTransferIsTold) {
    const struct {
        const char* what;
        int status;
        const char* problem;   // why dsz cannot be run; nullptr: it can
        const char* caller;    // the caller's line; nullptr: none
        const char* logged;    // the node log's line after the protocol's; nullptr: none
    } cases[] = {
        {"sent", 0, nullptr, nullptr, nullptr},
        {"receiver aborted", 1, nullptr, "\n\rZModem download of 2.ZIP failed or was aborted.\n\r",
         "ZModem send of 2.ZIP ended with exit status 1 (not sent)."},
        {"cut by a signal", 128 + 1, nullptr, "\n\rZModem download of 2.ZIP failed or was aborted.\n\r",
         "ZModem send of 2.ZIP was ended by signal 1."},
        {"dsz missing", 0, "dsz is not found along PATH (/usr/bin:/bin)",
         "\n\rThe download could not start: the transfer program cannot be run here.\n\r",
         "ZModem send of 2.ZIP did not start: dsz is not found along PATH (/usr/bin:/bin)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.process.children.clear();
        fake.process.command_problems.clear();
        if (c.problem != nullptr) fake.process.command_problems["dsz"] = c.problem;
        fake.process.on_child = [&](const dk::platform::ChildSpec& child) {
            *child.exit_status = c.status;
            return true;
        };
        dir.write("2.ZIP", std::string(2048, 'z'));
        dk::set_text(send_file_name, "2.ZIP");
        fake.line.sent.clear();
        fake.line.type("ZM");
        protocol_menu();
        EXPECT_EQ(fake.process.children.size(), c.problem != nullptr ? 0u : 1u);
        const std::string saw = caller_saw();
        const std::size_t back = saw.find("\n\rReturning to Main Menu\n\r");
        ASSERT_NE(back, std::string::npos);
        const std::size_t begin = saw.find("to Abort Download\n\r\n\r");
        ASSERT_NE(begin, std::string::npos);
        const std::string between = saw.substr(begin + 21, back - begin - 21);
        EXPECT_EQ(between, c.caller != nullptr ? c.caller : "");
        const std::string events = log();
        const std::string requested_line = "ZModem download requested.\r\n";
        const std::size_t requested = events.rfind(requested_line);
        ASSERT_NE(requested, std::string::npos);
        const std::string after = events.substr(requested + requested_line.size());
        if (c.logged != nullptr) {
            EXPECT_EQ(after.rfind(std::string("               ") + c.logged + "\r\n", 0), 0u) << after;
        } else {
            EXPECT_EQ(after.rfind("               Returning to main menu after download.", 0), 0u) << after;
        }
        EXPECT_FALSE(exists("2.ZIP"));
    }
}

TEST_F(ProtocolMenu, GoodbyeWithoutTransfer) {
    fake.line.type("G");
    EXPECT_EQ(exit_status([] { protocol_menu(); }), 11);
    EXPECT_GT(fake.line.dtr_drops, 0);
    EXPECT_FALSE(exists("2.ZIP"));
    EXPECT_NE(caller_saw().find("\n\rGoodbye from Test BBS...\n\r"), std::string::npos);
    EXPECT_NE(log().find("Aborting transfer and logging off."), std::string::npos);
}

TEST_F(ProtocolMenu, PageComesBackToTheMenu) {
    dk::control.paging_state = 0;
    // P asks for a page, which is refused, Enter gets past that notice, and Q answers the menu
    // when it is drawn again; hence the title is counted twice.
    fake.line.type("P\rQ");
    protocol_menu();
    std::string saw = caller_saw();
    EXPECT_EQ(count_of(saw, "Tavlen Protocol Selection"), 2);
    EXPECT_NE(saw.find("not available"), std::string::npos);
}

// Compares the whole output, so any change in spacing or line ends fails here. The size line comes
// from the 2048-byte file the fixture wrote, shown with a thousands comma.
TEST_F(ProtocolMenu, TheMenuByteForByteWithoutColours) {
    fake.line.type("Q");
    protocol_menu();
    std::string expected =
        "\n\r\n\r\n\r\n\r\n\r\n\r\n\r<<<<<<<<<<<<<< Tavlen Protocol Selection >>>>>>>>>>>>>>\n\r\n\r"
        "   <X>................... XModem Download\n\r"
        "   <Y>................... YModem Download\n\r"
        "   <Z>................... ZModem Download\n\r\n\r"
        "   <Q>............. Quit to the Main Menu\n\r"
        "   <P>.................... Page The Sysop\n\r"
        "   <G>.................. Goodbye & Logoff\n\r\n\r"
        "   2.ZIP is 2,048 bytes\n\r\n\r"
        "   ENTER PROTOCOL [X Y Z G P Q ] (60 mins)? "
        "\n\rReturning to Main Menu\n\r";
    EXPECT_EQ(caller_saw(), expected);
    EXPECT_EQ(dk::control.after_chat, &protocol_menu_screen);
}

// With ansi_mode at 0 the prompt differs from the one above: no indent, no space before the
// closing bracket, and a single line break after the size line.
TEST_F(ProtocolMenu, DisplayFileStillGetsTheSizeLineAndPlainPrompt) {
    dir.write("PROTOCOL.ASC", "Sysop's protocols\r\n");
    dk::control.ansi_mode = 0;
    fake.line.type("Q");
    protocol_menu();
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("Sysop's protocols"), std::string::npos);
    EXPECT_NE(saw.find("2.ZIP is 2,048 bytes\n\rENTER PROTOCOL [X Y Z G P Q] (60 mins)? "),
              std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
