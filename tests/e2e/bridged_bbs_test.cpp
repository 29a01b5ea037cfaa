// The door under a BBS that bridges its pty to the caller's telnet
// connection, as ENiGMA½ runs a native door: the door's standard input,
// output and error are one pty that is its controlling terminal; its PATH
// is the BBS's own, without the door's folder; it starts in the door's
// folder with the drop file in a node folder named by -D; every LF the door
// sends reaches the caller as CR LF; the drop file is deleted after the
// call. The caller is inetutils telnet on a pty with lrzsz's rz. Through
// it a ZIP and an ARJ holding every byte value arrive byte for byte by
// ZModem, and nothing the caller's screen shows is meant for the sysop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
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

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

// The BBS's side of the call: a telnet server on the caller's connection
// and the door's pty master, relayed both ways in a thread of its own.
class Bridge {
public:
    Bridge(int connection, int master) : conn_(connection), master_(master) {
        // What ENiGMA's telnet server offers: character mode, BINARY both ways.
        const unsigned char offers[] = {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga,
                                        kIac, kDo,   kBinary, kIac, kWill, kBinary};
        to_caller_.assign(reinterpret_cast<const char*>(offers), sizeof offers);
        thread_ = std::thread([this] { run(); });
    }
    ~Bridge() {
        stop_ = true;
        thread_.join();
        ::close(conn_);
        ::close(master_);
    }

private:
    void run() {
        while (!stop_) {
            pollfd fds[2] = {{conn_, POLLIN, 0}, {master_, POLLIN, 0}};
            if (!to_caller_.empty()) fds[0].events |= POLLOUT;
            if (!to_door_.empty()) fds[1].events |= POLLOUT;
            if (::poll(fds, 2, 20) <= 0) continue;
            char buf[4096];
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                // The terminal's LF conversion and telnet's kIac doubling.
                for (ssize_t i = 0; i < n; ++i) {
                    const auto b = static_cast<unsigned char>(buf[i]);
                    if (b == '\n') to_caller_ += '\r';
                    if (b == kIac) to_caller_ += static_cast<char>(kIac);
                    to_caller_ += static_cast<char>(b);
                }
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(conn_, buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i) from_caller(static_cast<unsigned char>(buf[i]));
            }
            flush(conn_, to_caller_);
            flush(master_, to_door_);
        }
    }
    // Telnet commands are the BBS's; the data goes on to the door.
    void from_caller(unsigned char b) {
        switch (state_) {
        case State::data:
            if (b == kIac) state_ = State::iac;
            else to_door_ += static_cast<char>(b);
            return;
        case State::iac:
            if (b == kIac) {
                to_door_ += static_cast<char>(kIac);
                state_ = State::data;
            } else if (b == kSb) {
                state_ = State::sb;
            } else if (b >= kWill) {
                state_ = State::option;
            } else {
                state_ = State::data;
            }
            return;
        case State::option: state_ = State::data; return;
        case State::sb: if (b == kIac) state_ = State::sb_iac; return;
        case State::sb_iac: state_ = b == kSe ? State::data : State::sb; return;
        }
    }
    static void flush(int fd, std::string& out) {
        while (!out.empty()) {
            const ssize_t w = ::write(fd, out.data(), out.size());
            if (w <= 0) return;
            out.erase(0, static_cast<std::size_t>(w));
        }
    }

    enum class State { data, iac, option, sb, sb_iac } state_ = State::data;
    int conn_, master_;
    std::string to_caller_, to_door_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string door32_sys(const std::string& name) {
    return dos_text("2\n-1\n38400\nThe Keel & Compass BBS\n7\n" + name + "\n" + name +
                    "\n100\n45\n1\n1\n");
}

// The tests' own copy of the door and its commands, as a sysop installs it.
std::string install_door(const std::string& root, const NodeDir& node) {
    const std::string dir = root + "/doors/tavlen";
    fs::create_directories(dir);
    for (const char* program : {"tavlen", "dsz", "pkzip"})
        fs::copy_file(std::string(TAVLEN_BIN_DIR) + "/" + program, dir + "/" + program);
    const std::string cfg = "SystemName The Keel & Compass BBS\nMaximumDoorTime 30\nSTRIPHEADER 1\n"
                            "BBSSFFAREA " + node.bbs_file("SFFAREA.DAT") + "\nBBSDISPLAY " +
                            node.bbs_file("display") + "/\nLogFileName " + node.file("DOOR.LOG") + "\n";
    std::string text = dos_text(cfg);
    FILE* f = std::fopen((dir + "/TAVLEN.CFG").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return dir;
}

// The sample BBS with its areas' folders as absolute paths (the door starts
// in its own folder, not the node's), and an area whose descriptions are
// pseudo-random bytes, so that its archives hold every byte value.
void install_bbs(const NodeDir& node) {
    node.install_sample_bbs();
    // The areas' folders as tavlen-areas writes them by default: where the
    // files are, from the root.
    std::string areas = read_path(node.bbs_file("AREAS.CFG")), kept;
    std::size_t at = 0;
    while (at < areas.size()) {
        const std::size_t end = std::min(areas.find('\n', at), areas.size());
        const std::string line = areas.substr(at, end - at);
        if (line.find("door-dir") == std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    node.write("../bbs/AREAS.CFG", kept);
    ASSERT_EQ(run_program({std::string(TAVLEN_BIN_DIR) + "/tavlen-areas", "--quiet", node.bbs_file("AREAS.CFG")},
                          node.root(), -1, node.root() + "/areas.err", kStep),
              0)
        << read_path(node.root() + "/areas.err");
    std::string listing;
    std::uint32_t seed = 12345;
    for (int line = 0; line < 2000; ++line) {
        listing += "NOISE" + std::to_string(1000 + line).substr(0, 3) + ".BIN      1,024 06-15-93 ";
        for (int i = 0; i < 100; ++i) {
            seed = seed * 1103515245u + 12345u;
            auto b = static_cast<char>(0x20 + (seed >> 16) % 0xE0);
            listing += b == '\x7f' ? ' ' : b;
        }
        listing += "\r\n";
    }
    std::FILE* f = std::fopen(node.bbs_file("files/utils/SFFILES.BBS").c_str(), "ab");
    std::fwrite(listing.data(), 1, listing.size(), f);
    std::fclose(f);
}

// Whether the bytes hold every one of the 256 byte values.
bool every_byte_value(const std::string& bytes) {
    std::set<unsigned char> seen(bytes.begin(), bytes.end());
    return seen.size() == 256;
}

TEST(BridgedBbs, ZipAndArjArriveAndTheCallerSeesNoSysopText) {
    NodeDir node;
    ASSERT_NO_FATAL_FAILURE(install_bbs(node));
    const std::string door_dir = install_door(node.root(), node);
    const std::string drop = node.file("DOOR32.SYS");
    node.write("DOOR32.SYS", door32_sys("Tess Caller"));
    const std::string receive_dir = node.root() + "/received";

    Terminal term;
    Started started;
    Listener listener;
    started.pids.push_back(start_telnet_client(term, node.root(), "127.0.0.1", listener.port()));
    const int connection = listener.accept_one(kStart);
    ASSERT_GE(connection, 0);

    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    const pid_t door =
        spawn({door_dir + "/tavlen", door_dir + "/TAVLEN.CFG", "-N", "1", "-D", drop, "-H", "-1"}, door_dir,
              {{slave, 0}, {slave, 1}, {slave, 2}}, node.file("door.err"), true,
              {"PATH=/usr/bin:/bin", "TERM=ansi", "HOME=" + node.root(),
               "XDG_RUNTIME_DIR=" + runtime_dir_for(node.path())});
    ::close(slave);
    ASSERT_GT(door, 0);
    started.pids.push_back(door);
    {
        Bridge bridge(connection, master);
        ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread();

        // ZIP, then ARJ, each by ZModem and back to the main menu.
        for (const char archive : {'Z', 'A'}) {
            const std::string name = archive == 'Z' ? "1.ZIP" : "1.ARJ";
            fs::remove_all(receive_dir);
            fs::create_directories(receive_dir);
            term.type("1");
            ASSERT_TRUE(term.read_until(kArchivePrompt, kStep)) << term.unread();
            term.type(std::string(1, archive));
            ASSERT_TRUE(term.read_until(kProtocolPrompt, kStep)) << term.unread();
            // The work files are the node's, whatever folder the door started in.
            ASSERT_TRUE(fs::exists(node.file(name))) << name << " not in the node folder: " << term.unread();
            const std::string sent = read_path(node.file(name));
            EXPECT_TRUE(every_byte_value(sent)) << name << ", " << sent.size() << " bytes";
            term.type("Z");
            ASSERT_TRUE(term.read_until(kAfterQuestion, kStep)) << term.unread();
            term.type("M");
            // The bridge made the line ends CR LF CR: the text alone marks the start.
            ASSERT_TRUE(term.read_until("ALT-N to Abort Download", kStep)) << term.unread();
            const std::string log = node.root() + "/receiver.log";
            EXPECT_EQ(term.receive({"rz"}, receive_dir, log, kTransfer), 0) << read_path(log);
            EXPECT_TRUE(read_path(receive_dir + "/" + name) == sent) << name << " arrived changed";
            ASSERT_TRUE(term.read_until(kMenuPrompt, kStep)) << term.unread();
        }
        term.type("Q");
        EXPECT_EQ(wait_pid(door, kStep), 10);
        started.pids.pop_back();
        term.read_until("\x01never\x01", 500);
    }
    // The BBS deletes the drop file once the door has ended.
    fs::remove(drop);

    // Nothing for the sysop, no shell's complaint, no sender's progress.
    const std::string seen = term.raw();
    for (const char* sysop_text : {"Node 1:", "errorlevel", "not found", "/bin/sh", "Bytes Sent", "Sending:"})
        EXPECT_EQ(seen.find(sysop_text), std::string::npos) << "the caller saw \"" << sysop_text << "\"";
    EXPECT_FALSE(fs::exists(node.file("1.TXT")));
    EXPECT_FALSE(fs::exists(node.file("1.ZIP")));
    EXPECT_FALSE(fs::exists(node.file("1.ARJ")));
    EXPECT_TRUE(proof::processes_in(node.path()).empty()) << proof::describe(proof::processes_in(node.path()));
    EXPECT_TRUE(proof::processes_in(door_dir).empty()) << proof::describe(proof::processes_in(door_dir));
}

}  // namespace
}  // namespace dk::testing

namespace dk::testing {
namespace {

// ENiGMA's io: socket: the BBS listens, the wrapper connects and starts the
// door with the connection as its line, plain bytes both ways.
TEST(BridgedBbs, SocketWrapperPutsTheDoorOnThePortTheBbsGives) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_config({"SystemName The Keel & Compass BBS", "MaximumDoorTime 30"});
    node.write("DOOR32.SYS", door32_sys("Tess Caller"));
    Listener listener;
    const pid_t wrapper =
        spawn({std::string(TAVLEN_SOURCE_DIR) + "/examples/tavlen-socket.sh", std::to_string(listener.port()),
               "TAVLEN.CFG", "-N", "1", "-D", node.file("DOOR32.SYS")},
              node.path(), {{-1, 0}, {-1, 1}}, node.file("door.err"), false,
              {"PATH=/usr/bin:/bin", "TAVLEN=" + std::string(TAVLEN_BIN_DIR) + "/tavlen",
               "XDG_RUNTIME_DIR=" + runtime_dir_for(node.path())});
    ASSERT_GT(wrapper, 0);
    Started started;
    started.pids.push_back(wrapper);
    const int connection = listener.accept_one(kStart);
    ASSERT_GE(connection, 0) << read_path(node.file("door.err"));
    Terminal term(connection);
    ASSERT_TRUE(term.read_until(kMenuPrompt, kStart)) << term.unread() << read_path(node.file("door.err"));
    term.type("Q");
    EXPECT_EQ(wait_pid(wrapper, kStep), 10) << read_path(node.file("door.err"));
    started.pids.clear();
    // The line carried plain bytes: no telnet negotiation reached the BBS.
    EXPECT_EQ(term.raw().find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace dk::testing
