// The commands shipped beside the door, run as the door runs them: dsz with
// the caller's line handed over in the environment and a real lrzsz
// receiver at the other end, pkzip with the real zip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/caller.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTransfer = 60'000;

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

class Commands : public ::testing::Test {
protected:
    Commands() {
        fs::create_directories(send_dir());
        fs::create_directories(receive_dir());
    }
    std::string send_dir() const { return dir.file("send"); }
    std::string receive_dir() const { return dir.file("receive"); }
    std::string bin(const char* name) const { return std::string(TAVLEN_BIN_DIR) + "/" + name; }

    // dsz on a socket pair, the line named as the door names it.
    Caller::Options dsz(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {{"DOOR_LINE_FD", "0"}}) {
        Caller::Options o;
        o.dir = send_dir();
        o.program = bin("dsz");
        o.args = std::move(args);
        o.env = std::move(env);
        o.stderr_file = dir.file("dsz.err");
        return o;
    }
    // dsz sending FILE with ZModem on a terminal (a pty's slave side), the
    // line named as the door names it; the pid (-1 when fork failed).
    pid_t dsz_on_terminal(int slave, const char* file) const {
        const std::string dsz_path = bin("dsz");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::close_range(3, ~0U, 0);
            if (::chdir(send_dir().c_str()) != 0) ::_exit(126);
            ::setenv("DOOR_LINE_FD", "0", 1);
            ::execl(dsz_path.c_str(), "dsz", "port", "1", "sz", file, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // lrzsz's rz in the receiving folder on a socket pair, whose other end
    // goes to `line`; the pid (-1 when it could not start).
    pid_t rz_on_socket(int& line) const {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            ::close_range(3, ~0U, 0);
            if (::chdir(receive_dir().c_str()) != 0) ::_exit(126);
            ::execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(sv[1]);
        line = sv[0];
        return pid;
    }
    // The one file the receiver wrote (lrzsz may lower its name's case).
    std::string received(const std::string& name) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(receive_dir())) files.push_back(e.path());
        if (files.size() != 1) return "<" + std::to_string(files.size()) + " files>";
        EXPECT_EQ(strcasecmp(files[0].filename().c_str(), name.c_str()), 0) << files[0];
        return read_path(files[0]);
    }

    TempDir dir;
};

struct Protocol {
    const char* word;
    std::vector<std::string> receiver;
    std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(Commands, DszSendsWithEachProtocol) {
    const std::string data = random_bytes(20'000);
    const std::vector<Protocol> protocols = {
        {"sz", {"rz"}, {{"DOOR_LINE_FD", "0"}}},
        {"sb", {"rb"}, {{"DOOR_LINE_FD", "0"}}},
        {"sx", {"rx", "3.ARJ"}, {{"DOOR_LINE_FD", "0"}}},
        // Input and output named apart, as for a line on two descriptors.
        {"sz", {"rz"}, {{"DOOR_LINE_IN", "0"}, {"DOOR_LINE_OUT", "1"}}},
    };
    for (const Protocol& p : protocols) {
        SCOPED_TRACE(std::string(p.word) + " with " + p.env[0].first);
        fs::remove_all(receive_dir());
        fs::create_directories(receive_dir());
        dir.write("send/3.ARJ", data);
        Caller sender(dsz({"port", "1", p.word, "3.ARJ"}, p.env));
        ASSERT_TRUE(sender.started());
        EXPECT_EQ(run_program(p.receiver, receive_dir(), sender.line_fd(), dir.file("rx.err"),
                              kTransfer),
                  0)
            << read_path(dir.file("rx.err"));
        EXPECT_EQ(sender.wait_exit(kTransfer), 0) << sender.stderr_text();
        std::string got = received("3.ARJ");
        if (std::string(p.word) == "sx") {
            // XModem pads its last block with Ctrl-Z.
            ASSERT_GE(got.size(), data.size());
            got.resize(data.size());
        }
        EXPECT_EQ(got, data);
    }
}

TEST_F(Commands, DszPassesTheFileAsOneArgument) {
    // A name that looks like an option, with blanks and a semicolon: no shell
    // sees it and lrzsz takes it as a file.
    const std::string name = "-t 1; touch GOTCHA";
    dir.write("send/" + name, "the list\r\n");
    Caller sender(dsz({"port", "2", "sz", name}));
    EXPECT_EQ(run_program({"rz"}, receive_dir(), sender.line_fd(), dir.file("rx.err"), kTransfer), 0)
        << read_path(dir.file("rx.err"));
    EXPECT_EQ(sender.wait_exit(kTransfer), 0) << sender.stderr_text();
    EXPECT_EQ(received(name), "the list\r\n");
    EXPECT_FALSE(fs::exists(send_dir() + "/GOTCHA"));
}

TEST_F(Commands, DszEndsPromptlyWhenTheSendCannotGoOn) {
    // A missing file: lrzsz cancels at once, and the receiver ends too.
    {
        Caller sender(dsz({"port", "1", "sz", "NOSUCH.ZIP"}));
        EXPECT_NE(run_program({"rz"}, receive_dir(), sender.line_fd(), dir.file("rx.err"), kTransfer),
                  -1);
        int status = sender.wait_exit(kTransfer);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1);
    }
    // A receiver that cancels: CANs end the send. A receiver repeats them
    // until the sender stops, since lrzsz discards input it gets too early.
    dir.write("send/3.TXT", random_bytes(50'000));
    for (const char* word : {"sz", "sb", "sx"}) {
        SCOPED_TRACE(word);
        Caller sender(dsz({"port", "1", word, "3.TXT"}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = -1;
        while (status == -1 && std::chrono::steady_clock::now() < deadline) {
            sender.send(std::string(10, '\x18'));
            status = sender.wait_exit(500);
        }
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "dsz went on after the cancel";
    }
    // The caller hangs up before anything was sent.
    Caller sender(dsz({"port", "1", "sx", "3.TXT"}));
    sender.close();
    int status = sender.wait_exit(kTransfer);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
}

// On a terminal lrzsz ends by flushing it both ways, which on a pty could
// throw away its last bytes (ZModem's "OO") before they had left, and the
// receiver then repeated its ZFIN to the door's menus. So there lrzsz gets
// a socket pair and dsz moves the bytes, with the terminal raw meanwhile.
TEST_F(Commands, DszOnATerminalGivesLrzszASocketAndTheTerminalItsModeBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string data = random_bytes(200'000);
    dir.write("send/3.TXT", data);
    const pid_t sender = dsz_on_terminal(slave, "3.TXT");
    ASSERT_GE(sender, 0);
    int receiver_line = -1;
    const pid_t receiver = rz_on_socket(receiver_line);
    ASSERT_GE(receiver, 0);
    // What lrzsz's sender has on its standard output, once it runs.
    auto senders_line = [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream stat(e.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.find("(sz)") == std::string::npos) continue;
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string state;
            int parent = 0;
            fields >> state >> parent;
            if (parent != sender) continue;
            return fs::read_symlink(e.path() / "fd" / "1").string();
        }
        return std::string();
    };
    std::string line_of_sz;
    bool raw_meanwhile = false;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(receiver, &status, WNOHANG) == receiver) break;
        if (line_of_sz.empty()) {
            line_of_sz = senders_line();
            termios t{};
            raw_meanwhile = ::tcgetattr(slave, &t) == 0 && !(t.c_lflag & (ICANON | ECHO));
        }
        pollfd p[2] = {{master, POLLIN, 0}, {receiver_line, POLLIN, 0}};
        ::poll(p, 2, 20);
        char buf[65536];
        ssize_t r;
        if ((p[0].revents & POLLIN) && (r = ::read(master, buf, sizeof buf)) > 0) {
            ASSERT_EQ(::send(receiver_line, buf, static_cast<std::size_t>(r), MSG_NOSIGNAL), r);
        }
        if ((p[1].revents & POLLIN) && (r = ::read(receiver_line, buf, sizeof buf)) > 0) {
            ASSERT_EQ(::write(master, buf, static_cast<std::size_t>(r)), r);
        }
    }
    EXPECT_EQ(status, 0) << "the receiver";
    int sent = -1;
    for (int i = 0; i < 1000 && ::waitpid(sender, &sent, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0) << sent;
    EXPECT_EQ(line_of_sz.rfind("socket:", 0), 0u) << line_of_sz;
    EXPECT_TRUE(raw_meanwhile);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON) << "the terminal's own mode is back";
    EXPECT_EQ(received("3.TXT"), data);
    ::kill(receiver, SIGKILL);
    ::kill(sender, SIGKILL);
    ::close(receiver_line);
    ::close(master);
    ::close(slave);
}

// The caller hangs up in the middle of a ZModem send on a terminal: dsz
// does not keep what the sender goes on writing (its memory stays small),
// and the send ends instead of running to the end of the file.
TEST_F(Commands, DszOnATerminalEndsTheSendWhenTheCallerHangsUp) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    constexpr std::size_t file_size = 40u << 20;
    dir.write("send/BIG.TXT", random_bytes(file_size));
    const pid_t sender = dsz_on_terminal(slave, "BIG.TXT");
    ASSERT_GE(sender, 0);
    ::close(slave);
    int receiver_line = -1;
    const pid_t receiver = rz_on_socket(receiver_line);
    ASSERT_GE(receiver, 0);
    // The caller's client passes a megabyte of the file on, then the line drops.
    std::size_t from_line = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (from_line < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{master, POLLIN, 0}, {receiver_line, POLLIN, 0}};
        ::poll(p, 2, 20);
        char buf[65536];
        ssize_t r;
        if ((p[0].revents & POLLIN) && (r = ::read(master, buf, sizeof buf)) > 0) {
            from_line += static_cast<std::size_t>(r);
            ASSERT_EQ(::send(receiver_line, buf, static_cast<std::size_t>(r), MSG_NOSIGNAL), r);
        }
        if ((p[1].revents & POLLIN) && (r = ::read(receiver_line, buf, sizeof buf)) > 0) {
            ASSERT_EQ(::write(master, buf, static_cast<std::size_t>(r)), r);
        }
    }
    ASSERT_GE(from_line, 1u << 20) << "the send never got going";
    ::kill(receiver, SIGKILL);
    ::waitpid(receiver, nullptr, 0);
    ::close(receiver_line);
    ::close(master);
    // dsz's own peak (lrzsz maps the file it sends: its memory is not dsz's).
    auto peak_kb = [&] {
        std::ifstream st("/proc/" + std::to_string(sender) + "/status");
        long kb = -1;
        for (std::string line; std::getline(st, line);)
            if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
        return kb;
    };
    long peak = -1;
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 20000 && (ended = ::waitpid(sender, &status, WNOHANG)) == 0; ++i) {
        // Read before the wait's next look: a process that has ended keeps no figure.
        peak = std::max(peak, peak_kb());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
        ::kill(sender, SIGKILL);
        ::waitpid(sender, nullptr, 0);
    }
    EXPECT_EQ(ended, sender) << "dsz went on for 20 s after the caller had gone";
    EXPECT_NE(status, 0) << "a send cut off is not a success";
    // What the sender wrote after the hang-up, had it been kept, would be
    // most of the file.
    EXPECT_LT(peak, 16 * 1024) << "dsz kept what the sender wrote after the hang-up (kB)";
}

TEST_F(Commands, DszRejectsWhatIsNotItsCommandLine) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"port", "1", "sz"},
        {"port", "1", "sz", "A.ZIP", "B.ZIP"},
        {"com", "1", "sz", "A.ZIP"},
        {"port", "0", "sz", "A.ZIP"},
        {"port", "1x", "sz", "A.ZIP"},
        {"port", "1", "sy", "A.ZIP"},
        {"port", "1", "rz", "A.ZIP"},
        {"port", "1", "sz", ""},
    };
    for (const auto& args : bad) {
        Caller sender(dsz(args));
        EXPECT_EQ(sender.wait_exit(kTransfer), 2) << ::testing::PrintToString(args);
    }
    // Without a line there is nothing to send on.
    for (const auto& env : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"DOOR_LINE_FD", "junk"}}, {{"DOOR_LINE_IN", "0"}}, {{"DOOR_LINE_FD", "77"}}}) {
        Caller sender(dsz({"port", "1", "sz", "A.ZIP"}, env));
        EXPECT_EQ(sender.wait_exit(kTransfer), 2);
        EXPECT_NE(sender.stderr_text().find("no caller's line"), std::string::npos);
    }
}

TEST_F(Commands, PkzipAddsTheFileWithZip) {
    dir.write("send/3.TXT", "first list\r\n");
    dir.write("send/-odd.TXT", "odd name\r\n");
    const std::string err = dir.file("pkzip.err");
    ASSERT_EQ(run_program({bin("pkzip"), "3.ZIP", "3.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    // A second call adds to the same archive, as PKZIP does; names that
    // look like options stay names.
    ASSERT_EQ(run_program({bin("pkzip"), "3.ZIP", "-odd.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    ASSERT_EQ(run_program({bin("pkzip"), "-x.ZIP", "3.TXT"}, send_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    EXPECT_TRUE(fs::exists(send_dir() + "/-x.ZIP"));

    ASSERT_EQ(run_program({"unzip", "-o", send_dir() + "/3.ZIP"}, receive_dir(), -1, err, kTransfer), 0)
        << read_path(err);
    EXPECT_EQ(read_path(receive_dir() + "/3.TXT"), "first list\r\n");
    EXPECT_EQ(read_path(receive_dir() + "/-odd.TXT"), "odd name\r\n");

    // zip's own status comes back: nothing to add is its 12.
    EXPECT_EQ(run_program({bin("pkzip"), "4.ZIP", "NOSUCH.TXT"}, send_dir(), -1, err, kTransfer), 12);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {bin("pkzip")}, {bin("pkzip"), "3.ZIP"}, {bin("pkzip"), "3.ZIP", "3.TXT", "x"},
             {bin("pkzip"), "", "3.TXT"}}) {
        EXPECT_EQ(run_program(args, send_dir(), -1, err, kTransfer), 2);
    }
}

}  // namespace
}  // namespace dk::testing
