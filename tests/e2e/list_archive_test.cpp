// The entire list built from the sample BBS, then the archive menu with the
// real archivers: arj, and zip through the shipped pkzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/caller.h"

namespace dk::testing {
namespace {

// Drives the door from its main menu to the archive menu and beyond, as a caller would, and checks
// both what the caller sees and what is left in the node directory. The fixture sets up a sample
// BBS; build() then sends 1, waits for the archive prompt and returns the list, which the tests
// use as the reference for what follows. Order matters: packing removes 1.TXT, so the list is read
// first. The calls end with G (exit 11) or with Q at the main menu (exit 10), and DOOR.LOG is read
// only after the exit.
constexpr int kStart = 30'000;
constexpr int kStep = 60'000;  // a build or an archiver run, sanitizer build included

// The minutes are matched literally here and in the archive prompt, so they must agree with
// MaximumDoorTime 30 in the fixture's config; a prompt showing 29 would not be found.
const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (30 mins)? ";
const char* const kArchivePrompt = "ENTER ARCHIVE TYPE [A N Z V G P Q] (30 mins)? ";
// Ends at the bracket, so that the match holds whatever number of minutes is left after an
// archiver has run.
const char* const kProtocolPrompt = "ENTER PROTOCOL [X Y Z G P Q ] (";

// GoogleTest constructs the fixture anew for each test, so no test sees another's list, archive or
// log. Each Caller is local to a test body and so is destroyed before the node directory it runs
// in.
class ListArchive : public ::testing::Test {
protected:
    ListArchive() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30",
                           "STRIPHEADER 1"});
        // Beside the node directory's files rather than among them: an extracted 1.TXT must not be
        // mistaken for the door's own.
        std::filesystem::create_directories(out_dir());
    }
    std::string out_dir() const { return node.root() + "/out"; }
    std::string out_file(const std::string& name) const { return out_dir() + "/" + name; }

    // Builds the entire list and waits at the archive menu; returns the list.
    std::string build(Caller& caller) {
        // ASSERT macros need a void function, so a failure here is recorded and the code runs on.
        // The tests that reuse the list therefore check for themselves that it is not empty.
        EXPECT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
        caller.send("1");
        EXPECT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
        return node.read("1.TXT");
    }

    NodeDir node;
};

TEST_F(ListArchive, TheListHoldsEveryVisibleAreaWithTotals) {
    Caller caller(node.path());
    // The rfind below with position 0 can match only at the very start, so a result of 0 means
    // that the list opens with this heading, with nothing before it.
    std::string list = build(caller);

    // Areas 1 to 5 (level 10 and 20) for a caller of level 50; the sysop's
    // area (level 255 only) is not there.
    EXPECT_EQ(list.rfind("-----------------------------------------------------------\r\n"
                         "File Area Number:  1\r\n File Area Title:  Utilities & Archivers\r\n"
                         "-----------------------------------------------------------\r\n\r\n",
                         0),
              0u)
        << list.substr(0, 300);
    EXPECT_NE(list.find("File Area Number:  5\r\n File Area Title:  New Uploads\r\n"),
              std::string::npos);
    EXPECT_EQ(list.find("Sysop Only"), std::string::npos);
    EXPECT_EQ(list.find("USEREDIT.ZIP"), std::string::npos);
    // Listing headings are dropped; description markers become line breaks.
    EXPECT_EQ(list.find("====="), std::string::npos);
    // A continued description is indented by 33 spaces, which the test builds by count so that the
    // column is exact.
    EXPECT_NE(list.find("PKZIP 2.04g\r\n" + std::string(33, ' ') + "Fast, small archiver\r\n"),
              std::string::npos);
    EXPECT_NE(list.find("\r\n" + std::string(33, ' ') + "Self-extracting, registered-user release.\r\n"),
              std::string::npos);
    // The stray carriage returns around the totals are part of the expected bytes; tidying them in
    // this string would break the match.
    EXPECT_NE(list.find("\r\n\rTotal Files: 10        Total Bytes: 1,934,489\r\n\r\r\n\r"),
              std::string::npos);
    EXPECT_NE(list.find("\r\n\rTotal Files: 4        Total Bytes: 1,029,982\r\n\r\r\n\r"),
              std::string::npos);
    const std::string grand = "\r\r\nTotal Number of Downloadable Files: 35, Bytes: 14,077,736";
    // Without this check a list shorter than the total line would make the unsigned subtraction
    // below wrap round, and substr would throw instead of the test failing cleanly.
    ASSERT_GE(list.size(), grand.size());
    // Compares the tail of the list, so the grand total must be the last thing in it, without even
    // a line break after it.
    EXPECT_EQ(list.substr(list.size() - grand.size()), grand);

    // The archive menu shows the list's size.
    EXPECT_NE(caller.text().find("1.TXT is "), std::string::npos);
    caller.send("G");
    EXPECT_EQ(caller.wait_exit(kStep), 11);
}

TEST_F(ListArchive, ArjPacksTheListAndRemovesIt) {
    Caller caller(node.path());
    std::string list = build(caller);
    ASSERT_FALSE(list.empty());

    // Lower case on purpose of coverage: the menu shows A, and the other tests send capitals.
    caller.send("a");
    EXPECT_TRUE(caller.read_until("\n\rArchiving with ARJ...(Please Wait)\n\r", kStep));
    ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread() << caller.stderr_text();
    EXPECT_NE(caller.text().find("1.ARJ is "), std::string::npos);
    EXPECT_FALSE(node.exists("1.TXT"));
    ASSERT_TRUE(node.exists("1.ARJ"));

    // Unpacks with the real arj in the separate directory; -y answers its questions, so the run
    // cannot stop at a prompt.
    ASSERT_EQ(run_program({"arj", "e", "-y", node.file("1.ARJ")}, out_dir(), -1,
                          out_file("arj.log"), kStep),
              0)
        << read_path(out_file("arj.log"));
    // The copy taken before packing is the only one left to compare with, as 1.TXT is gone from
    // the node directory.
    EXPECT_EQ(read_path(out_file("1.TXT")), list);

    // Quitting the protocol menu deletes the archive and goes back.
    caller.send("Q");
    EXPECT_TRUE(caller.read_until("\n\rReturning to Main Menu\n\r", kStep));
    EXPECT_TRUE(caller.read_until(kMenuPrompt, kStep));
    EXPECT_FALSE(node.exists("1.ARJ"));
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10);
    std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("               ARJing the output file.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("               Returning to main menu aborting download.\r\n"),
              std::string::npos);
}

TEST_F(ListArchive, PkzipPacksTheListWithZip) {
    Caller caller(node.path());
    std::string list = build(caller);
    ASSERT_FALSE(list.empty());

    caller.send("Z");
    EXPECT_TRUE(caller.read_until("\n\rArchiving with ZIP...(Please Wait)\n\r", kStep));
    ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread() << caller.stderr_text();
    EXPECT_FALSE(node.exists("1.TXT"));
    ASSERT_TRUE(node.exists("1.ZIP"));

    // The archive comes from the shipped pkzip but is opened by a different program, unzip, so the
    // test does not rely on one tool reading its own output. With -o it overwrites without asking.
    ASSERT_EQ(run_program({"unzip", "-o", node.file("1.ZIP")}, out_dir(), -1, out_file("unzip.log"),
                          kStep),
              0)
        << read_path(out_file("unzip.log"));
    EXPECT_EQ(read_path(out_file("1.TXT")), list);

    caller.send("G");
    EXPECT_TRUE(caller.read_until("\n\rGoodbye from The Keel & Compass BBS...\n\r", kStep));
    EXPECT_EQ(caller.wait_exit(kStep), 11);
    // Leaving with G from the protocol menu must delete the archive just as Q does in the ARJ
    // test.
    EXPECT_FALSE(node.exists("1.ZIP"));
    EXPECT_NE(node.read("DOOR.LOG").find("               PKZipping the output file.\r\n"),
              std::string::npos);
}

TEST_F(ListArchive, ViewPausesEachPageAndQuitKeepsTheList) {
    Caller caller(node.path());
    std::string list = build(caller);
    ASSERT_FALSE(list.empty());

    caller.send("V");
    const char* const more = "MORE: <S>top, <N>onstop, < ENTER > to continue?";
    ASSERT_TRUE(caller.read_until(more, kStep)) << caller.unread();
    // Before the first pause the caller has the list's first lines, and
    // not yet its end.
    EXPECT_NE(caller.text().find("File Area Title:  Utilities & Archivers"), std::string::npos);
    // The grand total ends the list, so its absence shows that the pager really stopped and did
    // not send everything ahead of the prompt.
    EXPECT_EQ(caller.text().find("Total Number of Downloadable Files"), std::string::npos);
    caller.send("\r");
    ASSERT_TRUE(caller.read_until(more, kStep)) << caller.unread();
    caller.send("S");
    ASSERT_TRUE(caller.read_until("\r\n****** End Of List, Press Any Key to Continue ******", kStep));
    // Checked again after S: stopping must drop the rest of the list, not send it on before the
    // closing line.
    EXPECT_EQ(caller.text().find("Total Number of Downloadable Files"), std::string::npos);
    caller.send(" ");
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();

    caller.send("Q");
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStep)) << caller.unread();
    // Viewing and then quitting must leave 1.TXT in place and unchanged, unlike packing, which
    // removes it.
    EXPECT_EQ(node.read("1.TXT"), list);
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10);
    EXPECT_NE(node.read("DOOR.LOG").find("               Returning to main menu from archive menu.\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace dk::testing
