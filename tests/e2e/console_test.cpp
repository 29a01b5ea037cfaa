// The sysop's console for a headless door: the door runs on a socket
// caller (no terminal anywhere), and `tavlen --attach 1` in a tmux session
// is the sysop's terminal. What tmux shows is read with capture-pane; what
// the caller gets is read from the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kit/platform/console_protocol.h"
#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"
#include "tests/support/raw_console.h"
#include "tests/support/tmux.h"

namespace dk::testing {
namespace {

namespace proto = dk::platform::console;
using namespace std::chrono_literals;

constexpr int kStart = 30'000;  // the sanitizer build starts slowly
constexpr int kWait = 20'000;
const char* const kMenuPrompt = "ENTER CHOICE [1 2 3 ? Q P G] (60 mins)? ";
const char* const kHelpText =
    "Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS";

bool blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

std::string status_rows(const TmuxSession& s) {
    auto rows = s.screen();
    return rows.size() == 25 ? rows[23] + "\n" + rows[24] : std::string();
}

// The console of the door whose configuration lies in the node's
// directory, with XDG_RUNTIME_DIR the root of runtime_node's.
std::string console_path(const NodeDir& runtime_node, const NodeDir& node, int number = 1) {
    return runtime_node.root() + "/tavlen/node" + std::to_string(number) + "." +
           proto::installation_tag(std::filesystem::canonical(node.path()).string());
}

// `tavlen --attach 1` in a tmux session of its own; when it ends, its
// exit status goes into <name>.status and the pane stays to be read.
class Console : public TmuxSession {
public:
    Console(const NodeDir& node, const std::string& name, int number = 1,
            const std::string& runtime_dir = "")
        : TmuxSession(node.root(), name,
                      "cd " + node.path() + " || exit 1\n"
                      "XDG_RUNTIME_DIR=" + (runtime_dir.empty() ? node.root() : runtime_dir) +
                          "; export XDG_RUNTIME_DIR\n" TAVLEN_BIN_DIR "/tavlen --attach " +
                          std::to_string(number) + "\necho $? > " + node.root() + "/" + name +
                          ".status\nexec sleep 600\n"),
          status_path_(node.root() + "/" + name + ".status") {}
    int wait_exit(int timeout_ms) const { return wait_for_number(status_path_, timeout_ms); }

private:
    std::string status_path_;
};

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1",
                           "SundayPagingHours 00:00 00:00", "MondayPagingHours 00:00 00:00",
                           "TuesdayPagingHours 00:00 00:00", "WednesdayPagingHours 00:00 00:00",
                           "ThursdayPagingHours 00:00 00:00", "FridayPagingHours 00:00 00:00",
                           "SaturdayPagingHours 00:00 00:00"});
    }
    std::string socket_path(int number = 1) const { return console_path(node, node, number); }
    // The door on its socket caller, at its main menu.
    void start_door() {
        door = std::make_unique<Caller>(node.path());
        ASSERT_TRUE(door->started());
        ASSERT_TRUE(door->read_until(kMenuPrompt, kStart)) << door->text() << door->stderr_text();
    }
    NodeDir node;
    std::unique_ptr<Caller> door;
};

TEST_F(ConsoleTest, AttachedConsoleShowsTheScreenAndTakesTheSysopKeys) {
    start_door();
    Console a(node, "a");
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.wait_for("ENTER CHOICE [1 2 3 ? Q P G] (60 mins)?", kWait)) << a.screen_text();
    EXPECT_NE(a.screen_text().find("<<<<<<<<<<<<< Tavlen Main Menu >>>>>>>>>>>>>"), std::string::npos);
    EXPECT_NE(a.screen_text().find("   <G>.............. Goodbye & Logoff BBS"), std::string::npos);
    // The status rows are there for the sysop, drawn from CP437 as UTF-8.
    ASSERT_EQ(a.screen().size(), 25u);
    EXPECT_FALSE(blank(a.screen()[23]) && blank(a.screen()[24])) << a.screen_text();

    // F9: the sysop key help, as at a local console.
    a.keys("F9");
    EXPECT_TRUE(a.wait_until([&] { return status_rows(a).find(kHelpText) != std::string::npos; }, kWait))
        << a.screen_text();

    // A second console sees the same screen; keys from either count.
    Console b(node, "b");
    ASSERT_TRUE(b.wait_for("ENTER CHOICE [1 2 3 ? Q P G] (60 mins)?", kWait)) << b.screen_text();
    EXPECT_TRUE(b.wait_until([&] { return status_rows(b).find(kHelpText) != std::string::npos; }, kWait));
    b.keys("Up Up Up");
    a.keys("Down");
    // Detach leaves the call alone; attaching again shows the screen as it is.
    a.keys("C-]");
    EXPECT_EQ(a.wait_exit(kWait), 0);
    EXPECT_TRUE(a.wait_for("Detached from node 1.", kWait)) << a.screen_text();
    Console again(node, "again");
    EXPECT_TRUE(again.wait_until([&] { return status_rows(again).find(kHelpText) != std::string::npos; }, kWait))
        << again.screen_text();
    // F1 brings the caller's line back, with the minutes the keys gave.
    again.keys("F1");
    EXPECT_TRUE(again.wait_until([&] { return status_rows(again).find("62") != std::string::npos; }, kWait))
        << again.screen_text();

    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10) << door->stderr_text();
    // The minutes keys reach the drop file written back.
    EXPECT_EQ(proof::split_lines(node.read("DOOR.SYS"))[18], "62");
    // The sysop's line for the call's end, and the console's own farewell.
    EXPECT_TRUE(again.wait_for("Node 1: John Smith, errorlevel 10 (back to the BBS)", kWait)) << again.screen_text();
    EXPECT_TRUE(again.wait_for("The door on node 1 has ended.", kWait)) << again.screen_text();
    EXPECT_EQ(again.wait_exit(kWait), 0);
    EXPECT_NE(door->stderr_text().find("Node 1: John Smith, errorlevel 10 (back to the BBS)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST_F(ConsoleTest, ChatFromTheConsoleIsSeenByBothSidesAndAltHEndsWith2) {
    start_door();
    Console a(node, "a");
    ASSERT_TRUE(a.wait_for("ENTER CHOICE", kWait)) << a.screen_text();
    a.keys("M-c");
    ASSERT_TRUE(door->read_until("The system operator has placed you in chat mode to talk with you:", kWait))
        << door->text();
    a.type("hello from the sysop");
    EXPECT_TRUE(door->read_until("hello from the sysop", kWait)) << door->unread();
    door->send("hi back");
    EXPECT_TRUE(a.wait_for("hi back", kWait)) << a.screen_text();
    EXPECT_TRUE(a.wait_for("hello from the sysop", kWait)) << a.screen_text();
    a.keys("Escape");
    EXPECT_TRUE(door->read_until("Chat mode ended.", kWait)) << door->unread();
    // The menu is drawn again after the chat.
    EXPECT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();

    a.keys("M-h");
    EXPECT_EQ(door->wait_exit(kWait), 2) << door->stderr_text();
    EXPECT_TRUE(a.wait_for("Node 1: John Smith, errorlevel 2 (sysop hung up)", kWait)) << a.screen_text();
}

TEST_F(ConsoleTest, AConsoleThatGoesAwayInAChatEndsIt) {
    start_door();
    {
        Console a(node, "a");
        ASSERT_TRUE(a.wait_for("ENTER CHOICE", kWait)) << a.screen_text();
        a.keys("M-c");
        ASSERT_TRUE(door->read_until("placed you in chat mode", kWait)) << door->text();
    }  // the console's terminal is gone
    EXPECT_TRUE(door->read_until("Chat mode ended.", kWait)) << door->unread();
    EXPECT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

TEST_F(ConsoleTest, ThePageRingsOnTheConsoleAndOneAttachedDuringTheRingsAnswers) {
    start_door();
    RawConsole early(socket_path());
    ASSERT_TRUE(early.connected());
    ASSERT_TRUE(early.send(proto::Kind::attach, proto::protocol_version));
    door->send("p");
    ASSERT_TRUE(door->read_until("Why would you like to chat?", kWait)) << door->text();
    door->send("help me\r");
    ASSERT_TRUE(door->read_until("Paging system operator for chat", kWait)) << door->unread();
    // The rings sound on the attached console: the bell in its frames.
    EXPECT_TRUE(early.wait_for(proto::Kind::screen, "\a", kWait));
    EXPECT_TRUE(early.wait_for(proto::Kind::screen, "\a", kWait));

    // A console that attaches while it rings answers with the chat key.
    Console late(node, "late");
    ASSERT_TRUE(late.wait_for("Paging system operator for chat", kWait)) << late.screen_text();
    late.keys("M-c");
    EXPECT_TRUE(door->read_until("placed you in chat mode", kWait)) << door->unread();
    late.keys("Escape");
    EXPECT_TRUE(door->read_until("Chat mode ended.", kWait)) << door->unread();
    // The menu comes twice: after the chat, and as the page returns to it.
    EXPECT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    EXPECT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
    // An answered page is no unanswered page in the log.
    EXPECT_EQ(node.read("DOOR.LOG").find("SysOp Page Unanswered"), std::string::npos);
}

TEST_F(ConsoleTest, TheShellKeyRunsTheShellOnTheConsoleNeverOnTheCallersLine) {
    start_door();
    Console a(node, "a");
    ASSERT_TRUE(a.wait_for("ENTER CHOICE", kWait)) << a.screen_text();
    a.keys("M-j");
    ASSERT_TRUE(door->read_until("Please wait a moment...", kWait)) << door->text();
    // The caller takes what was sent before the shell starts.
    door->drain(300);
    ASSERT_TRUE(a.wait_until([&] { return a.screen_text().find("Please wait a moment") == std::string::npos; },
                             kWait))
        << a.screen_text();
    a.type("echo shell-$((6*7))-here; tty\r");
    EXPECT_TRUE(a.wait_for("shell-42-here", kWait)) << a.screen_text();
    EXPECT_TRUE(a.wait_for("/dev/pts/", kWait)) << a.screen_text();
    a.type("exit\r");
    EXPECT_TRUE(door->read_until("...Thanks for waiting", kWait)) << door->unread();
    // The door's screen comes back on the console.
    EXPECT_TRUE(a.wait_for("Tavlen Main Menu", kWait)) << a.screen_text();
    EXPECT_EQ(door->text().find("shell-42-here"), std::string::npos);
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

TEST_F(ConsoleTest, AConsoleThatStopsReadingNeverSlowsTheDoor) {
    // A listing long enough to fill every buffer between door and console.
    node.write(std::string("../bbs/files/utils/SFFILES.BBS"), proof::large_listing(20000));
    start_door();
    RawConsole stuck(socket_path());
    ASSERT_TRUE(stuck.send(proto::Kind::attach, proto::protocol_version));
    door->send("1");
    ASSERT_TRUE(door->read_until("ENTER ARCHIVE TYPE [A N Z V G P Q]", 60'000)) << door->unread();
    door->send("v");
    ASSERT_TRUE(door->read_until("MORE:", kWait)) << door->unread();
    door->send("n");
    ASSERT_TRUE(door->read_until("End Of List, Press Any Key to Continue", 60'000)) << door->unread();
    door->send("x");
    ASSERT_TRUE(door->read_until("ENTER ARCHIVE TYPE [A N Z V G P Q]", kWait)) << door->unread();
    // Once it reads again it gets the screen as it is now, whole.
    EXPECT_TRUE(stuck.wait_for(proto::Kind::screen, "ENTER ARCHIVE TYPE", kWait));
    door->send("q");
    ASSERT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

// ------------------------------------------------- who may attach, and where

std::string as_nobody(const std::string& command) {
    // Search and write rights on the way to the socket stay (the runtime
    // directory is root's, 0700): only the door's own check can refuse.
    return "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+dac_override "
           "--ambient-caps=+dac_override " + command + " 2>&1";
}

TEST_F(ConsoleTest, AnotherUsersConnectionIsRefusedAndTheSysopIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a connection as nobody";
    start_door();
    const std::string got = command_output(
        as_nobody("socat -t 5 -u UNIX-CONNECT:" + socket_path() + ",type=5 STDOUT"));
    EXPECT_NE(got.find("Only the door's own user and root may attach."), std::string::npos) << got;
    // A sysop's own console run as nobody finds the directory is not its own.
    const std::string attach = command_output("XDG_RUNTIME_DIR=" + node.root() + " " +
                                              as_nobody(TAVLEN_BIN_DIR "/tavlen --attach 1"));
    EXPECT_NE(attach.find("belongs to uid 0, not to this user (uid 65534)"), std::string::npos) << attach;
    // The refusal went to the sysop-only channel, never to the caller.
    EXPECT_NE(door->stderr_text().find("Node 1: console connection from uid 65534 refused"), std::string::npos)
        << door->stderr_text();
    door->send("q");
    ASSERT_TRUE(door->read_until("Returning you to", kWait));
    EXPECT_EQ(door->text().find("refused"), std::string::npos);
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

TEST_F(ConsoleTest, AStaleSocketIsReplacedAndALiveOneIsNotStolen) {
    start_door();
    door->kill(SIGKILL);
    ASSERT_EQ(door->wait_exit(kWait), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(socket_path()));  // left by the killed door
    // attach to a dead door: told so, at once
    const std::string dead = command_output("XDG_RUNTIME_DIR=" + node.root() + " " TAVLEN_BIN_DIR
                                            "/tavlen --attach 1 2>&1 </dev/null");
    EXPECT_NE(dead.find("no door is running on node 1"), std::string::npos) << dead;

    start_door();
    EXPECT_EQ(door->stderr_text().find("another door"), std::string::npos) << door->stderr_text();
    RawConsole first(socket_path());
    ASSERT_TRUE(first.send(proto::Kind::attach, proto::protocol_version));
    ASSERT_TRUE(first.wait_for(proto::Kind::screen, "Tavlen Main Menu", kWait));

    // A second door on node 1 of the same installation (its configuration)
    // goes on without a console and says why.
    NodeDir other(1);
    other.install_sample_bbs();
    other.write_door_sys(NodeDir::door_sys_lines());
    other.write_config({"STRIPHEADER 1"});
    Caller::Options o;
    o.dir = other.path();
    o.args = {node.file("TAVLEN.CFG")};
    o.env = {{"XDG_RUNTIME_DIR", node.root()}};
    Caller second(o);
    ASSERT_TRUE(second.read_until("ENTER CHOICE", kStart)) << second.stderr_text();
    EXPECT_NE(second.stderr_text().find("Node 1: another door on this node has the console at " + socket_path() +
                                        "; this one goes on without a console"),
              std::string::npos)
        << second.stderr_text();
    second.send("q");
    EXPECT_EQ(second.wait_exit(kWait), 10);

    // A door of another installation (its own configuration) with a node 1
    // of its own has its own console, and `tavlen --attach 1` run where that
    // door runs finds it.
    o.args.clear();
    o.stderr_file = "third.err";
    other.write_door_sys(NodeDir::door_sys_lines());
    Caller third(o);
    ASSERT_TRUE(third.read_until("ENTER CHOICE", kStart)) << third.stderr_text();
    EXPECT_EQ(third.stderr_text().find("console"), std::string::npos) << third.stderr_text();
    RawConsole theirs(console_path(node, other));
    ASSERT_TRUE(theirs.send(proto::Kind::attach, proto::protocol_version));
    ASSERT_TRUE(theirs.wait_for(proto::Kind::screen, "Tavlen Main Menu", kWait));
    third.send("?");
    EXPECT_TRUE(theirs.wait_for(proto::Kind::screen, "builds a list of the files", kWait));
    EXPECT_FALSE(first.wait_for(proto::Kind::screen, "builds a list of the files", 300));  // not ours
    const std::string who = command_output("cd " + other.path() + " && XDG_RUNTIME_DIR=" + node.root() +
                                           " " TAVLEN_BIN_DIR "/tavlen --who");
    EXPECT_EQ(proof::split_lines(who).size(), 2u) << who;
    third.kill(SIGTERM);
    EXPECT_EQ(third.wait_exit(kWait), 6);

    // The first door's console still works, and its socket is still there.
    door->send("?");
    EXPECT_TRUE(first.wait_for(proto::Kind::screen, "builds a list of the files", kWait));
    EXPECT_TRUE(std::filesystem::exists(socket_path()));
    door->send("\r");
    ASSERT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

TEST_F(ConsoleTest, WhoListsThreeRunningNodes) {
    TempDir run;
    struct Node {
        int number;
        const char* caller;
    };
    const Node nodes[] = {{1, "ANNA ALVIK"}, {2, "BJORN BREKKE"}, {3, "CARL CORNELIUS"}};
    std::vector<std::unique_ptr<NodeDir>> dirs;
    std::vector<std::unique_ptr<Caller>> doors;
    for (const Node& n : nodes) {
        dirs.push_back(std::make_unique<NodeDir>(n.number));
        NodeDir& d = *dirs.back();
        d.install_sample_bbs();
        auto lines = NodeDir::door_sys_lines();
        lines[3] = std::to_string(n.number);
        lines[9] = n.caller;
        d.write_door_sys(lines);
        d.write_config({"STRIPHEADER 1", "SundayPagingHours 00:00 00:00", "MondayPagingHours 00:00 00:00",
                        "TuesdayPagingHours 00:00 00:00", "WednesdayPagingHours 00:00 00:00",
                        "ThursdayPagingHours 00:00 00:00", "FridayPagingHours 00:00 00:00",
                        "SaturdayPagingHours 00:00 00:00"});
        // One installation: every node runs with the first node's configuration.
        Caller::Options o;
        o.dir = d.path();
        o.args = {dirs.front()->file("TAVLEN.CFG")};
        o.env = {{"XDG_RUNTIME_DIR", run.path()}};
        doors.push_back(std::make_unique<Caller>(o));
        ASSERT_TRUE(doors.back()->read_until("ENTER CHOICE", kStart)) << doors.back()->stderr_text();
    }
    // Node 2 builds its list and waits at the archive menu; node 3 pages.
    doors[1]->send("1");
    ASSERT_TRUE(doors[1]->read_until("ENTER ARCHIVE TYPE", kWait));
    doors[2]->send("p");
    ASSERT_TRUE(doors[2]->read_until("Why would you like to chat?", kWait));
    doors[2]->send("a question\r");
    ASSERT_TRUE(doors[2]->read_until("Paging system operator", kWait));

    const std::string who = command_output("cd " + dirs.front()->path() + " && XDG_RUNTIME_DIR=" + run.path() +
                                           " " TAVLEN_BIN_DIR "/tavlen --who");
    const auto rows = proof::split_lines(who);
    ASSERT_EQ(rows.size(), 4u) << who;
    EXPECT_EQ(rows[0], proto::who_heading());
    const char* const expected[] = {"   1  Anna Alvik                      main menu           ",
                                    "   2  Bjorn Brekke                    archive             ",
                                    "   3  Carl Cornelius                  page                "};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i + 1].rfind(expected[i], 0), 0u) << who;
    EXPECT_NE(rows[1].find("  60  0:"), std::string::npos) << who;

    for (auto& d : doors) d->kill(SIGTERM);
    for (auto& d : doors) EXPECT_EQ(d->wait_exit(kWait), 6);
    EXPECT_NE(command_output("cd " + dirs.front()->path() + " && XDG_RUNTIME_DIR=" + run.path() +
                             " " TAVLEN_BIN_DIR "/tavlen --who")
                  .find("No node is running."),
              std::string::npos);
}

// Keys a console typed just before it left count: the door stopped while
// they and the console's end arrive, so that it reads both at once.
TEST_F(ConsoleTest, KeysOfAConsoleThatLeftAtOnceStillCount) {
    start_door();
    {
        RawConsole brief(socket_path());
        ASSERT_TRUE(brief.send(proto::Kind::attach, proto::protocol_version));
        ASSERT_TRUE(brief.wait_for(proto::Kind::screen, "Tavlen Main Menu", kWait));
        door->kill(SIGSTOP);
        ASSERT_TRUE(brief.send(proto::Kind::keys, "\x1b[A\x1b[A"));  // one minute more, twice
    }
    door->kill(SIGCONT);
    // Once a console attached after it is served, the door has read them.
    RawConsole after(socket_path());
    ASSERT_TRUE(after.send(proto::Kind::attach, proto::protocol_version));
    ASSERT_TRUE(after.wait_for(proto::Kind::screen, "Tavlen Main Menu", kWait));
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
    EXPECT_EQ(proof::split_lines(node.read("DOOR.SYS"))[18], "62");
}

// A console the door will not serve hears why before the door closes; with
// no runtime directory yet, a console says that no door runs.
TEST_F(ConsoleTest, ARefusedConsoleIsToldWhyAndNoRuntimeDirectoryMeansNoDoor) {
    const std::string attach_4999 = command_output("cd " + node.path() + " && XDG_RUNTIME_DIR=" + node.root() +
                                                   " " TAVLEN_BIN_DIR "/tavlen --attach 4999 </dev/null 2>&1");
    EXPECT_NE(attach_4999.find("tavlen: no door is running on node 4999 (there is no " + node.root() + "/tavlen)"),
              std::string::npos)
        << attach_4999;
    const std::string who = command_output("cd " + node.path() + " && XDG_RUNTIME_DIR=" + node.root() +
                                           " " TAVLEN_BIN_DIR "/tavlen --who 2>&1");
    EXPECT_NE(who.find("No node is running (there is no " + node.root() + "/tavlen)."), std::string::npos) << who;

    start_door();
    std::vector<std::unique_ptr<RawConsole>> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(std::make_unique<RawConsole>(socket_path()));
        ASSERT_TRUE(eight.back()->send(proto::Kind::attach, proto::protocol_version));
        ASSERT_TRUE(eight.back()->wait_for(proto::Kind::screen, "Tavlen Main Menu", kWait));
    }
    for (int round = 0; round < 3; ++round) {
        const std::string ninth = command_output("cd " + node.path() + " && XDG_RUNTIME_DIR=" + node.root() +
                                                 " " TAVLEN_BIN_DIR "/tavlen --attach 1 </dev/null 2>&1");
        EXPECT_NE(ninth.find("tavlen: node 1 refused: Node 1 has 8 consoles already."), std::string::npos) << ninth;
    }
    eight.clear();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10);
}

// --------------------------------------------------------------- bad input

TEST_F(ConsoleTest, GarbageFloodsSilenceAndManyConnectsLeaveTheDoorServing) {
    start_door();
    // Garbage before any greeting: refused and closed.
    {
        RawConsole junk(socket_path());
        ASSERT_TRUE(junk.send_raw(std::string("\x00\xff garbage", 10)));
        auto reply = junk.next(kWait);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[0], static_cast<char>(proto::Kind::refused));
        EXPECT_FALSE(junk.next(kWait).has_value());  // closed
    }
    // An attached console floods keys (no Escape in them: nothing a
    // sysop key is made of) and packets of every kind.
    RawConsole flood(socket_path());
    ASSERT_TRUE(flood.send(proto::Kind::attach, proto::protocol_version));
    std::string keys;
    for (int i = 0; i < 500; ++i) keys += static_cast<char>(0x80 + i % 100);
    int sent = 0;
    for (int i = 0; i < 2000; ++i) sent += flood.send_raw(i % 3 ? proto::encode(proto::Kind::keys, keys) : "Sjunk");
    EXPECT_GT(sent, 0);
    // A console that greets with nothing is let go after a while.
    RawConsole silent(socket_path());
    ASSERT_TRUE(silent.connected());
    // A thousand connects in a burst.
    for (int i = 0; i < 1000; ++i) RawConsole brief(socket_path());
    // Through all this the caller is served as ever.
    door->send("?");
    EXPECT_TRUE(door->read_until("builds a list of the files", kWait)) << door->unread();
    auto greeting = silent.next(10'000);
    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ(*greeting, proto::encode(proto::Kind::refused, "No greeting within 5 seconds."));
    // And a console that comes now still gets the screen.
    RawConsole later(socket_path());
    ASSERT_TRUE(later.send(proto::Kind::attach, proto::protocol_version));
    EXPECT_TRUE(later.wait_for(proto::Kind::screen, "Tavlen", kWait));
    door->send("\r");
    ASSERT_TRUE(door->read_until(kMenuPrompt, kWait)) << door->unread();
    door->send("q");
    EXPECT_EQ(door->wait_exit(kWait), 10) << door->stderr_text();
}

TEST_F(ConsoleTest, APathTooLongOrABadRuntimeDirectoryMeansNoConsoleAndSaysWhy) {
    const std::string long_dir = node.root() + "/" + std::string(100, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(long_dir));
    TempDir open_dir;
    ::chmod(open_dir.path().c_str(), 0777);
    struct Case {
        std::string setting;
        std::string told;
        std::string console_told;  // when the sysop's console hears otherwise
    };
    std::vector<Case> cases = {
        {long_dir, "is too long for a socket (at most 107 characters); set RuntimeDir to a shorter directory", ""},
        {open_dir.path(), open_dir.path() + " may be written by other users (mode 0777); it must be 0700", ""},
        {node.file("DOOR.SYS"), node.file("DOOR.SYS") + " is not a directory", ""},
    };
    TempDir foreign;
    if (::geteuid() == 0 && ::chown(foreign.path().c_str(), 65534, 65534) == 0)
        // Root's console may look into any user's directory; no door is there.
        cases.push_back({foreign.path(), foreign.path() + " belongs to uid 65534, not to this user (uid 0)",
                         "no door is running on node 1"});
    for (const Case& c : cases) {
        node.write_config({"STRIPHEADER 1", "RuntimeDir " + c.setting});
        node.write_door_sys(NodeDir::door_sys_lines());
        Caller caller(node.path());
        ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
        EXPECT_NE(caller.stderr_text().find("Node 1: no console socket: "), std::string::npos) << c.setting;
        EXPECT_NE(caller.stderr_text().find(c.told), std::string::npos) << caller.stderr_text();
        // The door goes on as ever.
        caller.send("q");
        EXPECT_EQ(caller.wait_exit(kWait), 10);
        // And the sysop's console says the same.
        const std::string attach = command_output("cd " + node.path() + " && " TAVLEN_BIN_DIR
                                                  "/tavlen --attach 1 </dev/null 2>&1");
        EXPECT_NE(attach.find(c.console_told.empty() ? c.told : c.console_told), std::string::npos) << attach;
        ::unlink(node.file("door.err").c_str());
    }
}

}  // namespace
}  // namespace dk::testing
