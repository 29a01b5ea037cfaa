#include <gtest/gtest.h>

#include <string>

#include "door/archive_menu.h"
#include "door/list_builder.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

// The node number is set before the log is opened, and log() reads TAVLEN.7 to match. The list's
// text is exactly 23 bytes with its CR LF, which is where the "0,023 bytes" in the menu tests
// comes from; changing the text changes those expectations.
class ArchiveMenu : public DoorTest {
protected:
    ArchiveMenu() {
        dk::control.node_number = 7;
        dir.write("7.TXT", "a list of 23 bytes\r\n...");
        open_node_log_for(7);
    }
    void open_node_log_for(std::uint16_t node) {
        dk::control.node_number = node;
        open_node_log();
    }
    // The command line the kit handed to the command interpreter.
    std::string command(std::size_t i = 0) const {
        // A child that was not started gives "", so a test fails on the comparison instead of
        // reading past the end of the list.
        if (i >= fake.process.children.size() || fake.process.children[i].args.empty()) return "";
        return fake.process.children[i].args.back();
    }
    std::string log() const { return dir.read("TAVLEN.7"); }
};

TEST_F(ArchiveMenu, ArjRunsTheArchiverAndDeletesTheList) {
    // The start value is neither 0 nor 200, so the check below also proves that the child callback
    // ran.
    std::uint16_t timeout_during_run = 999;
    // The timeout is 0 only while the archiver runs and is back at 200 afterwards, so it has to be
    // sampled from inside the child.
    fake.process.on_child = [&](const dk::platform::ChildSpec&) {
        timeout_during_run = dk::control.inactivity_timeout;
        dir.write("7.ARJ", "archive");
        return true;
    };
    fake.line.type("A");
    EXPECT_EQ(archive_menu(), 0);
    EXPECT_EQ(command(), "arj a 7.ARJ 7.TXT");
    EXPECT_STREQ(send_file_name, "7.ARJ");
    EXPECT_FALSE(exists("7.TXT"));
    EXPECT_EQ(timeout_during_run, 0);
    EXPECT_EQ(dk::control.inactivity_timeout, 200);
    EXPECT_NE(caller_saw().find("\n\rArchiving with ARJ...(Please Wait)\n\r"), std::string::npos);
    EXPECT_NE(log().find("               ARJing the output file.\r\n"), std::string::npos);
}

// An archive goes on to sending only when the archiver ended with status 0
// and left one of at least a byte. Anything else is told (one line for the
// caller, one in the node log), what the archiver left goes, and the list
// stays for another choice at the menu, drawn again.
TEST_F(ArchiveMenu, ArchiveNotMadeKeepsTheListAndComesBack) {
    const struct {
        const char* what;
        int status;
        const char* left;     // what the archiver leaves as 7.ZIP; nullptr: nothing
        bool stale;           // a 7.ZIP of an earlier call is there before
        const char* problem;  // why pkzip cannot be run; nullptr: it can
        const char* logged;
        bool starts = true;   // false: no process could be made for it
    } cases[] = {
        {"non-zero exit status", 12, "half an archive", false, nullptr,
         "7.ZIP not created: pkzip ended with exit status 12."},
        {"killed", 128 + 9, nullptr, false, nullptr, "7.ZIP not created: pkzip was ended by signal 9."},
        {"status 0, no archive", 0, nullptr, false, nullptr,
         "7.ZIP not created: pkzip ended well but left no archive."},
        {"status 0, only an earlier call's archive", 0, nullptr, true, nullptr,
         "7.ZIP not created: pkzip ended well but left no archive."},
        {"status 0, empty archive", 0, "", false, nullptr, "7.ZIP not created: pkzip left an empty archive."},
        {"cannot be run", 0, nullptr, false, "pkzip is not found along PATH (/usr/bin)",
         "7.ZIP not created: pkzip is not found along PATH (/usr/bin)."},
        {"no process for it", 0, nullptr, false, nullptr, "7.ZIP not created: pkzip could not be started.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.process.children.clear();
        fake.process.command_problems.clear();
        if (c.problem != nullptr) fake.process.command_problems["pkzip"] = c.problem;
        if (c.stale) dir.write("7.ZIP", "an earlier call's archive");
        fake.process.on_child = [&](const dk::platform::ChildSpec& child) {
            if (c.left != nullptr) dir.write("7.ZIP", c.left);
            *child.exit_status = c.status;
            return c.starts;
        };
        // What is typed while the archiver runs is thrown away: the keys
        // come once the caller has been told.
        bool typed = false;
        fake.clock.on_wait = [&] {
            if (typed || fake.line.sent.find("Press any key") == std::string::npos) return;
            fake.line.type("x" "Q");
            typed = true;
        };
        fake.line.sent.clear();
        fake.line.type("Z");
        EXPECT_EQ(archive_menu(), 1) << "back at the menu, whose Q returns";
        EXPECT_EQ(fake.process.children.size(), c.problem != nullptr ? 0u : 1u);
        EXPECT_TRUE(exists("7.TXT"));
        EXPECT_FALSE(exists("7.ZIP"));
        const std::string saw = caller_saw();
        EXPECT_EQ(count_of(saw, "Error creating archive! Press any key to continue..."), 1);
        EXPECT_EQ(count_of(saw, "Tavlen Archiver Selection"), 2);
        EXPECT_EQ(saw.find("not found"), std::string::npos) << "the details are the sysop's";
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    fake.clock.on_wait = nullptr;
    fake.process.on_child = nullptr;
    // And then the list itself can still go.
    fake.line.type("N");
    EXPECT_EQ(archive_menu(), 0);
    EXPECT_STREQ(send_file_name, "7.TXT");
}

TEST_F(ArchiveMenu, ViewPageEnterThenNoCompression) {
    dk::control.paging_state = 0;   // the page is refused at once
    fake.line.type("V" "x" "P" "\r" "\r" "N");
    EXPECT_EQ(archive_menu(), 0);
    std::string saw = caller_saw();
    // Six keys are typed but the title appears four times, so not each key brings a redraw.
    EXPECT_EQ(count_of(saw, "Tavlen Archiver Selection"), 4);
    EXPECT_NE(saw.find("a list of 23 bytes"), std::string::npos);
    EXPECT_NE(saw.find("\r\n****** End Of List, Press Any Key to Continue ******"), std::string::npos);
    EXPECT_STREQ(send_file_name, "7.TXT");
    // Without compression the list is itself the file to send, so it must survive.
    EXPECT_TRUE(exists("7.TXT"));
    EXPECT_TRUE(fake.process.children.empty());
    std::string events = log();
    EXPECT_NE(events.find("INVALID selection at archive menu."), std::string::npos);
    EXPECT_NE(events.find("Choose not to archive file."), std::string::npos);
}

TEST_F(ArchiveMenu, TheMenuByteForByteWithoutColours) {
    fake.line.type("Q");
    EXPECT_EQ(archive_menu(), 1);
    std::string expected =
        "\n\r\n\r\n\r\n\r\n\r\n\r\n\r<<<<<<<<<<<<<< Tavlen Archiver Selection >>>>>>>>>>>>>>\n\r\n\r"
        "   <A>.................. ARJ Compression\n\r"
        "   <N>................... NO Compression\n\r"
        "   <Z>.................. ZIP Compression\n\r"
        "   <V>.................... View the List\n\r\n\r"
        "   <Q>............. Quit to the Main Menu\n\r"
        "   <P>.................... Page The Sysop\n\r"
        "   <G>.................. Goodbye & Logoff\n\r\n\r"
        "   7.TXT is 0,023 bytes\n\r\n\r"
        "   ENTER ARCHIVE TYPE [A N Z V G P Q] (60 mins)? ";
    // The whole output is compared, so one extra or missing byte anywhere fails the test,
    // including the \n\r order of the line ends.
    EXPECT_EQ(caller_saw(), expected);
    EXPECT_TRUE(exists("7.TXT"));
    // Both hooks are still set after the menu has returned.
    EXPECT_EQ(dk::control.after_chat, &archive_menu_screen);
    EXPECT_EQ(dk::control.after_shell, &archive_menu_screen);
    EXPECT_NE(log().find("Returning to main menu from archive menu."), std::string::npos);
}

TEST_F(ArchiveMenu, SizeIsMeasuredAtEachDrawing) {
    fake.line.type("\r");
    // Only the first wait acts: it grows the list to 1,234 bytes, then queues Enter for another
    // drawing and Q to leave. Without the counter, later waits would queue the keys again.
    fake.clock.on_wait = [this, n = 0]() mutable {
        if (n++ == 0) {
            dir.write("7.TXT", std::string(1234, 'x'));
            fake.line.type("\rQ");
        }
    };
    EXPECT_EQ(archive_menu(), 1);
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("7.TXT is 0,023 bytes"), std::string::npos);
    EXPECT_NE(saw.find("7.TXT is 1,234 bytes"), std::string::npos);
}

TEST_F(ArchiveMenu, DisplayFileStillGetsTheSizeLineAndPlainPrompt) {
    dir.write("ARCHIVE.ASC", "Sysop's own archive menu\r\n");
    dk::control.ansi_mode = 0;   // a plain-text caller gets the .ASC file
    fake.line.type("Q");
    EXPECT_EQ(archive_menu(), 1);
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("Sysop's own archive menu"), std::string::npos);
    EXPECT_EQ(saw.find("Tavlen Archiver Selection"), std::string::npos);
    // With a display file the size line and the prompt lose their three-space indent and the blank
    // line between them.
    EXPECT_NE(saw.find("7.TXT is 0,023 bytes\n\rENTER ARCHIVE TYPE [A N Z V G P Q] (60 mins)? "),
              std::string::npos);
}

TEST_F(ArchiveMenu, GoodbyeHangsUpWithEleven) {
    fake.line.type("G");
    // archive_menu() does not come back here, so the exit has to be caught to read its status.
    EXPECT_EQ(exit_status([] { archive_menu(); }), 11);
    EXPECT_NE(caller_saw().find("\n\rGoodbye from Test BBS...\n\r"), std::string::npos);
    EXPECT_NE(log().find("Logged out from archive menu."), std::string::npos);
    EXPECT_GT(fake.line.dtr_drops, 0);
}

TEST_F(ArchiveMenu, SendFileNameIsFreshOnEachEntry) {
    fake.process.on_child = [&](const dk::platform::ChildSpec& child) {
        dir.write(child.args.back().find("ZIP") != std::string::npos ? "7.ZIP" : "7.ARJ", "archive");
        return true;
    };
    fake.line.type("A");
    archive_menu();
    dir.write("7.TXT", "again");
    fake.line.type("Z");
    archive_menu();
    EXPECT_STREQ(send_file_name, "7.ZIP");
    EXPECT_EQ(command(1), "pkzip 7.ZIP 7.TXT");
}

}  // namespace
}  // namespace tavlen::testing
