// A remote call from start to end: the real door on a socket pair, with a
// DOOR.SYS from the BBS and the sample BBS's files.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/caller.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;  // the sanitizer build starts slowly
constexpr int kExit = 30'000;

const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (30 mins)? ";

class RemoteCall : public ::testing::Test {
protected:
    RemoteCall() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
    }
    void config(std::vector<std::string> extra = {}) {
        std::vector<std::string> lines = {"SystemName The Keel & Compass BBS", "MaximumDoorTime 30",
                                          "STRIPHEADER 1"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        node.write_config(lines);
    }
    Caller::Options options() const {
        Caller::Options o;
        o.dir = node.path();
        return o;
    }
    NodeDir node;
};

TEST_F(RemoteCall, MenuInAnsiThenQuitRewritesDoorSys) {
    config();
    Caller caller(options());
    ASSERT_TRUE(caller.started());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.text() << caller.stderr_text();

    // DOOR.SYS line 20 "GR": the menu reaches the caller in ANSI colours.
    const std::string& raw = caller.raw();
    EXPECT_NE(raw.find("<<<<<<<<<<<<< \x1b[37mTavlen Main Menu\x1b[31m >>>>>>>>>>>>>\n\r\n\r"),
              std::string::npos);
    EXPECT_NE(raw.find("   <\x1b[37m1\x1b[31m>......... Download Entire File List\n\r"),
              std::string::npos);
    EXPECT_NE(raw.find("   ENTER CHOICE [\x1b[37m1 2 3 ? Q P G\x1b[31m] (\x1b[33m30 mins\x1b[31m)? "),
              std::string::npos);

    caller.send("q");
    EXPECT_TRUE(caller.read_until("\n\rReturning you to The Keel & Compass BBS...\n\r", kExit));
    EXPECT_EQ(caller.wait_exit(kExit), 10) << caller.stderr_text();

    // The BBS gets its DOOR.SYS back: the minutes the cap held back are
    // returned, the seconds line is rewritten from them, the rest is kept.
    std::vector<std::string> expected = NodeDir::door_sys_lines();
    expected[17] = "3600";
    expected[18] = "60";
    std::string want;
    for (const auto& l : expected) want += l + "\r\n";
    EXPECT_EQ(node.read("DOOR.SYS"), want);

    // The node log was merged into the door log and removed.
    EXPECT_FALSE(node.exists("TAVLEN.1"));
    std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("TAVLEN - John Smith Entered At "), std::string::npos) << log;
    EXPECT_NE(log.find("               User is Returning to the BBS.\r\n"), std::string::npos);
    EXPECT_NE(log.find("TAVLEN - John Smith  Exited At "), std::string::npos);
}

TEST_F(RemoteCall, GoodbyeLogsOffWithHangUp) {
    config();
    Caller caller(options());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("G");
    EXPECT_TRUE(caller.read_until("\n\rGoodbye from The Keel & Compass BBS...\n\r", kExit));
    EXPECT_EQ(caller.wait_exit(kExit), 11);
    EXPECT_NE(node.read("DOOR.LOG").find("               User choose to log off from Tavlen.\r\n"),
              std::string::npos);
}

TEST_F(RemoteCall, InactivityWarnsThenEndsTheCall) {
    config({"InactivityTimeout 3"});
    Caller caller(options());
    // With so short a limit the warning is due at once, maybe while the menu
    // is still being drawn; the end comes after it.
    const std::string warning =
        "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
    const std::string expired =
        "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
    ASSERT_TRUE(caller.read_until(expired, kStart)) << caller.text() << caller.stderr_text();
    auto warned_at = caller.text().find(warning);
    ASSERT_NE(warned_at, std::string::npos) << caller.text();
    EXPECT_LT(warned_at, caller.text().find(expired));
    EXPECT_NE(caller.text().find(kMenuPrompt), std::string::npos);
    EXPECT_EQ(caller.wait_exit(kExit), 4);
    EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
}

TEST_F(RemoteCall, CallerHangingUpIsCarrierLost) {
    config();
    Caller caller(options());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.close();
    EXPECT_EQ(caller.wait_exit(kExit), 1);
    // The exit still merges the node log.
    EXPECT_FALSE(node.exists("TAVLEN.1"));
    EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
}

TEST_F(RemoteCall, MissingAreaFileEndsWithErrorlevel12) {
    config({"BBSSFFAREA ..\\bbs\\NOSUCH.DAT"});
    Caller caller(options());
    EXPECT_EQ(caller.wait_exit(kStart), 12);
    // The sysop is told on standard error; the caller sees nothing of it.
    EXPECT_NE(caller.stderr_text().find("Error Opening"), std::string::npos);
    EXPECT_EQ(caller.text().find("Error Opening"), std::string::npos);
    EXPECT_NE(node.read("DOOR.LOG").find("Error opening SFFAREA.DAT file."), std::string::npos);
}

TEST_F(RemoteCall, NoDropFileIsACriticalError) {
    config();
    std::remove(node.file("DOOR.SYS").c_str());
    Caller caller(options());
    EXPECT_EQ(caller.wait_exit(kStart), 0);
    EXPECT_NE(caller.stderr_text().find(
                  "Critical Error [Door Kit]: Unable to read door information (drop) file."),
              std::string::npos);
    EXPECT_TRUE(caller.text().empty());
}

}  // namespace
}  // namespace dk::testing
