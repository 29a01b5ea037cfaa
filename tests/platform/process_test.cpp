/*
 * Runs the POSIX Process object against real shells, real signals and a forked copy of the test.
 * The RunChild tests share a socket pair: sv[0] is handed to the child as its line, and sv[1] is
 * where the test reads what came through. A read sees end of file only when no process holds sv[0]
 * any more, so the test's own copy is closed before reading. Signals, the environment and the
 * working directory belong to the whole test process, so the tests put back or use up what they
 * change.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kit/platform/posix_parts.h"
#include "tests/support/kit_fixture.h"

namespace dk::platform {
namespace {

// Ends at end of file, on an error, or after two seconds of silence. The limit is per poll, so a
// descriptor left open by a surviving process costs a delay, not a hang.
std::string read_all(int fd) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        char buf[512];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

class RunChild : public ::testing::Test {
protected:
    RunChild() {
        // ASSERT macros return from the function and cannot be used in a constructor, so the
        // failure is only recorded.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE();
    }
    ~RunChild() override {
        // An end already closed is -1 here. Closing its old number again could hit a descriptor
        // opened since.
        for (int fd : sv)
            if (fd >= 0) ::close(fd);
    }
    // Runs a shell command with the door's end of the socket pair as its
    // line, then closes that end so the peer's reads finish.
    bool run(const std::string& script, LineHandoff line, bool on_console = false) {
        ChildSpec child;
        child.program = "/bin/sh";
        child.args = {"-c", script};
        child.line = line;
        child.on_console = on_console;
        // Tells only whether the program started; a script ending in `exit 3` still gives true.
        const bool started = process->run_child(child);
        ::close(sv[0]);
        sv[0] = -1;
        return started;
    }
    int sv[2] = {-1, -1};
    std::unique_ptr<Process> process = posix::make_process();
};

TEST_F(RunChild, ChildWritesThroughTheHandedLine) {
    ::setenv("DOOR_LINE_IN", "99", 1);  // left over from a BBS: must not reach the child
    // Kept now because run() sets sv[0] to -1.
    const int door_end = sv[0];
    // One descriptor for both directions is announced in DOOR_LINE_FD alone. The form
    // ${NAME-unset} prints "unset" only for an absent variable; an empty one would print nothing.
    EXPECT_TRUE(run("printf 'fd=%s in=%s' \"$DOOR_LINE_FD\" \"${DOOR_LINE_IN-unset}\" >&$DOOR_LINE_FD",
                    {sv[0], sv[0]}));
    ::unsetenv("DOOR_LINE_IN");
    EXPECT_EQ(read_all(sv[1]), "fd=" + std::to_string(door_end) + " in=unset");
}

TEST_F(RunChild, SeparateDescriptorsAreNamedInAndOut) {
    int to_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    // The bytes wait in the pipe's buffer until the shell runs. `read x` needs the newline to
    // finish its line.
    ASSERT_EQ(::write(to_child[1], "caller\n", 7), 7);
    ::close(to_child[1]);
    EXPECT_TRUE(run("read x <&$DOOR_LINE_IN; printf \"got $x ${DOOR_LINE_FD-none}\" >&$DOOR_LINE_OUT",
                    {to_child[0], sv[0]}));
    ::close(to_child[0]);
    EXPECT_EQ(read_all(sv[1]), "got caller none");
}

TEST_F(RunChild, LineOnStandardInputIsHandedUnderAnotherNumber) {
    // The stdio line: the caller is the door's own standard input.
    const int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    // Descriptor 0 is now a second copy of sv[0]. Both must go before read_all() can see the end,
    // which is why this test does not use run().
    ASSERT_EQ(::dup2(sv[0], STDIN_FILENO), STDIN_FILENO);
    ChildSpec child;
    child.program = "/bin/sh";
    child.args = {"-c", "printf \"$DOOR_LINE_FD\" >&$DOOR_LINE_FD"};
    child.line = {STDIN_FILENO, STDIN_FILENO};
    child.on_console = false;
    // Kept and checked only after standard input has been put back.
    const bool started = process->run_child(child);
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(sv[0]);
    sv[0] = -1;
    EXPECT_TRUE(started);
    const std::string fd = read_all(sv[1]);
    ASSERT_FALSE(fd.empty()) << "the child's stdin is /dev/null, the line must arrive elsewhere";
    // Numbers 0 to 2 are the child's standard streams. atoi gives 0 for text that is no number, so
    // that fails too.
    EXPECT_GT(std::atoi(fd.c_str()), 2);
}

TEST_F(RunChild, ChattersOffTheLineAndReadsNothingFromIt) {
    // Without a sysop terminal the child's stdout is /dev/null and its stdin
    // gives end of file at once (cat would otherwise wait forever).
    EXPECT_TRUE(run("echo chatter; cat; exit 3", {sv[0], sv[0]}));
    EXPECT_EQ(read_all(sv[1]), "");
}

TEST_F(RunChild, ProgramThatCannotBeStartedGivesFalse) {
    // The same spec is used three times with only the program changed, so the name alone causes
    // each refusal.
    ChildSpec child;
    child.program = "tavlen-no-such-program";
    child.on_console = false;
    EXPECT_FALSE(process->run_child(child));
    child.program = "/nonexistent/dir/arj";
    EXPECT_FALSE(process->run_child(child));
    child.program = "";
    EXPECT_FALSE(process->run_child(child));
}

TEST_F(RunChild, LineDescriptorsStayTheDoorsAfterTheChild) {
    // Called directly, since run() would close sv[0] before its flags could be looked at.
    EXPECT_TRUE(process->run_child({"/bin/true", {}, {sv[0], sv[0]}, false}));
    EXPECT_NE(::fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0) << "only the child got it inheritable";
    EXPECT_EQ(::write(sv[0], "x", 1), 1) << "still open in the door";
}

// The door acts on SIGHUP and SIGTERM only at its next poll, after the
// child; a transfer must not run on meanwhile. The signal reaches the
// child's whole group, and what ignores it is killed once the child is gone.
TEST_F(RunChild, EndSignalDuringTheChildReachesWhatItStarted) {
    // The inner shell ignores SIGTERM, and exec passes that on to its sleep under the same pid,
    // which `$!` reports. The second sleep keeps the outer shell busy until the signal comes.
    const std::string script =
        "sh -c 'trap \"\" TERM; exec sleep 30' & echo $! >&$DOOR_LINE_FD; sleep 30";
    // Gives the script 300 ms to set its trap and write the pid while run_child holds this thread.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(::getpid(), SIGTERM);
    });
    const auto began = std::chrono::steady_clock::now();
    ChildSpec child{"/bin/sh", {"-c", script}, {sv[0], sv[0]}, false};
    EXPECT_TRUE(process->run_child(child));
    const auto took = std::chrono::steady_clock::now() - began;
    signaller.join();
    ::close(sv[0]);
    sv[0] = -1;
    // Left alone, the script would take 30 seconds.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(process->take_terminate_signal()) << "still the door's to act on";

    const std::string text = read_all(sv[1]);
    ASSERT_FALSE(text.empty());
    const pid_t stubborn = static_cast<pid_t>(std::stol(text));
    bool gone = false;
    // The grandchild is not ours to wait for, so /proc is polled for about a second at most.
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(stubborn) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold a ')', so the last one counts. In "123 (sleep) Z
        // 1" it is at 10 and the state letter at 12.
        const auto paren = line.rfind(')');
        // No entry means reaped; Z means dead but not yet reaped.
        gone = !stat || paren == std::string::npos || line.compare(paren + 2, 1, "Z") == 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the grandchild that ignored SIGTERM still runs";
}

TEST(PosixProcess, EnvironmentAndDirectory) {
    auto process = posix::make_process();
    ::setenv("TAVLEN_TEST_VALUE", "node 3", 1);
    std::string v;
    EXPECT_TRUE(process->get_env("TAVLEN_TEST_VALUE", v));
    EXPECT_EQ(v, "node 3");
    ::unsetenv("TAVLEN_TEST_VALUE");
    EXPECT_FALSE(process->get_env("TAVLEN_TEST_VALUE", v));

    dk::testing::TempDir dir;
    const std::string before = process->current_dir();
    ASSERT_TRUE(process->change_dir(dir.path()));
    char real[PATH_MAX];
    // The temporary directory may be reached through a symbolic link, while current_dir() is
    // expected to give the resolved path.
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(process->current_dir(), real);
    EXPECT_FALSE(process->change_dir(dir.file("missing")));
    EXPECT_EQ(process->current_dir(), real);
    ASSERT_TRUE(process->change_dir(before));
}

TEST(PosixProcess, SignalsAreTakenOnce) {
    auto process = posix::make_process();
    // raise() returns only after the signal was handled in this thread, so no wait is needed
    // before taking it.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(process->take_terminate_signal());
    EXPECT_FALSE(process->take_terminate_signal());
    EXPECT_FALSE(process->take_hangup_signal());
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(process->take_hangup_signal());
    EXPECT_FALSE(process->take_hangup_signal());
    ASSERT_EQ(::raise(SIGPIPE), 0) << "ignored, not fatal";
}

// The handler takes no argument, so the descriptor reaches it through this variable, set in the
// forked child only.
int exit_pipe = -1;
void note_exit() { [[maybe_unused]] ssize_t w = ::write(exit_pipe, "x", 1); }

TEST(PosixProcess, ExitRunsEachExitHandlerOnceWithTheStatus) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(p[0]);
        exit_pipe = p[1];
        auto process = posix::make_process();
        process->at_exit(note_exit);
        // Registered twice on purpose: a single "x" must arrive.
        process->at_exit(note_exit);
        process->exit(11);
    }
    ::close(p[1]);
    const std::string got = read_all(p[0]);
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_EQ(got, "x");
}

}  // namespace
}  // namespace dk::platform
