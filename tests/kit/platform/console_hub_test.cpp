#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "kit/io/syscall_faults.h"
#include "kit/platform/console_protocol.h"
#include "kit/platform/posix_console.h"
#include "kit/platform/posix_parts.h"
#include "tests/support/raw_console.h"

namespace dk::platform {
namespace {

namespace proto = dk::platform::console;

using dk::testing::RawConsole;

// The processor time pid has used, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const auto paren = line.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // state is field 3
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The kind of the packet waiting for the console, if one is.
std::optional<proto::Kind> waiting_packet(RawConsole& console) {
    const auto packet = console.next(0);
    if (!packet) return std::nullopt;
    const auto m = proto::decode(*packet, false);
    if (!m) return std::nullopt;
    return m->kind;
}

// The node's console hub on a runtime directory of the test's own, with
// no terminal beside it.
class NodeConsoleHub : public ::testing::Test {
protected:
    NodeConsoleHub() {
        char made[] = "/tmp/tavlen-hub-XXXXXX";
        if (::mkdtemp(made) == nullptr) ADD_FAILURE() << "no temporary directory";
        dir = made;
        pieces = posix::offer_node_console(posix::make_terminal_console(-1, -1), posix::make_terminal_keyboard(-1),
                                           dir, dir, 1);
        path = proto::socket_path(dir, posix::installation_tag_of(dir), 1);
    }
    ~NodeConsoleHub() override {
        posix::withdraw_node_console();
        pieces = {};
        std::filesystem::remove_all(dir);
    }
    Keyboard& keyboard() { return *pieces.keyboard; }
    // Whether a wait on the hub's descriptor would wake now.
    bool hub_ready() {
        pollfd p{keyboard().input_descriptor(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    std::string dir, path;
    posix::ConsolePieces pieces;
};

// Out of descriptors, the hub cannot take a console in: the door goes on,
// its waits are not woken again and again by the connection still waiting,
// and the console is taken once descriptors are to be had.
TEST_F(NodeConsoleHub, AConsoleThatCannotBeAcceptedWaitsAndIsTakenLater) {
    ASSERT_GE(keyboard().input_descriptor(), 0) << "no console socket";
    io::SyscallFaults faults;
    faults.fail(io::Call::accept, 1, EMFILE, 0);
    RawConsole console(path);
    ASSERT_TRUE(console.connected());
    ASSERT_TRUE(console.send(proto::Kind::attach, proto::protocol_version));

    EXPECT_FALSE(keyboard().key_waiting());
    EXPECT_EQ(faults.failures(io::Call::accept), 1);
    EXPECT_FALSE(hub_ready()) << "every wait would wake at once";
    for (int i = 0; i < 5; ++i) keyboard().key_waiting();
    EXPECT_EQ(faults.calls(io::Call::accept), 1) << "tried again at every look";
    const int pending = keyboard().pending_key_ms();
    EXPECT_GT(pending, 0);
    EXPECT_LE(pending, 1000) << "the waits must wake to try again";

    faults.heal(io::Call::accept);
    std::optional<proto::Kind> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        pollfd p{keyboard().input_descriptor(), POLLIN, 0};
        ::poll(&p, 1, keyboard().pending_key_ms());
        keyboard().key_waiting();
        got = waiting_packet(console);
    }
    ASSERT_TRUE(got.has_value()) << "the console was never taken";
    EXPECT_EQ(*got, proto::Kind::screen);
}

// A connection that is gone before it is accepted is passed over: the next
// one waiting is taken at once.
TEST_F(NodeConsoleHub, AnAbortedConnectionIsPassedOver) {
    ASSERT_GE(keyboard().input_descriptor(), 0) << "no console socket";
    io::SyscallFaults faults;
    faults.fail(io::Call::accept, 1, ECONNABORTED);
    RawConsole console(path);
    ASSERT_TRUE(console.send(proto::Kind::attach, proto::protocol_version));
    keyboard().key_waiting();
    EXPECT_EQ(faults.failures(io::Call::accept), 1);
    EXPECT_EQ(waiting_packet(console), proto::Kind::screen);
}

// `tavlen --attach` whose every wait fails looks again a little later: it
// does not spin, and a signal still ends it.
TEST_F(NodeConsoleHub, AnAttachWhoseWaitsFailDoesNotSpin) {
    ASSERT_GE(keyboard().input_descriptor(), 0) << "no console socket";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        io::SyscallFaults faults;
        faults.fail(io::Call::poll, 1, ENOMEM, 0);
        ::_exit(attach_console(dir, dir, 1));
    }
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long ticks = cpu_ticks(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    EXPECT_GE(ticks, 0);
    EXPECT_LT(ticks, ::sysconf(_SC_CLK_TCK) / 5) << "it spun";
    EXPECT_TRUE(WIFEXITED(status)) << "not ended by its own hand";
}

// A console socket that cannot be made or watched leaves the door without a
// console: the sysop is told why, and nothing half-made is left behind.
TEST(NodeConsoleOffer, ACallThatFailsLeavesTheDoorWithoutAConsoleAndSaysWhy) {
    struct Case {
        io::Call call;
        int err;
        std::string told;  // after "Node 1: no console socket: "
    };
    char made[] = "/tmp/tavlen-offer-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    const std::string run = dir + "/run";  // not there yet: the door makes it
    const std::string path = proto::socket_path(run, posix::installation_tag_of(dir), 1);
    const std::vector<Case> cases = {
        {io::Call::mkdir, EACCES, "cannot make the directory " + run + ": " + std::strerror(EACCES)},
        {io::Call::epoll_create1, EMFILE, "cannot watch " + path + ": " + std::strerror(EMFILE)},
        {io::Call::epoll_ctl, ENOMEM, "cannot watch " + path + ": " + std::strerror(ENOMEM)},
    };
    const std::string log = dir + "/sysop.log";
    for (const Case& c : cases) {
        std::filesystem::remove_all(run);
        std::filesystem::remove(log);
        posix::route_sysop_lines(true, log);
        posix::ConsolePieces pieces;
        {
            io::SyscallFaults faults;
            faults.fail(c.call, 1, c.err);
            pieces = posix::offer_node_console(posix::make_terminal_console(-1, -1),
                                               posix::make_terminal_keyboard(-1), run, dir, 1);
            EXPECT_EQ(faults.failures(c.call), 1) << c.told;
        }
        posix::route_sysop_lines(false, "");
        std::ifstream in(log);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(said.find("Node 1: no console socket: " + c.told + "\n"), std::string::npos) << said;
        ASSERT_TRUE(pieces.console && pieces.keyboard) << "the door goes on";
        EXPECT_LT(pieces.keyboard->input_descriptor(), 0) << c.told;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "left behind: " << path;
        posix::withdraw_node_console();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dk::platform
