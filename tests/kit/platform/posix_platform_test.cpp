/*
 * Checks how the POSIX parts are put together and chosen: install_posix() makes them current, then
 * configure_posix() picks the caller's line and the sysop's terminal from the settings. Ptys and
 * socket pairs stand in for the caller and the sysop, with the test holding the far end. Tests
 * that rearrange standard input and output or raise a signal do so in a forked child, which
 * reports through its exit status.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kit/platform/fake_platform.h"
#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"

namespace dk::platform {
namespace {

// Constructing FakePlatform is enough to make its parts current, and configuring afterwards must
// not replace them, even with settings that name a line.
TEST(PosixPlatform, ConfigureLeavesInstalledFakesAlone) {
    FakePlatform fake;
    PosixSettings s;
    s.caller_line = "serial";
    configure_posix(s);
    EXPECT_EQ(current().line, &fake.line);
    EXPECT_EQ(current().console, &fake.console);
}

TEST(PosixPlatform, DevicePathBecomesTheCallersLine) {
    // The platform is shared by the whole process, so the test puts the earlier one back at its
    // end.
    const Platform before = current();
    install_posix();
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);

    PosixSettings s;
    s.caller_line = name;
    s.local = false;
    configure_posix(s);
    Line* line = current().line;
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->open(19200));
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("hi"), 2), 2u);
    // Waiting at most two seconds makes lost output a failure instead of a read that blocks for
    // ever.
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char buf[8] = {};
    EXPECT_EQ(::read(master, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf), "hi");
    line->close();

    // Back to the stdio line, which stays closed until the kit opens it.
    configure_posix(PosixSettings{});
    EXPECT_NE(current().line, nullptr);
    EXPECT_FALSE(current().line->is_open());
    EXPECT_FALSE(current().keyboard->key_waiting());
    ::close(master);
    ::close(slave);
    install(before);
}


// Runs body in a child process (it rearranges the standard descriptors)
// and returns its exit status.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    // _exit() skips the exit handlers and buffered output copied from the test runner.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal becomes 100 plus its number, for example 101 for SIGHUP, which keeps it
    // apart from the small codes body returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(PosixPlatform, HangupSignalDropsTheStdioLine) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int status = in_child([&] {
        ::dup2(sv[0], STDIN_FILENO);
        ::dup2(sv[0], STDOUT_FILENO);
        // These parts must exist before the signal is raised: unhandled, SIGHUP would kill the
        // child.
        auto process = posix::make_process();
        auto line = posix::make_stdio_line(0, 0);
        if (!line->open(2400) || !line->carrier()) return 1;
        ::raise(SIGHUP);
        if (!process->take_hangup_signal()) return 2;
        ::usleep(2000);
        if (line->carrier()) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(PosixPlatform, LocalCallRunsChildrenOnTheSysopsTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::close(master);
        install_posix();
        PosixSettings s;
        s.local = true;
        configure_posix(s);
        if (!current().console->present()) ::_exit(1);
        // The empty braces hand over no line; the final true gives the child the sysop's terminal,
        // where the echo must appear.
        const bool ran = current().process->run_child({"/bin/sh", {"-c", "echo on-the-console"}, {}, true});
        current().console->restore();
        ::_exit(ran ? 0 : 2);
    }
    ::close(slave);
    std::string seen;
    // A hundred polls of 50 ms allow about five quiet seconds. The search runs over all text so
    // far, so a word split between two reads is still found.
    for (int i = 0; i < 100 && seen.find("on-the-console") == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t r = ::read(master, buf, sizeof buf);
        if (r <= 0) break;
        seen.append(buf, static_cast<std::size_t>(r));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(seen.find("on-the-console"), std::string::npos);
}

}  // namespace
}  // namespace dk::platform
