#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/io/syscall_faults.h"
#include "kit/platform/posix_parts.h"
#include "tests/support/kit_fixture.h"

namespace dk::platform {
namespace {

// Ends at end of file, on an error or after two quiet seconds. End of file comes only when every
// copy of the writing end is closed, so callers close theirs first.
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

// True once pid is gone or a zombie, within a second or so.
bool ends_soon(pid_t pid) {
    // 150 rounds of 10 ms make 1.5 s.
    for (int i = 0; i < 150; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain a parenthesis, so the last
        // one counts. In "42 (sh) Z 1" it is at index 6 and the state letter at 8.
        const auto paren = line.rfind(')');
        // A missing file means the process is gone. A zombie counts as ended too, since an orphan
        // may wait a while for its new parent to reap it.
        if (!stat || paren == std::string::npos || line.compare(paren + 2, 1, "Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int wait_pid_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RunChild : public ::testing::Test {
protected:
    RunChild() {
        // An ASSERT macro returns from the function, which a constructor does not allow, so the
        // failure is only recorded here. Close-on-exec keeps both ends from children except where
        // run_child() hands one over.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE();
    }
    ~RunChild() override {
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
        const bool started = process->run_child(child);
        ::close(sv[0]);
        // With -1 the destructor skips this end; the number may belong to another descriptor by
        // then.
        sv[0] = -1;
        return started;
    }
    int sv[2] = {-1, -1};
    std::unique_ptr<Process> process = posix::make_process();
};

TEST_F(RunChild, ChildWritesThroughTheHandedLine) {
    ::setenv("DOOR_LINE_IN", "99", 1);  // left over from a BBS: must not reach the child
    // One descriptor for both directions is announced as DOOR_LINE_FD alone. The shell's
    // ${NAME-unset} prints "unset" only if the variable does not exist, so an empty leftover would
    // show as well.
    EXPECT_TRUE(run("printf 'fd=%s in=%s' \"$DOOR_LINE_FD\" \"${DOOR_LINE_IN-unset}\" >&$DOOR_LINE_FD",
                    {sv[0], sv[0]}));
    ::unsetenv("DOOR_LINE_IN");
    EXPECT_EQ(read_all(sv[1]), "fd=3 in=unset");
}

TEST_F(RunChild, SeparateDescriptorsAreNamedInAndOut) {
    int to_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    // Seven bytes fit in the pipe's buffer, so the input can be written and the end closed before
    // the child exists.
    ASSERT_EQ(::write(to_child[1], "caller\n", 7), 7);
    ::close(to_child[1]);
    // With two different descriptors DOOR_LINE_FD must be absent, which the script reports as
    // "none".
    EXPECT_TRUE(run("read x <&$DOOR_LINE_IN; printf \"got $x ${DOOR_LINE_FD-none}\" >&$DOOR_LINE_OUT",
                    {to_child[0], sv[0]}));
    ::close(to_child[0]);
    EXPECT_EQ(read_all(sv[1]), "got caller none");
}

TEST_F(RunChild, LineOnStandardInputIsHandedUnderAnotherNumber) {
    // The stdio line: the caller is the door's own standard input.
    const int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(::dup2(sv[0], STDIN_FILENO), STDIN_FILENO);
    ChildSpec child;
    child.program = "/bin/sh";
    child.args = {"-c", "printf \"$DOOR_LINE_FD\" >&$DOOR_LINE_FD"};
    child.line = {STDIN_FILENO, STDIN_FILENO};
    child.on_console = false;
    // run() is not used here because standard input has to be restored as soon as the child is
    // over, before a check can leave the test.
    const bool started = process->run_child(child);
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(sv[0]);
    sv[0] = -1;
    EXPECT_TRUE(started);
    const std::string fd = read_all(sv[1]);
    ASSERT_FALSE(fd.empty()) << "the child's stdin is /dev/null, the line must arrive elsewhere";
    EXPECT_GT(std::atoi(fd.c_str()), 2);
}

TEST_F(RunChild, ChattersOffTheLineAndReadsNothingFromIt) {
    // Without a sysop terminal the child's stdout is /dev/null and its stdin
    // gives end of file at once (cat would otherwise wait forever).
    EXPECT_TRUE(run("echo chatter; cat; exit 3", {sv[0], sv[0]}));
    EXPECT_EQ(read_all(sv[1]), "");
}

// A bare name that is not found, a path that does not exist and an empty name must all be told
// apart from a program that ran and failed.
TEST_F(RunChild, ProgramThatCannotBeStartedGivesFalse) {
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
    EXPECT_TRUE(process->run_child({"/bin/true", {}, {sv[0], sv[0]}, false}));
    // The fixture opened the pair close-on-exec. If run_child() cleared that flag on the door's
    // own copy, later children would inherit the line unasked.
    EXPECT_NE(::fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0) << "only the child got it inheritable";
    EXPECT_EQ(::write(sv[0], "x", 1), 1) << "still open in the door";
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool ignores_sigttou() {
    struct sigaction now{};
    ::sigaction(SIGTTOU, nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

// Reaps what a test's failed calls left unwaited for.
void reap_children() {
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0) {
    }
}

// A child that cannot be forked, by the door or by the guard: nothing
// started, no status made up, nothing left open or changed behind.
TEST_F(RunChild, AForkThatFailsStartsNothingAndLeavesNothingBehind) {
    for (const int nth : {1, 2}) {  // the door's fork, then the guard's
        SCOPED_TRACE(nth == 1 ? "the door's fork" : "the guard's fork");
        const std::size_t open_before = open_descriptors();
        int status = 55;
        ChildSpec child{"/bin/sh", {"-c", "echo ran >&$DOOR_LINE_FD"}, {sv[0], sv[0]}, false};
        child.exit_status = &status;
        {
            io::SyscallFaults faults;
            faults.fail(io::Call::fork, nth, EAGAIN);
            EXPECT_FALSE(process->run_child(child));
        }
        EXPECT_EQ(status, 55);
        EXPECT_EQ(open_descriptors(), open_before);
        EXPECT_FALSE(ignores_sigttou());
        int left = 0;
        EXPECT_EQ(::waitpid(-1, &left, WNOHANG), -1) << "a guard was left to the kernel";
        EXPECT_EQ(::write(sv[0], "x", 1), 1) << "the line is still the door's";
    }
    ::close(sv[0]);
    sv[0] = -1;
    EXPECT_EQ(read_all(sv[1]), "xx");
}

// An interrupted waitpid is tried again and the status still comes; a
// child that cannot be waited for (ECHILD: it was reaped elsewhere) ends
// the wait with the status not known.
TEST_F(RunChild, WaitpidInterruptedOrWithoutTheChild) {
    int status = -5;
    ChildSpec child{"/bin/sh", {"-c", "exit 7"}, {sv[0], sv[0]}, false};
    child.exit_status = &status;
    {
        io::SyscallFaults faults;
        faults.fail(io::Call::waitpid, 1, EINTR, 3);
        EXPECT_TRUE(process->run_child(child));
        EXPECT_GE(faults.failures(io::Call::waitpid), 3);
    }
    EXPECT_EQ(status, 7);

    child.args = {"-c", "sleep 0.2; exit 7"};
    {
        io::SyscallFaults faults;
        faults.fail(io::Call::waitpid, 1, ECHILD, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(process->run_child(child));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(status, -1);
    reap_children();
}

// The calls around a child that may fail without stopping it (its own
// process group, a pidfd to watch it by) leave it running with its status
// still coming; a directory it cannot start in starts nothing.
TEST_F(RunChild, ChildSetUpCallsThatFail) {
    struct Case {
        io::Call call;
        int err;
        const char* dir;  // where the child starts
        bool started;
    };
    const Case cases[] = {
        {io::Call::setpgid, EPERM, nullptr, true},
        {io::Call::pidfd_open, ENOSYS, nullptr, true},
        {io::Call::chdir, EACCES, "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        int status = -5;
        ChildSpec child{"/bin/sh", {"-c", "echo ran >&$DOOR_LINE_FD; exit 7"}, {sv[0], sv[0]}, false};
        child.exit_status = &status;
        if (c.dir != nullptr) child.dir = c.dir;
        {
            io::SyscallFaults faults;
            faults.fail(c.call, 1, c.err, 0);  // in the door, the guard and the child alike
            EXPECT_EQ(process->run_child(child), c.started);
        }
        EXPECT_EQ(status, c.started ? 7 : -5);
        int left = 0;
        EXPECT_EQ(::waitpid(-1, &left, WNOHANG), -1) << "a guard was left to the kernel";
    }
    ::close(sv[0]);
    sv[0] = -1;
    EXPECT_EQ(read_all(sv[1]), "ran\nran\n");
}

// A poll that keeps failing while the child runs: the wait neither spins
// nor loses the child's end.
TEST_F(RunChild, AFailingPollInTheChildsWaitNeitherSpinsNorLosesTheStatus) {
    int status = -5;
    ChildSpec child{"/bin/sh", {"-c", "sleep 0.3; exit 4"}, {sv[0], sv[0]}, false};
    child.exit_status = &status;
    io::SyscallFaults faults;
    faults.fail(io::Call::poll, 1, ENOMEM, 0);
    EXPECT_TRUE(process->run_child(child));
    EXPECT_EQ(status, 4);
    EXPECT_LT(faults.calls(io::Call::poll), 200) << "about one look in 10 ms";
}

// The door acts on SIGHUP and SIGTERM only at its next poll, after the
// child; a transfer must not run on meanwhile. The signal reaches the
// child's whole group, and what ignores it is killed once the child is gone.
TEST_F(RunChild, EndSignalDuringTheChildReachesWhatItStarted) {
    const std::string script =
        "sh -c 'trap \"\" TERM; exec sleep 30' & echo $! >&$DOOR_LINE_FD; sleep 30";
    // The signal comes once the grandchild is in place: its number told,
    // and its sleep running with SIGTERM ignored.
    std::string text;
    std::thread signaller([this, &text] {
        char c = 0;
        while (::read(sv[1], &c, 1) == 1 && c != '\n') text += c;
        const std::string comm = "/proc/" + text + "/comm";
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(comm);
            std::string name;
            if (std::getline(in, name) && name == "sleep") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(::getpid(), SIGTERM);
    });
    const auto began = std::chrono::steady_clock::now();
    ChildSpec child{"/bin/sh", {"-c", script}, {sv[0], sv[0]}, false};
    EXPECT_TRUE(process->run_child(child));
    const auto took = std::chrono::steady_clock::now() - began;
    signaller.join();
    ::close(sv[0]);
    sv[0] = -1;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(process->take_terminate_signal()) << "still the door's to act on";

    ASSERT_FALSE(text.empty());
    const pid_t stubborn = static_cast<pid_t>(std::stol(text));
    EXPECT_TRUE(ends_soon(stubborn)) << "the grandchild that ignored SIGTERM still runs";
}

// The caller gone while a child that ignores its line runs: seen on the
// descriptor without reading it, the child's group is ended as on a
// hang-up and the door's next poll finds it as SIGHUP's.
TEST_F(RunChild, CallersHangUpEndsAChildThatIgnoresItsLine) {
    // The caller is a process of his own (the door's processes must not
    // hold his end): he passes on what the child started, then hangs up.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        char buf[64];
        const ssize_t r = ::read(sv[1], buf, sizeof buf);
        if (r > 0) [[maybe_unused]] const ssize_t w = ::write(report[1], buf, static_cast<std::size_t>(r));
        ::_exit(0);
    }
    ::close(sv[1]);
    sv[1] = -1;
    ::close(report[1]);
    ChildSpec child{"/bin/sh", {"-c", "sleep 30 & echo $! >&$DOOR_LINE_FD; sleep 30"}, {sv[0], sv[0]}, false};
    child.hangup_watch_fd = sv[0];
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(process->run_child(child));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(wait_pid_status(caller), 0);
    const std::string first = read_all(report[0]);
    ::close(report[0]);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(process->take_hangup_signal()) << "the door ends as on carrier loss";
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(first))));
}

// Children find the door's own commands first: the directory of the
// running program (here the test's, the door's build directory) ahead of
// the PATH it was given, which the door itself keeps; an empty PATH gets
// the system's standard one behind; a huge one is cut to what can be
// passed on, and the child still starts.
TEST_F(RunChild, ChildrenGetTheDoorsDirectoryAheadOfPath) {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string own(exe, static_cast<std::size_t>(n));
    own.resize(own.rfind('/'));
    const char* saved = std::getenv("PATH");
    const std::string kept = saved != nullptr ? saved : "";
    const std::string huge = std::string(200'000, 'x') + ":/usr/bin:/bin";
    const struct {
        const char* what;
        std::string given;
        std::string tail;   // what must follow the door's directory
    } cases[] = {
        {"a minimal PATH", "/usr/bin:/bin", "/usr/bin:/bin"},
        {"an empty PATH", "", "/bin:/usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ::setenv("PATH", c.given.c_str(), 1);
        EXPECT_TRUE(run("printf '%s' \"$PATH\" >&$DOOR_LINE_FD", {sv[0], sv[0]}));
        EXPECT_STREQ(std::getenv("PATH"), c.given.c_str()) << "the door's own PATH stays";
        const std::string got = read_all(sv[1]);
        EXPECT_EQ(got.substr(0, own.size() + 1), own + ":") << got;
        EXPECT_TRUE(got.ends_with(":" + c.tail)) << got;
        ::close(sv[1]);
        sv[1] = -1;
    }
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::setenv("PATH", huge.c_str(), 1);
    EXPECT_TRUE(run("printf '%s' \"${#PATH}\" >&$DOOR_LINE_FD", {sv[0], sv[0]}));
    const std::string length = read_all(sv[1]);
    ::setenv("PATH", kept.c_str(), 1);
    ASSERT_FALSE(length.empty()) << "the child did not start";
    EXPECT_LT(std::stol(length), 128 * 1024);
    EXPECT_GE(std::stol(length), static_cast<long>(own.size()));
}

// What cannot be run is named as a shell's search would find it, without
// running anything.
TEST(PosixProcess, CommandProblems) {
    dk::testing::TempDir dir;
    const std::string bin = dir.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    // Names the door's own directory (which comes first) does not hold.
    ASSERT_EQ(::mkdir((bin + "/tavlen-test-dir").c_str(), 0755), 0);
    std::ofstream(bin + "/tavlen-test-plain") << "#!/bin/sh\n";   // not executable
    std::ofstream(bin + "/tavlen-test-ok") << "#!/bin/sh\n";
    ASSERT_EQ(::chmod((bin + "/tavlen-test-ok").c_str(), 0755), 0);
    std::ofstream(dir.file("local")) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(dir.file("local").c_str(), 0755), 0);
    const char* saved = std::getenv("PATH");
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("PATH", bin.c_str(), 1);
    auto process = posix::make_process();
    const struct {
        std::string name;
        std::string problem;   // what it must say; "" when it can run
    } cases[] = {
        {"tavlen-test-ok", ""},
        {"tavlen-test-dir", bin + "/tavlen-test-dir is a directory"},
        {"tavlen-test-plain", bin + "/tavlen-test-plain is not executable"},
        {"tavlen-no-such-program", "tavlen-no-such-program is not found along PATH ("},
        {"./local", ""},
        {"./missing", "./missing does not exist"},
        {"", "no program is named"},
    };
    for (const auto& c : cases) {
        const std::string got = process->command_problem(c.name, dir.path());
        if (c.problem.empty()) {
            EXPECT_EQ(got, "") << c.name;
        } else {
            EXPECT_EQ(got.rfind(c.problem, 0), 0u) << c.name << ": " << got;
        }
    }
    ::setenv("PATH", kept.c_str(), 1);
}

// dash takes single-digit descriptors only: the line comes on 3 (and 4)
// whatever the BBS left open and wherever the line was.
TEST_F(RunChild, LineComesOnALowDescriptorWhateverIsOpen) {
    std::vector<int> taken;
    // These fill the lowest free numbers, so 3 and 4 are normally taken in the door when the child
    // needs them.
    for (int i = 0; i < 12; ++i) taken.push_back(::open("/dev/null", O_RDONLY));
    ASSERT_EQ(::dup2(sv[0], 40), 40);
    EXPECT_TRUE(run("printf \"$DOOR_LINE_FD\" >&$DOOR_LINE_FD", {40, 40}));
    ::close(40);
    EXPECT_EQ(read_all(sv[1]), "3");

    int to_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::write(to_child[1], "x\n", 2), 2);
    ::close(to_child[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    EXPECT_TRUE(run("read v <&$DOOR_LINE_IN; printf \"$DOOR_LINE_IN $DOOR_LINE_OUT $v\" >&$DOOR_LINE_OUT",
                    {to_child[0], sv[0]}));
    ::close(to_child[0]);
    // Input comes on 3 and output on 4, and x is what read took from the pipe.
    EXPECT_EQ(read_all(sv[1]), "3 4 x");
    for (int fd : taken) ::close(fd);
}

TEST_F(RunChild, ChildIsEndedWithWhatItStartedWhenItsTimeIsUp) {
    ChildSpec child{"/bin/sh", {"-c", "sleep 30 & echo $! >&$DOOR_LINE_FD; sleep 30"}, {sv[0], sv[0]}, false};
    // The limit strikes during both 30 s sleeps. run_child() still gives true, and the background
    // sleep has to end along with the shell.
    child.time_limit_ms = 300;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(process->run_child(child));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ::close(sv[0]);
    sv[0] = -1;
    const std::string text = read_all(sv[1]);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(text))));
}

// A door killed while a child runs takes the child and what it started with
// it (sh and the sz it runs, say).
TEST_F(RunChild, ChildrenDoNotOutliveAKilledDoor) {
    // The door is a process of its own here so that it can be killed. SIGKILL leaves it no chance
    // to tidy up, so the end of its children cannot depend on code it would still run.
    const pid_t door = ::fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
        ::close(sv[1]);
        auto own = posix::make_process();
        // The shell sends its own pid, then that of the sleep, and wait keeps it alive until the
        // door is killed.
        own->run_child({"/bin/sh", {"-c", "sleep 300 & echo $$ $! >&$DOOR_LINE_FD; wait"}, {sv[0], sv[0]}, false});
        ::_exit(0);
    }
    ::close(sv[0]);
    sv[0] = -1;
    std::string pids;
    // Reads until the newline, so both pids are complete, for about four seconds at most.
    for (int i = 0; i < 200 && pids.find('\n') == std::string::npos; ++i) {
        pollfd p{sv[1], POLLIN, 0};
        char buf[64];
        if (::poll(&p, 1, 20) > 0) {
            const ssize_t r = ::read(sv[1], buf, sizeof buf);
            if (r > 0) pids.append(buf, static_cast<std::size_t>(r));
        }
    }
    ::kill(door, SIGKILL);
    int status = 0;
    ::waitpid(door, &status, 0);
    const auto space = pids.find(' ');
    ASSERT_NE(space, std::string::npos) << pids;
    // For "120 121" the space is at index 3: the first three characters give the shell, and the
    // rest from index 4 gives the sleep.
    const pid_t sh = static_cast<pid_t>(std::stol(pids.substr(0, space)));
    const pid_t started = static_cast<pid_t>(std::stol(pids.substr(space + 1)));
    EXPECT_TRUE(ends_soon(sh)) << "sh";
    EXPECT_TRUE(ends_soon(started)) << "what sh started";
    for (pid_t pid : {sh, started}) ::kill(pid, SIGKILL);  // so a failure leaves nothing behind
}

// On the door's controlling terminal the child is in the foreground: its
// terminal reads, writes and mode changes do not stop it, and the door
// has the foreground back afterwards.
TEST(RunChildOnTheTerminal, ChildHasTheForegroundOfTheDoorsControllingTerminal) {
    int master = -1;
    // forkpty() makes the door a session leader with the pty as controlling terminal; without one
    // there would be no foreground to hand over.
    const pid_t door = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(door, 0);
    if (door == 0) {
        auto own = posix::make_process();
        // From a background group stty would be stopped by SIGTTOU and read by SIGTTIN, so "ready"
        // and then "got yes" appear only if the child has the foreground.
        const bool started = own->run_child(
            {"/bin/sh",
             {"-c", "stty -echo <&$DOOR_LINE_FD && echo ready >&$DOOR_LINE_FD && read v <&$DOOR_LINE_FD && "
                    "echo \"got $v\" >&$DOOR_LINE_FD"},
             {STDIN_FILENO, STDIN_FILENO},
             false});
        ::_exit(started && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? 0 : 3);
    }
    std::string seen;
    auto read_until = [&](const std::string& text) {
        for (int i = 0; i < 250 && seen.find(text) == std::string::npos; ++i) {
            pollfd p{master, POLLIN, 0};
            char buf[256];
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) break;
            seen.append(buf, static_cast<std::size_t>(r));
        }
        return seen.find(text) != std::string::npos;
    };
    const bool ready = read_until("ready");
    if (ready) {
        // Enter sends a carriage return, which the terminal's input mode turns into the newline
        // that read waits for.
        EXPECT_EQ(::write(master, "yes\r", 4), 4);
    }
    const bool answered = ready && read_until("got yes");
    // A stopped child would leave the door waiting, and waitpid() below with it. The door leads
    // its group, so the negative pid reaches the group.
    if (!answered) ::kill(-door, SIGKILL);
    int status = 0;
    ::waitpid(door, &status, 0);
    ::close(master);
    EXPECT_TRUE(ready) << seen;
    EXPECT_TRUE(answered) << seen;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the door has its terminal's foreground back";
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
    // The temporary directory may lie behind a symbolic link, while current_dir() is compared with
    // the resolved path.
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(process->current_dir(), real);
    EXPECT_FALSE(process->change_dir(dir.file("missing")));
    EXPECT_EQ(process->current_dir(), real);
    ASSERT_TRUE(process->change_dir(before));
}

TEST(PosixProcess, SignalsAreTakenOnce) {
    auto process = posix::make_process();
    // raise() returns only after the handler has run, so the flag can be checked at once. SIGINT
    // counts as a request to terminate, just as SIGTERM does above.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(process->take_terminate_signal());
    EXPECT_FALSE(process->take_terminate_signal());
    EXPECT_FALSE(process->take_hangup_signal());
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(process->take_hangup_signal());
    EXPECT_FALSE(process->take_hangup_signal());
    ASSERT_EQ(::raise(SIGPIPE), 0) << "ignored, not fatal";
}

// What an inherited descriptor is: looked at only, and one the door
// opened itself (close-on-exec) is never taken for the BBS's.
TEST(PosixProcess, HandleKinds) {
    auto process = posix::make_process();
    int sv[2], pipe_fds[2], master = -1, slave = -1;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    dk::testing::TempDir dir;
    const int log = ::open(dir.file("DOOR.LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A character device that is no terminal.
    const int null_device = ::open("/dev/null", O_RDWR);
    // TCP on the loopback: a listening socket, a connection to it (both
    // ends), a socket never connected; and a UDP socket.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int connected = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listening, nullptr, nullptr);
    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int closed = ::dup(log);
    ::close(closed);
    ASSERT_EQ(::fcntl(slave, F_SETFD, 0), 0);  // as inherited
    const struct {
        int fd;
        HandleKind kind;
    } cases[] = {
        {sv[0], HandleKind::socket}, {slave, HandleKind::terminal}, {pipe_fds[0], HandleKind::other},
        {log, HandleKind::other},    {own, HandleKind::own},        {closed, HandleKind::closed},
        {2000000000, HandleKind::closed}, {-1, HandleKind::closed},
        {null_device, HandleKind::other},
        {connected, HandleKind::socket}, {accepted, HandleKind::socket},
        {listening, HandleKind::listening_socket}, {unconnected, HandleKind::unconnected_socket},
        {datagram, HandleKind::datagram_socket},
    };
    for (const auto& c : cases) EXPECT_EQ(process->handle_kind(c.fd), c.kind) << c.fd;
    for (int fd : {sv[0], sv[1], pipe_fds[0], pipe_fds[1], master, slave, log, own, null_device, listening, connected,
                   accepted, unconnected, datagram})
        ::close(fd);
    EXPECT_EQ(dk::testing::read_path(dir.file("DOOR.LOG")), "");
}

// The handler takes no arguments, so it finds the pipe through this variable, which the child sets
// before registering it.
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
        // The same function is registered twice and must run once: the pipe brings "x", not "xx".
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
