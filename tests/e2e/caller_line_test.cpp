// The caller's line as Linux BBSes hand it to doors, with real clients: a
// telnet connection (inetutils telnet -8 on a pty, the door on the TCP
// socket), a pty that is the door's controlling terminal (as forkpty and
// node-pty give), a pty that is not, and a socket caller with a UTF-8
// terminal. The test plays the caller's terminal program: it holds the pty
// master, shows what arrives, and when a download starts it hands the byte
// stream to lrzsz's receiver until the receiver ends.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/download_texts.h"
#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"
#include "tests/support/telnet_terminal.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

// A telnet caller: the door on a TCP connection, inetutils telnet on the
// terminal's pty connected to it.
struct TelnetCall {
    pid_t door = -1, client = -1;
    bool start(Terminal& term, const NodeDir& node, const std::vector<std::string>& door_args) {
        Listener listener;
        client = start_telnet_client(term, node.root(), "127.0.0.1", listener.port());
        const int connection = listener.accept_one(kStart);
        if (connection < 0) return false;
        std::vector<std::string> argv{std::string(TAVLEN_BIN_DIR) + "/tavlen"};
        argv.insert(argv.end(), door_args.begin(), door_args.end());
        door = spawn(argv, node.path(), {{connection, 0}, {connection, 1}}, node.file("door.err"), false,
                     door_environment());
        ::close(connection);
        return door > 0;
    }
    ~TelnetCall() {
        for (pid_t pid : {door, client}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            wait_pid(pid, 5000);
        }
    }
};

// The door with a pty as its standard input and output, which is (or is
// not) its controlling terminal; with stderr_too, standard error is the
// same pty, as a BBS that runs its doors on the caller's pty has it.
pid_t start_on_pty(Terminal& term, const NodeDir& node, bool controlling, bool stderr_too = false,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<Handed> handed{{term.slave(), 0}, {term.slave(), 1}};
    if (stderr_too) handed.push_back({term.slave(), 2});
    const pid_t pid = spawn({std::string(TAVLEN_BIN_DIR) + "/tavlen"}, node.path(), handed, node.file("door.err"),
                            controlling, door_environment(env));
    term.close_slave();
    return pid;
}

struct Download {
    char archive;                       // A (ARJ) or Z (ZIP)
    char protocol;                      // X, Y or Z
    std::vector<std::string> receiver;  // run in the receive directory
    const char* archive_event;
    const char* protocol_event;
};

const Download kDownloads[] = {
    {'A', 'Z', {"rz"}, "ARJing the output file", "ZModem download requested"},
    {'Z', 'Y', {"rb"}, "PKZipping the output file", "YModem download requested"},
    {'A', 'X', {"rx", "1.ARJ"}, "ARJing the output file", "XModem Download Requested"},
};

class CallerLine : public ::testing::Test {
protected:
    CallerLine() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        fs::create_directories(receive_dir());
    }
    std::string receive_dir() const { return node.root() + "/received"; }

    // The three downloads, each back to the main menu, then Q: every
    // archive byte for byte, and nothing chosen that the caller did not.
    void download_each_and_quit(Terminal& term, pid_t door) {
        std::vector<std::string> events;
        for (const Download& d : kDownloads) {
            SCOPED_TRACE(d.protocol_event);
            ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread() << node.read("door.err");
            term.type("1");
            ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
            term.type(std::string(1, d.archive));
            ASSERT_TRUE(term.read_until(kProtocolPrompt, kStep)) << term.unread();
            const std::string file = d.archive == 'A' ? "1.ARJ" : "1.ZIP";
            const std::string sent = node.read(file);
            ASSERT_NE(sent.find('\xff'), std::string::npos) << file << " holds no 0xFF byte";
            term.type(std::string(1, d.protocol));
            ASSERT_TRUE(term.read_until(kAfterQuestion, kStep)) << term.unread();
            term.type("M");
            ASSERT_TRUE(term.read_until(kBegin, kStep)) << term.unread();

            // The caller starts his receiver once the sender is there, as a
            // terminal does when it sees a ZModem start (and as a caller
            // does for X and YModem, which have none).
            ASSERT_TRUE(sender_running()) << proof::describe(proof::processes_in(node.path()));
            fs::remove_all(receive_dir());
            fs::create_directories(receive_dir());
            EXPECT_EQ(term.receive(d.receiver, receive_dir(), node.root() + "/receiver.log", kTransfer), 0)
                << read_path(node.root() + "/receiver.log");
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(receive_dir())) files.push_back(e.path());
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(strcasecmp(files[0].filename().c_str(), file.c_str()), 0) << files[0];
            std::string got = read_path(files[0]);
            if (d.protocol == 'X') {  // whole 128-byte blocks, the last padded with Ctrl-Z
                ASSERT_GE(got.size(), sent.size());
                EXPECT_LT(got.size() - sent.size(), 128u);
                got.resize(sent.size());
            }
            EXPECT_TRUE(got == sent) << file << " arrived changed";
            EXPECT_TRUE(term.read_until("\n\rReturning to Main Menu\n\r", kStep)) << term.unread();
            events.insert(events.end(), {"Creating entire list of files", d.archive_event, d.protocol_event,
                                         "Returning to main menu after download"});
        }
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
        term.type("Q");
        EXPECT_EQ(wait_pid(door, kStep), 10) << node.read("door.err");
        events.push_back("User is Returning to the BBS");
        EXPECT_EQ(proof::check_one_block(node.read("DOOR.LOG"), "John Smith", events), "");
        EXPECT_TRUE(proof::processes_in(node.path()).empty()) << proof::describe(proof::processes_in(node.path()));
    }

    // The downloads with the door on a pty, its controlling terminal or not.
    void downloads_on_pty(bool controlling) {
        node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1"});
        Terminal term;
        const pid_t door = start_on_pty(term, node, controlling);
        download_each_and_quit(term, door);
        if (wait_pid(door, 0) < 0) {
            ::kill(door, SIGKILL);
            wait_pid(door, 5000);
        }
    }

    // True once lrzsz's sender runs in the node directory (within seconds),
    // and has had a moment to clear its line of what came before it.
    bool sender_running() const {
        for (int i = 0; i < 500; ++i) {
            const std::string running = proof::describe(proof::processes_in(node.path()));
            for (const char* name : {":sx", ":sb", ":sz", ":lsx", ":lsb", ":lsz"}) {
                if (running.find(name) == std::string::npos) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    NodeDir node;
};

// A telnet client in character mode: 0xFF bytes of the archives arrive
// doubled on the wire and whole at the receiver, and the window size and
// negotiation never reach a menu. --telnet wins over "Telnet No".
TEST_F(CallerLine, TelnetClientDownloadsArchivesHolding0xFF) {
    node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1", "Telnet No"});
    Terminal term;
    TelnetCall call;
    ASSERT_TRUE(call.start(term, node, {"--telnet"}));
    download_each_and_quit(term, call.door);
}

TEST_F(CallerLine, PtyThatIsTheDoorsControllingTerminal) { downloads_on_pty(true); }

TEST_F(CallerLine, PtyThatIsNotTheDoorsControllingTerminal) { downloads_on_pty(false); }

// Standard error on the caller's pty too: the sysop's lines go to the sysop
// log (beside the door log) and the children's messages with them, so the
// downloads arrive byte for byte and the caller's screen shows none of it.
TEST_F(CallerLine, PtyThatIsAlsoTheDoorsStandardError) {
    node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1"});
    Terminal term;
    const pid_t door = start_on_pty(term, node, true, true);
    download_each_and_quit(term, door);
    term.read_until("nothing more comes", 300);
    for (const char* sysop_only : {"Node 1", "errorlevel", "ZModem send", "Bytes Sent", "Sending"})
        EXPECT_EQ(term.raw().find(sysop_only), std::string::npos) << sysop_only << " reached the caller";
    const std::string log = node.read("SYSOP.LOG");
    EXPECT_NE(log.find("Node 1: ZModem send of 1.ARJ ended with exit status 0 (sent)"), std::string::npos) << log;
    EXPECT_NE(log.find("Node 1: John Smith, errorlevel 10 (back to the BBS)"), std::string::npos) << log;
    EXPECT_EQ(node.read("door.err"), "");
}

// Told by the command line (-H -1) that the caller is on standard input and
// output, the door keeps even its start-up failure off the caller's pty.
TEST_F(CallerLine, AFailedStartIsNotToldOnTheCallersPty) {
    node.write_config({"STRIPHEADER 1"});
    ::unlink(node.file("DOOR.SYS").c_str());
    Terminal term;
    const pid_t door = spawn({std::string(TAVLEN_BIN_DIR) + "/tavlen", "-H", "-1"}, node.path(),
                             {{term.slave(), 0}, {term.slave(), 1}, {term.slave(), 2}}, node.file("door.err"), true,
                             door_environment());
    term.close_slave();
    EXPECT_EQ(wait_pid(door, kStart), 0);
    term.read_until("nothing more comes", 300);
    EXPECT_EQ(term.raw().find("Critical Error"), std::string::npos) << term.raw();
    EXPECT_NE(node.read("SYSOP.LOG").find("Critical Error [Door Kit]: Unable to read door information (drop) file."), std::string::npos)
        << node.read("SYSOP.LOG");
}

// An archiver that prints megabytes on its standard error (here the shell
// every command line runs through) with standard error on the caller's pty:
// all of it goes to the sysop log, none to the caller, and the call goes on.
// Where the sysop log cannot be opened, the lines are lost, never the
// caller's: the children write to /dev/null.
TEST_F(CallerLine, AChildsFloodOfMessagesNeverReachesTheCaller) {
    const std::string shell = node.root() + "/noisy-sh";
    std::ofstream(shell) << R"(#!/bin/sh
head -c 4000000 /dev/zero | tr '\0' 'e' >&2
echo 'the archiver speaks' >&2
exec /bin/sh "$@"
)";
    ::chmod(shell.c_str(), 0755);
    const struct {
        const char* name;
        std::string sysop_log;  // the SysopLog setting
        bool log_written;
    } cases[] = {
        {"sysop log beside the door log", "", true},
        {"a sysop log that cannot be opened", node.root() + "/no/such/dir/SYSOP.LOG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> config = {"SystemName The Keel & Compass BBS", "STRIPHEADER 1"};
        if (!c.sysop_log.empty()) config.push_back("SysopLog " + c.sysop_log);
        node.write_config(config);
        node.write_door_sys(NodeDir::door_sys_lines());
        ::unlink(node.file("SYSOP.LOG").c_str());
        Terminal term;
        const pid_t door = start_on_pty(term, node, true, true, {{"COMSPEC", shell}});
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread();
        term.type("1");
        ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
        term.type("Z");
        ASSERT_TRUE(term.read_until(kProtocolPrompt, kStep)) << term.unread();
        term.type("Q");
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
        term.type("Q");
        term.read_until("nothing more comes", 500);
        EXPECT_EQ(wait_pid(door, kStep), 10);
        EXPECT_EQ(term.raw().find("eeee"), std::string::npos);
        EXPECT_EQ(term.raw().find("the archiver speaks"), std::string::npos);
        EXPECT_EQ(term.raw().find("errorlevel"), std::string::npos);
        const std::string log = node.exists("SYSOP.LOG") ? node.read("SYSOP.LOG") : std::string();
        EXPECT_EQ(log.find("the archiver speaks") != std::string::npos, c.log_written) << log.size();
        EXPECT_EQ(log.find("errorlevel 10") != std::string::npos, c.log_written);
        EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
    }
}

// The caller's window resized after the menu is drawn, by a telnet client
// (its late NAWS) and on a pty (the door reads the pty's size): each page of
// the view has the length of the window as it was when the page began.
// DOOR32.SYS gives no screen length, so the window's counts; the BBS hands
// the line over as descriptor 5.
TEST_F(CallerLine, WindowResizedAfterTheMenuSetsTheNextPage) {
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "telnet" : "pty");
        node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30", "STRIPHEADER 1"});
        fs::remove(node.file("DOOR.SYS"));
        node.write("DOOR32.SYS", std::string(telnet ? "2" : "1") +
                                     "\r\n5\r\n38400\r\nKeel BBS\r\n42\r\nJOHN SMITH\r\nJOHNNY\r\n50\r\n45\r\n1\r\n1\r\n");
        Terminal term;
        Started started;
        int line = term.slave();
        Listener listener;
        if (telnet) {
            started.pids.push_back(start_telnet_client(term, node.root(), "127.0.0.1", listener.port()));
            line = listener.accept_one(kStart);
            ASSERT_GE(line, 0);
        }
        const pid_t door = spawn({std::string(TAVLEN_BIN_DIR) + "/tavlen"}, node.path(),
                                 {{-1, 0}, {-1, 1}, {line, 5}}, node.file("door.err"), false, door_environment());
        started.pids.push_back(door);
        if (telnet) ::close(line);
        else term.close_slave();
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread() << node.read("door.err");
        term.resize(12, 80);
        term.type("1");
        ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
        const char* more = "MORE: <S>top, <N>onstop, < ENTER > to continue?";
        const auto lines_of_next_page = [&](std::string_view keys) {
            const auto count = [&] { return std::count(term.raw().begin(), term.raw().end(), '\n'); };
            const auto before = count();
            term.type(keys);
            EXPECT_TRUE(term.read_until(more, kStep)) << term.unread();
            return count() - before;
        };
        EXPECT_EQ(lines_of_next_page("V"), 8) << "12 rows";
        term.resize(20, 80);
        EXPECT_EQ(lines_of_next_page("\r"), 17) << "20 rows, from the page after the resize";
        term.type("S");
        ASSERT_TRUE(term.read_until("End Of List, Press Any Key to Continue", kStep)) << term.unread();
        term.type(" ");
        ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
        term.type("Q");
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
        term.type("Q");
        EXPECT_EQ(wait_pid(door, kStep), 10) << node.read("door.err");
        started.pids.back() = -1;
    }
}

// A telnet client in line mode (the door negotiates nothing) sends each
// line with CR LF: the Enter after "1" is a key during the build, and "n"
// with Enter at the abort question gets the build back.
TEST_F(CallerLine, LineModeTelnetCallerAnswersTheAbortQuestion) {
    node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    Terminal term;
    TelnetCall call;
    ASSERT_TRUE(call.start(term, node, {}));
    ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread();
    term.type("1\r");
    ASSERT_TRUE(term.read_until("Abort Process [y/n]?", kStep)) << term.unread();
    term.type("n\r");
    ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
    const std::string list = node.read("1.TXT");
    EXPECT_NE(list.find("Total Number of Downloadable Files: 35"), std::string::npos) << "the whole list was built";
    EXPECT_EQ(term.raw().find("Abort Process", term.raw().find("Abort Process") + 1), std::string::npos)
        << "asked once";
    term.type("Q\r");
    ASSERT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
    term.type("Q\r");
    EXPECT_EQ(wait_pid(call.door, kStep), 10) << node.read("door.err");
    // The Enter after the Q at the archive menu went with the main menu's
    // flush of typed-ahead keys.
    EXPECT_EQ(proof::check_one_block(node.read("DOOR.LOG"), "John Smith",
                                     {"Creating entire list of files", "Returning to main menu from archive menu",
                                      "User is Returning to the BBS"}),
              "");
}

// A UTF-8 terminal gets the line characters as UTF-8 and screens cleared
// the ANSI way; what it types reaches the node log as CP437.
TEST_F(CallerLine, Utf8TerminalSeesUtf8AndTypesCp437) {
    std::vector<std::string> config{"SystemName The Keel & Compass BBS", "PageDuration 1"};
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        config.push_back(std::string(day) + "PagingHours 00:00 23:59");
    node.write_config(config);
    Caller::Options options;
    options.dir = node.path();
    options.args = {"--charset", "utf-8"};
    Caller caller(options);
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("P");
    ASSERT_TRUE(caller.read_until("(Blank line to cancel)", kStep)) << caller.unread();
    caller.send("Caf\xc3\xa9 au lait\r");
    ASSERT_TRUE(caller.read_until("Press [Enter] to continue", kStep)) << caller.unread();
    caller.send("\r");
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStep)) << caller.unread();
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();

    const std::string& raw = caller.raw();
    EXPECT_NE(raw.find("\x1b[2J\x1b[H"), std::string::npos) << "the screen is cleared";
    EXPECT_EQ(raw.find('\x0c'), std::string::npos) << "no form feed";
    EXPECT_NE(raw.find("Caf\xc3\xa9"), std::string::npos) << "the echo is UTF-8";
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) continue;
        std::size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        ASSERT_GT(n, 0u) << "a CP437 byte went out raw at " << i;
        for (std::size_t k = 1; k <= n; ++k)
            ASSERT_EQ(static_cast<unsigned char>(raw[i + k]) & 0xC0, 0x80) << "not UTF-8 at " << i;
        i += n;
    }
    EXPECT_NE(node.read("DOOR.LOG").find("Caf\x82 au lait."), std::string::npos) << node.read("DOOR.LOG");
}

// A BBS that starts its doors with SIGHUP blocked and SIGCHLD ignored:
// the door takes its children's ends and the hang-up as ever.
TEST_F(CallerLine, InheritedSignalMaskAndIgnoredSignalsAreReset) {
    node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    Caller::Options options;
    options.dir = node.path();
    options.before_exec = [] {
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        ::sigprocmask(SIG_BLOCK, &hup, nullptr);
        ::signal(SIGCHLD, SIG_IGN);
    };
    Caller caller(options);
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("1");
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    caller.send("A");
    ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread();
    EXPECT_TRUE(node.exists("1.ARJ")) << "the door waited for arj";
    caller.kill(SIGHUP);
    EXPECT_EQ(caller.wait_exit(kStep), 1) << caller.stderr_text();
}

// A door killed during a transfer leaves nothing holding the caller's line.
TEST_F(CallerLine, KilledDoorTakesItsTransferWithIt) {
    node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    Caller caller(node.path());
    ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
    caller.send("1");
    ASSERT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
    caller.send("N");
    ASSERT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread();
    caller.send("Z");
    ASSERT_TRUE(caller.read_until(kAfterQuestion, kStep)) << caller.unread();
    caller.send("M");
    ASSERT_TRUE(caller.read_until(kBegin, kStep)) << caller.unread();
    bool sending = false;
    for (int i = 0; i < 200 && !sending; ++i) {
        for (int pid : proof::processes_in(node.path()))
            sending = sending || proof::describe({pid}).find(":sz") != std::string::npos;
        if (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sending) << proof::describe(proof::processes_in(node.path()));
    caller.kill(SIGKILL);
    EXPECT_EQ(caller.wait_exit(kStep), 128 + SIGKILL);
    const std::vector<int> left = proof::processes_left_in(node.path(), 3000);
    EXPECT_TRUE(left.empty()) << proof::describe(left);
    proof::kill_all(left);
}

TEST_F(CallerLine, BadOptionPrintsTheUsageAndEndsWithZero) {
    Caller::Options options;
    options.dir = node.path();
    options.args = {"--charset", "ebcdic"};
    Caller caller(options);
    EXPECT_EQ(caller.wait_exit(kStep), 0);
    EXPECT_NE(caller.stderr_text().find("usage: tavlen [CONFIG]"), std::string::npos) << caller.stderr_text();
}

}  // namespace
}  // namespace dk::testing
