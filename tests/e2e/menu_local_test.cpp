// The door in local mode on a real terminal: tmux runs it in a detached
// 80 x 25 session, the test types with send-keys and reads the screen with
// capture-pane, as the sysop at the keyboard would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"
#include "tests/support/tmux.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;
constexpr int kExit = 30'000;

bool blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// The door in a tmux session of the test's own, its status written to a
// file in the node directory when it ends.
class LocalSession : public TmuxSession {
public:
    explicit LocalSession(const NodeDir& node)
        : TmuxSession(node.root(), "door",
                      "cd " + node.path() + " || exit 1\n"
                      "unset TASK COMSPEC RA QUICK PCB BBS\n"
                      "XDG_RUNTIME_DIR=" + node.root() + "; export XDG_RUNTIME_DIR\n"
                      "PATH=" TAVLEN_BIN_DIR ":$PATH; export PATH\n"
                      TAVLEN_BIN_DIR "/tavlen 2>door.err\n"
                      "echo $? > status\n"),
          node_(node) {}
    // The door's exit status, once it has ended; -1 on timeout.
    int wait_exit(int timeout_ms) const { return wait_for_number(node_.file("status"), timeout_ms); }

private:
    const NodeDir& node_;
};

class MenuLocal : public ::testing::Test {
protected:
    MenuLocal() {
        node.install_sample_bbs();
        node.write_config({"LocalMode", "SystemName The Keel & Compass BBS", "SysopName Harald Berg",
                           "STRIPHEADER 1"});
    }
    NodeDir node;
};

TEST_F(MenuLocal, MenuStatusLineAndQuit) {
    LocalSession session(node);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G] (60 mins)?", kStart))
        << session.screen_text() << node.read("door.err");
    std::vector<std::string> rows = session.screen();
    std::string text = session.screen_text();
    EXPECT_NE(text.find("<<<<<<<<<<<<< Tavlen Main Menu >>>>>>>>>>>>>"), std::string::npos);
    EXPECT_NE(text.find("   <1>......... Download Entire File List"), std::string::npos);
    EXPECT_NE(text.find("   <G>.............. Goodbye & Logoff BBS"), std::string::npos);

    // The sysop's status line fills rows 24 and 25.
    ASSERT_EQ(rows.size(), 25u) << text;
    EXPECT_FALSE(blank(rows[23]) && blank(rows[24])) << text;

    // F9 shows the sysop key help, F10 takes the status line away.
    session.keys("F9");
    EXPECT_TRUE(session.wait_until(
        [&] {
            auto r = session.screen();
            return r.size() == 25 &&
                   (r[23] + r[24]).find("Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off "
                                        "[D]rop to BBS") != std::string::npos &&
                   (r[23] + r[24]).find("+/- Minutes, [F1] Status ON, [F10] Status OFF, "
                                        "[Alt-N] Sysop Next") != std::string::npos;
        },
        kExit))
        << session.screen_text();
    session.keys("F10");
    EXPECT_TRUE(session.wait_until(
        [&] {
            auto r = session.screen();
            return r.size() == 25 && blank(r[23]) && blank(r[24]);
        },
        kExit))
        << session.screen_text();
    // The menu is still there.
    EXPECT_NE(session.screen_text().find("Tavlen Main Menu"), std::string::npos);

    session.keys("q");
    EXPECT_EQ(session.wait_exit(kExit), 10) << session.screen_text() << node.read("door.err");
    EXPECT_NE(node.read("DOOR.LOG").find("               User is Returning to the BBS.\r\n"),
              std::string::npos);
}

TEST_F(MenuLocal, GoodbyeEndsWithErrorlevel11) {
    LocalSession session(node);
    ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G]", kStart)) << session.screen_text();
    session.keys("G");
    EXPECT_EQ(session.wait_exit(kExit), 11) << session.screen_text();
}

TEST_F(MenuLocal, AltHHangsUp) {
    LocalSession session(node);
    ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G]", kStart)) << session.screen_text();
    session.keys("M-h");
    EXPECT_EQ(session.wait_exit(kExit), 2) << session.screen_text();
    EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
}

TEST_F(MenuLocal, LocalListStaysInTheDoorDirectory) {
    LocalSession session(node);
    ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G]", kStart)) << session.screen_text();
    session.keys("1");
    ASSERT_TRUE(session.wait_for("ENTER ARCHIVE TYPE [A N Z V G P Q]", kExit)) << session.screen_text();
    session.keys("N");
    ASSERT_TRUE(session.wait_for("The list is located in the Tavlen directory as NODE#.ext", kExit))
        << session.screen_text();
    session.keys("Enter");
    ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G]", kExit)) << session.screen_text();
    // A local run has no download: the list stays for the sysop.
    EXPECT_TRUE(node.exists("1.TXT"));
    session.keys("q");
    EXPECT_EQ(session.wait_exit(kExit), 10);
    EXPECT_NE(node.read("DOOR.LOG").find("               Local run, file in Tavlen directory.\r\n"),
              std::string::npos);
}

// The wait for the sysop's key after a local list: a SIGTERM from the BBS
// ends the door there (6), and so does a terminal that is closed.
class LocalWait : public MenuLocal {
protected:
    void reach_the_wait(const LocalSession& session) {
        ASSERT_TRUE(session.wait_for("ENTER CHOICE [1 2 3 ? Q P G]", kStart)) << session.screen_text();
        session.keys("1");
        ASSERT_TRUE(session.wait_for("ENTER ARCHIVE TYPE [A N Z V G P Q]", kExit)) << session.screen_text();
        session.keys("N");
        ASSERT_TRUE(session.wait_for("Press any key to continue", kExit)) << session.screen_text();
    }
    int door_pid() const {
        for (int pid : proof::processes_in(node.path())) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "tavlen") return pid;
        }
        return -1;
    }
    bool door_gone_within(int timeout_ms) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (door_pid() > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
};

TEST_F(LocalWait, SigtermEndsTheDoorWithSix) {
    LocalSession session(node);
    reach_the_wait(session);
    const int pid = door_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(session.wait_exit(5000), 6) << session.screen_text() << node.read("door.err");
    proof::kill_all(proof::processes_in(node.root()));
    EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
}

TEST_F(LocalWait, ClosingTheTerminalEndsTheDoor) {
    LocalSession session(node);
    reach_the_wait(session);
    ASSERT_GT(door_pid(), 0);
    session.close_terminal();
    EXPECT_TRUE(door_gone_within(5000));
    // The shell went with the terminal; the door's own last line says
    // how it ended.
    EXPECT_NE(node.read("door.err").find("errorlevel 1 "), std::string::npos) << node.read("door.err");
    proof::kill_all(proof::processes_in(node.root()));
    EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
    EXPECT_FALSE(node.exists("TAVLEN.1"));
}

}  // namespace
}  // namespace dk::testing
