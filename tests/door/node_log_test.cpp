#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "door/node_log.h"
#include "kit/platform/posix_parts.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

// 7 March 1995, 09:05:03 (the fake clock's local time is UTC).
constexpr std::int64_t march_7_1995 = 794567103;

class NodeLog : public DoorTest {
protected:
    NodeLog() { set_clock(march_7_1995); }

    // A child process that holds an exclusive flock on the file for ms
    // milliseconds (or until killed) and tells us once it has it.
    pid_t hold_lock(const std::string& name, int ms) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::flock(fd, LOCK_EX);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            ::usleep(static_cast<useconds_t>(ms) * 1000);
            ::_exit(0);
        }
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        return pid;
    }
    static void reap(pid_t pid, bool kill_it) {
        if (kill_it) ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
    }

    const std::string entered = "         TAVLEN - John Smith Entered At 09:05:03 on 03-07-1995.\r\n";
};

TEST_F(NodeLog, BannersEventsAndMerge) {
    dir.write("DOOR.LOG", "earlier\r\n");
    open_node_log();
    ASSERT_TRUE(node_log_open());
    log_event("User is Returning to the BBS");
    EXPECT_EQ(node_log(), entered + "               User is Returning to the BBS.\r\n");
    fake.clock.advance(62);
    merge_node_log();
    EXPECT_EQ(dir.read("DOOR.LOG"),
              "earlier\r\n" + entered + "               User is Returning to the BBS.\r\n" +
                  "         TAVLEN - John Smith  Exited At 09:06:05 on 03-07-1995.\r\n");
    EXPECT_FALSE(exists("TAVLEN.1"));
    // Merged once: a second call (the exit safety net, say) adds nothing.
    merge_node_log();
    log_event("late");
    EXPECT_EQ(count_of(dir.read("DOOR.LOG"), "Exited"), 1);
}

TEST_F(NodeLog, NamedAfterTheNodeAndEmptiedAtOpen) {
    dk::control.node_number = 12;
    dir.write("TAVLEN.12", "left by a crash\r\n");
    open_node_log();
    EXPECT_EQ(dir.read("TAVLEN.12"), entered);
}

TEST_F(NodeLog, DisableLoggingKeepsNoLog) {
    dk::control.logging_disabled = 1;
    open_node_log();
    log_event("anything");
    merge_node_log();
    EXPECT_FALSE(exists("TAVLEN.1"));
    EXPECT_FALSE(exists("DOOR.LOG"));
}

TEST_F(NodeLog, OpenFailureTellsTheSysopOnly) {
    mkdir("TAVLEN.1");
    open_node_log();
    EXPECT_FALSE(node_log_open());
    EXPECT_NE(fake.console.reports.find("\aTemporary Logfile Open Error:  TAVLEN.1\a"), std::string::npos);
    EXPECT_EQ(fake.line.sent, "");
    merge_node_log();
    EXPECT_FALSE(exists("DOOR.LOG"));
}

TEST_F(NodeLog, DoorLogInAMissingDirectoryFailsAtOnce) {
    dk::set_text(dk::control.log_file_name, "NO\\SUCH\\DOOR.LOG");
    open_node_log();
    std::int64_t before = fake.clock.now();
    merge_node_log();
    EXPECT_LE(fake.clock.now() - before, 1);
    EXPECT_FALSE(exists("TAVLEN.1"));
}

TEST_F(NodeLog, LockHeldForASecondIsWaitedOut) {
    // Real time for this one: the other node lets go after a real second.
    auto real_clock = dk::platform::posix::make_clock();
    dk::platform::install({&fake.line, real_clock.get(), &fake.keyboard, &fake.console, &fake.process});
    dk::start_background_timers(real_clock->monotonic_ms() / 1000);
    open_node_log();
    log_event("waited");
    pid_t holder = hold_lock("DOOR.LOG", 1000);
    auto started = std::chrono::steady_clock::now();
    merge_node_log();
    auto waited = std::chrono::steady_clock::now() - started;
    reap(holder, false);
    dk::platform::install({&fake.line, &fake.clock, &fake.keyboard, &fake.console, &fake.process});
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_NE(dir.read("DOOR.LOG").find("               waited.\r\n"), std::string::npos);
    EXPECT_FALSE(exists("TAVLEN.1"));
}

TEST_F(NodeLog, LockHeldTooLongIsGivenUpAfterTwentyFiveSeconds) {
    open_node_log();
    pid_t holder = hold_lock("DOOR.LOG", 60000);
    std::int64_t before = fake.clock.now();
    int waits_before = fake.clock.waits;
    merge_node_log();
    std::int64_t waited = fake.clock.now() - before;
    reap(holder, true);
    EXPECT_GE(waited, 25);
    EXPECT_LE(waited, 27);
    EXPECT_GT(fake.clock.waits - waits_before, 10);   // it paused between tries
    EXPECT_EQ(dir.read("DOOR.LOG"), "");
    EXPECT_FALSE(exists("TAVLEN.1"));
}

TEST_F(NodeLog, LeaveFromInsideTheWaitDeletesAndNeverAppends) {
    open_node_log();
    log_event("only once");
    pid_t holder = hold_lock("DOOR.LOG", 300);
    int nested = 0;
    // The kit ending the door again from a poll in the wait calls on_leave.
    fake.clock.on_wait = [&] {
        if (nested++ == 0) merge_node_log();
        ::usleep(20000);
    };
    merge_node_log();
    reap(holder, false);
    EXPECT_GE(nested, 1);
    EXPECT_FALSE(exists("TAVLEN.1"));
    EXPECT_EQ(dir.read("DOOR.LOG").find("only once"), std::string::npos);
}

TEST_F(NodeLog, LeaveFromInsideTheWaitThatEndsTheProcess) {
    open_node_log();
    pid_t holder = hold_lock("DOOR.LOG", 60000);
    fake.clock.on_wait = [] {
        merge_node_log();
        throw dk::platform::ProcessExit{1};
    };
    EXPECT_EQ(exit_status([] { merge_node_log(); }), 1);
    reap(holder, true);
    EXPECT_FALSE(exists("TAVLEN.1"));
    fake.clock.on_wait = nullptr;
    merge_node_log();   // the safety net afterwards does nothing
    EXPECT_EQ(dir.read("DOOR.LOG"), "");
}

}  // namespace
}  // namespace tavlen::testing
