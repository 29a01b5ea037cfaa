// The door started as today's Linux BBSes start it, on real TCP
// connections: the caller's socket handed over by number (in DOOR32.SYS or
// on the command line) with stdin/stdout elsewhere, or on stdin/stdout.
// Where the socket is handed over, the line speaks telnet: the caller is
// inetutils telnet on a pty; elsewhere the BBS would have spoken telnet,
// and the caller is the raw connection. Each call downloads the list by
// ZModem with lrzsz's rz and quits.
//
// And the handles a BBS may get wrong: a descriptor that is the door log,
// closed, 2 billion, a pipe or a terminal where a socket is wanted. The
// caller is then on stdin/stdout, the sysop is told, and nothing reaches
// the wrong descriptor.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/download_texts.h"
#include "tests/e2e/list_download.h"
#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"
#include "tests/support/telnet_terminal.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

// Has to agree with the "5" written as text in kModes and in the wrong-handle cases: the drop file
// names the number, spawn or dup2 puts the descriptor there.
constexpr int kHandle = 5;   // where the BBS leaves the caller's socket

// Builds the eleven lines, each ended by CR LF; only the first two vary. The tests keep the
// returned text to compare with the file after the call. The caller goes in as JOHN SMITH, and the
// log checks expect John Smith.
std::string door32_sys(const std::string& comm, const std::string& handle) {
    std::string text;
    for (const std::string& line : {comm, handle, std::string("38400"), std::string("Keel BBS 3.1"),
                                    std::string("42"), std::string("JOHN SMITH"), std::string("JOHNNY"),
                                    std::string("50"), std::string("45"), std::string("1"), std::string("1")})
        text += line + "\r\n";
    return text;
}

// comm and handle are null together: handle is read only when comm is set. args go after the
// program name, so in (e) the number 5 comes from the command line while the drop file says -1.
struct Mode {
    const char* what;
    const char* comm;                 // DOOR32.SYS line 1 and 2; nullptr: a DOOR.SYS only
    const char* handle;
    enum { on_stdio, handed, handed_stdio_closed } socket;  // handed: as kHandle, stdin/stdout /dev/null
    std::vector<std::string> args;
    bool telnet;                      // the line speaks telnet: the caller is a telnet client
};

// telnet is true in just those rows where the socket is handed over by number; a new row has to
// keep the two in step, or the caller and the door would disagree about the line's protocol.
const Mode kModes[] = {
    {"(a) 2 / N, stdin and stdout /dev/null", "2", "5", Mode::handed, {}, true},
    {"(a) 2 / N, stdin and stdout closed", "2", "5", Mode::handed_stdio_closed, {}, true},
    {"(b) 2 / -1, the socket on stdin and stdout", "2", "-1", Mode::on_stdio, {}, false},
    {"(c) 0 / N, a local-looking file with a real socket", "0", "5", Mode::handed, {}, true},
    {"(d) the socket on stdin and stdout, a DOOR.SYS only", nullptr, nullptr, Mode::on_stdio, {}, false},
    {"(e) -H N, DOOR32.SYS naming -1", "2", "-1", Mode::handed, {"-H", "5"}, true},
};

class HandedLine : public ::testing::Test {
protected:
    HandedLine() {
        node.install_sample_bbs();
        node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    }
    std::string receive_dir() const { return node.root() + "/received"; }

    NodeDir node;
};

TEST_F(HandedLine, EachWayABbsStartsTheDoor) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.what);
        // All modes share one node directory. A DOOR32.SYS left from the row before would still be
        // there in the row meant to have a DOOR.SYS only, and an old DOOR.LOG would add a second
        // block to the one expected.
        fs::remove(node.file("DOOR32.SYS"));
        fs::remove(node.file("DOOR.SYS"));
        fs::remove(node.file("DOOR.LOG"));
        std::string drop_file;
        if (mode.comm != nullptr) {
            drop_file = door32_sys(mode.comm, mode.handle);
            node.write("DOOR32.SYS", drop_file);
        } else {
            node.write_door_sys(NodeDir::door_sys_lines());
        }
        // Taken before the door starts: the inode number tells later whether the file was left
        // alone or replaced, which equal contents could not show.
        struct stat before{};
        ASSERT_EQ(::stat(node.file(mode.comm ? "DOOR32.SYS" : "DOOR.SYS").c_str(), &before), 0);

        Listener listener;
        Started started;
        std::unique_ptr<Terminal> term;
        if (mode.telnet) {
            term = std::make_unique<Terminal>();
            started.pids.push_back(start_telnet_client(*term, node.root(), "127.0.0.1", listener.port()));
        } else {
            term = std::make_unique<Terminal>(connect_to(listener.port()));
        }
        const int connection = listener.accept_one(kStart);
        ASSERT_GE(connection, 0);
        // Each pair is the test's descriptor and its number in the door, with -1 for /dev/null.
        // With stdin and stdout closed, 0 and 1 are simply not listed.
        std::vector<Handed> handed = {{connection, 0}, {connection, 1}};
        if (mode.socket == Mode::handed) handed = {{-1, 0}, {-1, 1}, {connection, kHandle}};
        if (mode.socket == Mode::handed_stdio_closed) handed = {{connection, kHandle}};
        std::vector<std::string> argv{std::string(TAVLEN_BIN_DIR) + "/tavlen"};
        argv.insert(argv.end(), mode.args.begin(), mode.args.end());
        // The test closes its own copy of the connection right after this, so that the line ends
        // when the door lets go of it and is not held open from here.
        const pid_t door = spawn(argv, node.path(), handed, node.file("door.err"), false,
                                 door_environment({{"XDG_RUNTIME_DIR", node.root()}}));
        ::close(connection);
        // The door goes to the front, before any telnet client, because the erase after its exit
        // takes off the first entry.
        started.pids.insert(started.pids.begin(), door);

        ASSERT_TRUE(term->read_until(kMenuPrompt, kStart)) << term->unread() << node.read("door.err");
        EXPECT_NE(term->raw().find("\x1b[37mTavlen Main Menu\x1b[31m"), std::string::npos) << "the menu in ANSI";
        download_list_by_zmodem(*term, node.path(), receive_dir());
        term->type("Q");
        EXPECT_EQ(wait_pid(door, kStep), 10) << node.read("door.err");
        // The door has been waited for, so the system may give its number to another process; it
        // must not stay on the list.
        started.pids.erase(started.pids.begin());

        // check_one_block returns its complaint as text, so an empty string means the block is
        // right and a failure prints the reason.
        EXPECT_EQ(proof::check_one_block(node.read("DOOR.LOG"), "John Smith",
                                         {"Creating entire list of files", "ARJing the output file",
                                          "ZModem download requested", "Returning to main menu after download",
                                          "User is Returning to the BBS"}),
                  "");
        // This phrase is part of each note expected in the wrong-handle test. If the door's
        // wording changes, change both: this check alone would go on passing.
        EXPECT_EQ(node.read("door.err").find("as the caller's line"), std::string::npos) << "no note for the sysop";
        struct stat after{};
        // The two drop files have opposite rules: DOOR32.SYS must keep its bytes and its inode,
        // while DOOR.SYS must come back as a new file, with another inode, and 52 lines long.
        if (mode.comm != nullptr) {
            EXPECT_EQ(node.read("DOOR32.SYS"), drop_file);
            ASSERT_EQ(::stat(node.file("DOOR32.SYS").c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "DOOR32.SYS untouched";
        } else {
            ASSERT_EQ(::stat(node.file("DOOR.SYS").c_str(), &after), 0);
            EXPECT_NE(after.st_ino, before.st_ino) << "DOOR.SYS written back";
            EXPECT_EQ(proof::split_lines(node.read("DOOR.SYS")).size(), 52u);
        }
        EXPECT_TRUE(proof::processes_in(node.path()).empty()) << proof::describe(proof::processes_in(node.path()));
        // The error file is removed at the end of a pass, so the next mode's search for a note
        // does not find this one's output.
        fs::remove(node.file("door.err"));
    }
}

// A caller who hangs up, or the BBS's SIGHUP, on a handed-over socket:
// carrier lost, errorlevel 1.
TEST_F(HandedLine, HangUpOnTheHandedSocket) {
    node.write("DOOR32.SYS", door32_sys("2", "5"));
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGHUP" : "the caller hangs up");
        Listener listener;
        // A raw connection, though the handed-over line speaks telnet: the menu has to arrive even
        // when the caller answers no negotiation.
        auto term = std::make_unique<Terminal>(connect_to(listener.port()));
        const int connection = listener.accept_one(kStart);
        ASSERT_GE(connection, 0);
        Started started;
        const pid_t door = spawn({std::string(TAVLEN_BIN_DIR) + "/tavlen"}, node.path(),
                                 {{-1, 0}, {-1, 1}, {connection, kHandle}}, node.file("door.err"), false,
                                 door_environment({{"XDG_RUNTIME_DIR", node.root()}}));
        ::close(connection);
        started.pids.push_back(door);
        ASSERT_TRUE(term->read_until(kMenuPrompt, kStart)) << term->unread() << node.read("door.err");
        // In the signal pass the caller's end stays open, so SIGHUP alone ends the call; in the
        // other, destroying the terminal is the hang-up. Both must give status 1.
        if (by_signal) ::kill(door, SIGHUP);
        else term.reset();
        EXPECT_EQ(wait_pid(door, kStep), 1) << node.read("door.err");
        started.pids.clear();
    }
}

// What the descriptor that DOOR32.SYS names is, as the BBS left it open.
enum class Bad { door_log, closed, two_billion, pipe, terminal, null_device, listening, datagram, unconnected };

// A TCP socket listening on the loopback, a UDP socket or a TCP socket
// never connected, as the BBS may have left its own.
int bad_socket(Bad bad) {
    const int fd = ::socket(AF_INET, bad == Bad::datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0 || bad != Bad::listening) return fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) return -1;
    return fd;
}

TEST_F(HandedLine, HandleOfTheWrongKindLeavesTheCallerOnStandardInputAndOutput) {
    const struct {
        Bad bad;
        const char* comm;
        const char* handle;
        const char* note;
    } cases[] = {
        {Bad::door_log, "2", "5", "descriptor 5 as the caller's line, but it is not a socket"},
        {Bad::closed, "2", "6", "descriptor 6 as the caller's line, but no descriptor of that number is open"},
        {Bad::two_billion, "2", "2000000000", "descriptor 2000000000 as the caller's line, but no descriptor"},
        {Bad::pipe, "2", "5", "descriptor 5 as the caller's line, but it is not a socket"},
        {Bad::terminal, "2", "5", "descriptor 5 as the caller's line, but it is a terminal, not a socket"},
        // Comm type 1 takes a terminal: /dev/null is none.
        {Bad::null_device, "1", "5", "descriptor 5 as the caller's line, but it is not a socket or a terminal"},
        {Bad::listening, "2", "5", "descriptor 5 as the caller's line, but it is a listening socket, with no caller"},
        {Bad::datagram, "2", "5", "descriptor 5 as the caller's line, but it is a datagram socket"},
        {Bad::unconnected, "2", "5", "descriptor 5 as the caller's line, but it is a socket that is not connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        fs::remove(node.file("DOOR.LOG"));
        fs::remove(node.file("door.err"));
        const std::string drop_file = door32_sys(c.comm, c.handle);
        node.write("DOOR32.SYS", drop_file);
        const std::string log_path = node.file("DOOR.LOG");
        Caller::Options options;
        options.dir = node.path();
        options.before_exec = [bad = c.bad, log_path] {
            int fd = -1, pair[2], master = -1;
            switch (bad) {
            case Bad::door_log: fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644); break;
            case Bad::pipe: if (::pipe(pair) == 0) fd = pair[1]; break;
            case Bad::terminal: if (::openpty(&master, &fd, nullptr, nullptr, nullptr) != 0) fd = -1; break;
            case Bad::null_device: fd = ::open("/dev/null", O_RDWR); break;
            case Bad::listening:
            case Bad::datagram:
            case Bad::unconnected: fd = bad_socket(bad); break;
            default: return;
            }
            if (fd >= 0 && fd != kHandle) ::dup2(fd, kHandle);
        };
        Caller caller(options);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.text() << caller.stderr_text();
        caller.send("Q");
        EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "no wait on the handle";
        EXPECT_NE(caller.stderr_text().find(std::string("Node 1: DOOR32.SYS names ") + c.note),
                  std::string::npos)
            << caller.stderr_text();
        EXPECT_NE(caller.stderr_text().find(": the caller is taken to be on standard input and output.\n"),
                  std::string::npos);
        EXPECT_EQ(caller.text().find("DOOR32.SYS names"), std::string::npos) << "the note is the sysop's alone";
        const std::string log = node.read("DOOR.LOG");
        EXPECT_EQ(proof::check_one_block(log, "John Smith", {"User is Returning to the BBS"}), "") << log;
        EXPECT_EQ(log.find('\x1b'), std::string::npos) << "nothing for the caller in the door log";
        EXPECT_EQ(node.read("DOOR32.SYS"), drop_file);
    }
}

}  // namespace
}  // namespace dk::testing
