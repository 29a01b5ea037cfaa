// The door as real BBSes start it, not as a harness would: a PATH of the
// BBS's own without the door's directory, a bridge that rewrites the bytes
// the door sends on their way to the caller, a start-up directory other
// than the node's, a DOOR32.SYS that says "local" for a caller on standard
// input and output; and the door's own commands missing or hanging. The
// real door, arj, zip and lrzsz's rz at the caller's end throughout.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/download_texts.h"
#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

// What a BBS gives its doors that does not hold the door's directory.
constexpr const char* kMinimalPath = "/usr/bin:/bin";

// A BBS's bridge as ENiGMA's terminal is: every LF the door sends reaches
// the caller as CR LF; what the caller sends passes as it is. It runs in a
// thread between the door's line (the test's end of it) and caller_fd(),
// from its start until it is destroyed.
class LfToCrLfBridge {
public:
    explicit LfToCrLfBridge(int door_side) : door_(door_side) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no socket pair or pipe for the bridge";
        thread_ = std::thread([this] { run(); });
    }
    ~LfToCrLfBridge() {
        [[maybe_unused]] const ssize_t w = ::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {pair_[0], pair_[1], stop_[0], stop_[1]}) ::close(fd);
    }
    int caller_fd() const { return pair_[1]; }
    long lf_turned() const { return turned_.load(); }

private:
    static bool write_all(int fd, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (w <= 0) return false;
            at += static_cast<std::size_t>(w);
        }
        return true;
    }
    void run() {
        char buf[16384];
        for (;;) {
            pollfd p[3] = {{door_, POLLIN, 0}, {pair_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) return;
            if (p[2].revents != 0) return;
            if (p[0].revents != 0) {
                const ssize_t r = ::read(door_, buf, sizeof buf);
                if (r <= 0) return;
                std::string out;
                for (ssize_t i = 0; i < r; ++i) {
                    if (buf[i] == '\n') {
                        out += '\r';
                        ++turned_;
                    }
                    out += buf[i];
                }
                if (!write_all(pair_[0], out)) return;
            }
            if (p[1].revents != 0) {
                const ssize_t r = ::read(pair_[0], buf, sizeof buf);
                if (r <= 0) return;
                if (!write_all(door_, std::string(buf, static_cast<std::size_t>(r)))) return;
            }
        }
    }

    int door_;
    int pair_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::atomic<long> turned_{0};
    std::thread thread_;
};

class RealBbs : public ::testing::Test {
protected:
    RealBbs() {
        node.install_sample_bbs();
        node.write_door_sys(NodeDir::door_sys_lines());
        node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
        fs::create_directories(receive_dir());
    }
    std::string receive_dir() const { return node.root() + "/received"; }

    // The door installed in a directory of its own with the commands
    // named (from the build), and a dsz script when one is given: that
    // directory is on no PATH.
    std::string install_door(const std::vector<std::string>& commands, const std::string& dsz_script = {}) const {
        const std::string dir = node.root() + "/door";
        fs::create_directories(dir);
        for (const std::string& name : commands)
            fs::copy_file(std::string(TAVLEN_BIN_DIR) + "/" + name, dir + "/" + name,
                          fs::copy_options::overwrite_existing);
        if (!dsz_script.empty()) {
            std::ofstream(dir + "/dsz", std::ios::binary) << dsz_script;
            fs::permissions(dir + "/dsz", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        }
        return dir + "/tavlen";
    }

    Caller::Options options(const std::string& program = {}) const {
        Caller::Options o;
        o.dir = node.path();
        o.program = program;
        o.env = {{"PATH", kMinimalPath}};
        return o;
    }

    // From the main menu to the start of a ZModem send of the entire list
    // (archived with `archive`: A, Z or N), the caller answering `after`.
    // Returns the file as the door has it before sending.
    std::string up_to_the_send(Caller& caller, char archive, char after, const std::string& where) {
        EXPECT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
        caller.send("1");
        EXPECT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread();
        caller.send(std::string(1, archive));
        EXPECT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread() << caller.stderr_text();
        const char* extension = archive == 'A' ? ".ARJ" : archive == 'Z' ? ".ZIP" : ".TXT";
        const std::string sent = read_path(where + "/1" + extension);
        caller.send("Z");
        EXPECT_TRUE(caller.read_until(kAfterQuestion, kStep)) << caller.unread();
        caller.send(std::string(1, after));
        EXPECT_TRUE(caller.read_until(kBegin, kStep)) << caller.unread();
        return sent;
    }

    // What rz received: the one file in the receive directory.
    std::string received() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(receive_dir())) files.push_back(e.path());
        return files.size() == 1 ? read_path(files[0]) : "<" + std::to_string(files.size()) + " files>";
    }

    int receive(int fd) const {
        return run_program({"rz"}, receive_dir(), fd, node.root() + "/rz.log", kTransfer);
    }

    NodeDir node;
};

// The BBS's PATH lacks the door's directory: pkzip and dsz are found
// beside the door all the same, and the archive arrives whole.
TEST_F(RealBbs, MinimalPathStillZipsAndSends) {
    Caller caller(options(install_door({"tavlen", "pkzip", "dsz"})));
    const std::string sent = up_to_the_send(caller, 'Z', 'Q', node.path());
    ASSERT_GT(sent.size(), 100u);
    EXPECT_EQ(receive(caller.line_fd()), 0) << read_path(node.root() + "/rz.log");
    EXPECT_TRUE(received() == sent) << "1.ZIP arrived changed";
    EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
    const std::string shown = caller.text();
    EXPECT_EQ(shown.find("not found"), std::string::npos) << shown;
}

// dsz missing from the door's directory and from PATH: one plain line for
// the caller instead of a shell's complaint, the details for the sysop and
// the node log, and the call goes on.
TEST_F(RealBbs, MissingDszIsToldInOneLine) {
    Caller caller(options(install_door({"tavlen", "pkzip"})));
    up_to_the_send(caller, 'A', 'M', node.path());
    EXPECT_TRUE(caller.read_until("The download could not start: the transfer program cannot be run here.\n\r",
                                  kStep))
        << caller.unread();
    EXPECT_TRUE(caller.read_until("\n\rReturning to Main Menu\n\r", kStep)) << caller.unread();
    EXPECT_TRUE(caller.read_until(kMenuPrompt, kStep)) << caller.unread();
    caller.send("Q");
    EXPECT_EQ(caller.wait_exit(kStep), 10);
    const std::string shown = caller.text();
    EXPECT_EQ(shown.find("not found"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("sh:"), std::string::npos) << shown;
    EXPECT_NE(caller.stderr_text().find("dsz port 1 sz 1.ARJ was not run: dsz is not found along PATH ("),
              std::string::npos)
        << caller.stderr_text();
    EXPECT_NE(node.read("DOOR.LOG").find("ZModem send of 1.ARJ did not start: dsz is not found along PATH ("),
              std::string::npos)
        << node.read("DOOR.LOG");
    EXPECT_FALSE(node.exists("1.ARJ"));
}

// A dsz that hangs, ignoring its line and the hang-up signal: the caller
// closing his connection ends it and the call with errorlevel 1 at once,
// not when his time runs out.
TEST_F(RealBbs, HangUpDuringAHangingDszEndsTheCallPromptly) {
    Caller caller(options(install_door({"tavlen", "pkzip"}, "#!/bin/sh\ntrap '' HUP TERM\nsleep 120\n")));
    up_to_the_send(caller, 'N', 'M', node.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // dsz is under way
    const auto cut = std::chrono::steady_clock::now();
    caller.close();
    const int status = caller.wait_exit(30'000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
    std::printf("[real-bbs] hang-up during a hanging dsz: errorlevel %d after %lld ms\n", status,
                static_cast<long long>(took.count()));
    EXPECT_EQ(status, 1);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(node.exists("1.TXT"));
    EXPECT_NE(node.read("DOOR.LOG").find("ZModem send of 1.TXT was ended by signal "), std::string::npos)
        << node.read("DOOR.LOG");
}

// Through a bridge that turns LF into CR LF, ZModem with its control
// characters escaped (the door's choice on a line it cannot know to be
// clean) arrives byte for byte; sent as they are (EscapeControls No) the
// same archive does not.
TEST_F(RealBbs, EscapedZmodemSurvivesABridgeThatRewritesLineFeeds) {
    for (const bool escaped : {true, false}) {
        SCOPED_TRACE(escaped ? "escaped" : "EscapeControls No");
        fs::remove_all(receive_dir());
        fs::create_directories(receive_dir());
        fs::remove(node.file("DOOR.LOG"));
        std::vector<std::string> config = {"SystemName The Keel & Compass BBS", "STRIPHEADER 1"};
        if (!escaped) config.push_back("EscapeControls No");
        node.write_config(config);
        node.write_door_sys(NodeDir::door_sys_lines());
        Caller caller(options());
        const std::string sent = up_to_the_send(caller, 'Z', 'Q', node.path());
        ASSERT_NE(sent.find('\n'), std::string::npos) << "the archive must hold line feeds to be bent";
        int status = -1;
        long turned = 0;
        {
            LfToCrLfBridge bridge(caller.line_fd());
            status = receive(bridge.caller_fd());
            turned = bridge.lf_turned();
        }
        EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
        if (escaped) {
            EXPECT_EQ(status, 0) << read_path(node.root() + "/rz.log");
            EXPECT_TRUE(received() == sent) << "1.ZIP arrived changed";
            EXPECT_EQ(node.read("DOOR.LOG").find("(not sent)"), std::string::npos);
        } else {
            EXPECT_GT(turned, 0) << "the bridge bent nothing";
            EXPECT_FALSE(status == 0 && received() == sent) << "an unescaped send came through the bridge";
            EXPECT_NE(node.read("DOOR.LOG").find("ZModem send of 1.ZIP "), std::string::npos);
        }
    }
}

// The BBS starts the door in a directory of its own (the door's, say) and
// names the node directory, or the drop file in it, with -D: the list and
// the archive are made there and gone after the call; the configuration's
// relative paths stay relative to where the door was started.
TEST_F(RealBbs, WorkFilesGoToTheNodeDirectoryThatDashDNames) {
    const std::string start = node.root() + "/start";
    fs::create_directories(start);
    for (const std::string& named : {node.path(), node.file("DOOR.SYS")}) {
        SCOPED_TRACE("-D " + named);
        fs::remove_all(receive_dir());
        fs::create_directories(receive_dir());
        node.write_door_sys(NodeDir::door_sys_lines());
        Caller::Options o = options();
        o.dir = start;
        o.args = {node.file("TAVLEN.CFG"), "-D", named};
        Caller caller(o);
        EXPECT_TRUE(caller.read_until(kMenuPrompt, kStart)) << caller.stderr_text();
        caller.send("1");
        EXPECT_TRUE(caller.read_until(kArchivePrompt, kStep)) << caller.unread() << caller.stderr_text();
        EXPECT_TRUE(node.exists("1.TXT"));
        EXPECT_FALSE(fs::exists(start + "/1.TXT"));
        caller.send("A");
        EXPECT_TRUE(caller.read_until(kProtocolPrompt, kStep)) << caller.unread() << caller.stderr_text();
        const std::string sent = read_path(node.file("1.ARJ"));
        ASSERT_GT(sent.size(), 100u);
        caller.send("ZQ");
        EXPECT_TRUE(caller.read_until(kBegin, kStep)) << caller.unread();
        EXPECT_EQ(receive(caller.line_fd()), 0) << read_path(node.root() + "/rz.log");
        EXPECT_TRUE(received() == sent) << "1.ARJ arrived changed";
        EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
        for (const char* work_file : {"1.TXT", "1.ARJ"}) {
            EXPECT_FALSE(node.exists(work_file)) << work_file;
            EXPECT_FALSE(fs::exists(start + "/" + work_file)) << work_file;
        }
        EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
    }
}

// A BBS that keeps the caller on the door's standard input and output may
// write DOOR32.SYS with comm type 0 (Synchronet does); its -H -1 makes the
// call remote, so the list is offered for download.
TEST_F(RealBbs, DashHMinusOneMakesAStdioCallRemote) {
    fs::remove(node.file("DOOR.SYS"));
    node.write("DOOR32.SYS", dos_text("0\n-1\n38400\nSynchronet 3.22\n7\nJohn Smith\nJohnny\n100\n45\n1\n1\n"));
    Caller::Options o = options();
    o.args = {"TAVLEN.CFG", "-N", "1", "-D", node.path(), "-H", "-1"};
    Caller caller(o);
    const std::string sent = up_to_the_send(caller, 'N', 'Q', node.path());
    ASSERT_GT(sent.size(), 100u);
    EXPECT_EQ(receive(caller.line_fd()), 0) << read_path(node.root() + "/rz.log");
    EXPECT_TRUE(received() == sent) << "1.TXT arrived changed";
    EXPECT_EQ(caller.wait_exit(kStep), 10) << caller.stderr_text();
    EXPECT_EQ(caller.stderr_text().find("The list is located"), std::string::npos);
}

}  // namespace
}  // namespace dk::testing
