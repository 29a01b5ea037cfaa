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

// A console that speaks the protocol itself, to do what no sysop's
// terminal would: stop reading, say nothing, send garbage.
class RawConsole {
public:
    explicit RawConsole(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConsole() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(proto::Kind kind, std::string_view payload) {
        std::string p = proto::encode(kind, payload);
        return ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
    }
    bool send_raw(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
    }
    // The next packet within the time; nothing at the end or on time-out.
    std::optional<std::string> next(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
        std::string buf(proto::max_packet + 1, '\0');
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
    // Reads packets until one of this kind holds the text (screens are
    // searched in what they drew so far); false at the end or on time-out.
    bool wait_for(proto::Kind kind, const std::string& text, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto p = next(static_cast<int>(left.count()) + 1);
            if (!p) return false;
            auto m = proto::decode(*p, false);
            if (!m) continue;
            if (m->kind == proto::Kind::screen) screens += std::string(m->payload);
            if (m->kind == kind && (kind == proto::Kind::screen ? screens : std::string(m->payload)).find(text) !=
                                       std::string::npos)
                return true;
        }
        return false;
    }
    int fd() const { return fd_; }
    std::string screens;  // every screen packet's bytes so far

private:
    int fd_ = -1;
    bool connected_ = false;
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
    std::string socket_path(int number = 1) const { return node.root() + "/tavlen/node" + std::to_string(number); }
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

}  // namespace
}  // namespace dk::testing
