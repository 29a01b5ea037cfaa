/*
 * Each test queues keys on a fake line, runs archive_menu() and then checks what it left behind:
 * the command line handed to the child process, send_file_name, the list file, the text the caller
 * saw and the node's log. The fixture first sets up node 7 with its list 7.TXT. A choice of what
 * to send returns 0 and quitting returns 1, while Goodbye ends the program instead of returning.
 */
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

TEST_F(ArchiveMenu, ZipAndAFailingArchiverStillDeleteTheList) {
    // The child fails and writes no 7.ZIP, yet the menu still returns 0, names the archive and
    // deletes the list. The lower-case key shows that letter case does not matter.
    fake.process.on_child = [](const dk::platform::ChildSpec&) { return false; };
    fake.line.type("z");
    EXPECT_EQ(archive_menu(), 0);
    EXPECT_EQ(command(), "pkzip 7.ZIP 7.TXT");
    EXPECT_STREQ(send_file_name, "7.ZIP");
    EXPECT_FALSE(exists("7.TXT"));
    EXPECT_NE(log().find("PKZipping the output file."), std::string::npos);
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
    fake.line.type("A");
    archive_menu();
    // The first run deleted the list, so the second entry needs a new one. A name built onto the
    // old "7.ARJ" would show in the check below.
    dir.write("7.TXT", "again");
    fake.line.type("Z");
    archive_menu();
    EXPECT_STREQ(send_file_name, "7.ZIP");
    EXPECT_EQ(command(1), "pkzip 7.ZIP 7.TXT");
}

}  // namespace
}  // namespace tavlen::testing
