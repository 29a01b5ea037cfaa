#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

// What came from the caller (his name, his page reason) reaches the door
// log with its control bytes blanked: it cannot rewrite what `tail -f`
// shows. The name itself stays as read.
TEST_F(NodeLog, CallerTextShowsItsControlBytesAsBlanks) {
    dk::set_text(dk::control.caller_name, "Eve\x1b]2;x\a\x1b[2J\b");
    open_node_log();
    log_event("the reason: \x1b[1A\rerased\x7f");
    fake.clock.advance(1);
    merge_node_log();
    EXPECT_EQ(dir.read("DOOR.LOG"),
              "         TAVLEN - Eve ]2;x  [2J  Entered At 09:05:03 on 03-07-1995.\r\n"
              "               the reason:  [1A erased .\r\n"
              "         TAVLEN - Eve ]2;x  [2J   Exited At 09:05:04 on 03-07-1995.\r\n");
    EXPECT_STREQ(dk::control.caller_name, "Eve\x1b]2;x\a\x1b[2J\b");
}

TEST_F(NodeLog, NamedAfterTheNodeAndEmptiedAtOpen) {
    dk::control.node_number = 12;
    dir.write("TAVLEN.12", "left by a crash\r\n");
    open_node_log();
    EXPECT_EQ(dir.read("TAVLEN.12"), entered);
}

// Runs of the same event: its first line, then the count of the rest.
TEST_F(NodeLog, RepeatedEventsAreCounted) {
    struct Case {
        std::vector<std::string> events;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"A", "A", "A", "A", "B"}, {"A", "Last line repeated 3 times", "B"}},
        {{"A", "A", "B", "B", "B"}, {"A", "A", "B", "Last line repeated 2 times"}},
        {{"A", "B", "A"}, {"A", "B", "A"}},
        {{"A", "A", "A", "B", "A", "A", "A"},
         {"A", "Last line repeated 2 times", "B", "A", "Last line repeated 2 times"}},
    };
    for (const Case& c : cases) {
        reset_node_log_state();
        ::unlink(dir.file("DOOR.LOG").c_str());
        open_node_log();
        for (const std::string& e : c.events) log_event(e);
        merge_node_log();
        std::string expected = entered;
        for (const std::string& l : c.lines) expected += "               " + l + ".\r\n";
        expected += "         TAVLEN - John Smith  Exited At 09:05:03 on 03-07-1995.\r\n";
        EXPECT_EQ(dir.read("DOOR.LOG"), expected) << ::testing::PrintToString(c.events);
    }
}

// A caller holding Enter at a menu: the log grows by one line, not by one a key.
TEST_F(NodeLog, AKeyHeldDownCannotFillTheDisk) {
    open_node_log();
    for (int i = 0; i < 100000; ++i) log_event("INVALID selection at archive menu");
    EXPECT_EQ(node_log(), entered + "               INVALID selection at archive menu.\r\n");
    merge_node_log();
    EXPECT_NE(dir.read("DOOR.LOG").find("               Last line repeated 99999 times.\r\n"), std::string::npos);
}

// Something planted where the node log goes is not written through, and
// nothing waits on it: the run goes on without a node log.
TEST_F(NodeLog, PlantedLinkOrPipeIsNotOpened) {
    dir.write("victim", "precious\n");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("TAVLEN.1").c_str()), 0);
    open_node_log();
    EXPECT_FALSE(node_log_open());
    EXPECT_EQ(dir.read("victim"), "precious\n");
    EXPECT_NE(fake.console.reports.find("\aTemporary Logfile Open Error:  TAVLEN.1 (Too many levels of symbolic links)\a"),
              std::string::npos)
        << fake.console.reports;
    ::unlink(dir.file("TAVLEN.1").c_str());
    ASSERT_EQ(::mkfifo(dir.file("TAVLEN.1").c_str(), 0644), 0);
    open_node_log();   // would wait for a reader for good if it blocked
    EXPECT_FALSE(node_log_open());
    EXPECT_NE(fake.console.reports.find("\aTemporary Logfile Open Error:  TAVLEN.1 (not a regular file)\a"),
              std::string::npos)
        << fake.console.reports;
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
    EXPECT_NE(fake.console.reports.find("\aTemporary Logfile Open Error:  TAVLEN.1 (Is a directory)\a"),
              std::string::npos)
        << fake.console.reports;
    EXPECT_EQ(fake.line.sent, "");
    merge_node_log();
    EXPECT_FALSE(exists("DOOR.LOG"));
}

// A door log that cannot be opened, whatever the reason but a lock, is
// given up at once; the call's events stay in the node log for the sysop.
TEST_F(NodeLog, DoorLogThatCannotBeOpenedIsToldAtOnceAndTheNodeLogKept) {
    struct Case {
        const char* name;
        const char* door_log;
        int refusal;   // an open failed through the file seam; 0 for none
        const char* told;
    };
    const Case cases[] = {
        {"missing directory", "NO\\SUCH\\DOOR.LOG", 0, "No such file or directory"},
        {"permission refused", "DOOR.LOG", EACCES, "Permission denied"},
        {"a directory", "LOGDIR", 0, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_node_log_state();
        fake.files.clear_faults();
        fake.console.reports.clear();
        mkdir("LOGDIR");
        dk::set_text(dk::control.log_file_name, c.door_log);
        open_node_log();
        log_event("kept");
        if (c.refusal != 0)
            fake.files.fail({.call = dk::platform::FileCall::open, .error = c.refusal, .path_part = "DOOR.LOG"});
        std::int64_t before = fake.clock.now();
        merge_node_log();
        EXPECT_LE(fake.clock.now() - before, 1) << "no waiting";
        EXPECT_NE(node_log().find("               kept.\r\n"), std::string::npos);
        EXPECT_NE(node_log().find("Exited"), std::string::npos);
        EXPECT_NE(fake.console.reports.find(c.told), std::string::npos) << fake.console.reports;
        EXPECT_NE(fake.console.reports.find("kept in TAVLEN.1"), std::string::npos);
        EXPECT_EQ(fake.line.sent, "") << "the caller sees none of it";
    }
}

// A door log that takes part of the block and then fills up is cut back to
// what it held; the whole block stays in the node log.
TEST_F(NodeLog, FailedAppendLeavesTheDoorLogAsItWas) {
    for (dk::platform::FileCall call : {dk::platform::FileCall::write, dk::platform::FileCall::sync}) {
        reset_node_log_state();
        fake.files.clear_faults();
        dir.write("DOOR.LOG", "earlier\r\n");
        open_node_log();
        for (int i = 0; i < 3000; ++i) log_event("event " + std::to_string(i));
        fake.files.fail({.call = call, .error = ENOSPC, .for_good = true, .path_part = "DOOR.LOG",
                         .partial = call == dk::platform::FileCall::write});
        merge_node_log();
        EXPECT_EQ(dir.read("DOOR.LOG"), "earlier\r\n");
        EXPECT_NE(node_log().find("event 2999.\r\n"), std::string::npos);
        EXPECT_NE(fake.console.reports.find("No space left on device"), std::string::npos);
    }
}

// A node log whose write failed part-way (a file-size limit, a full disk
// of its own) ends in a cut line and lacks the exit banner; the door log
// still gets a whole block: its whole lines, then the banner.
TEST_F(NodeLog, NodeLogCutShortStillGivesTheDoorLogAWholeBlock) {
    dir.write("DOOR.LOG", "earlier\r\n");
    open_node_log();
    log_event("event 0");
    fake.files.fail({.call = dk::platform::FileCall::write, .nth = 1, .error = EFBIG, .for_good = true,
                     .path_part = "TAVLEN.1", .partial = true});
    log_event("event 1 that is cut");
    log_event("event 2 that is lost");
    ASSERT_EQ(node_log().find("event 2"), std::string::npos);
    ASSERT_EQ(node_log().substr(node_log().size() - 4), " eve") << "cut mid-line: " << node_log();
    merge_node_log();
    const std::string log = dir.read("DOOR.LOG");
    EXPECT_EQ(log, "earlier\r\n" + entered + "               event 0.\r\n"
                   "         TAVLEN - John Smith  Exited At 09:05:03 on 03-07-1995.\r\n");
    EXPECT_NE(fake.console.reports.find("Temporary Logfile Write Error:  TAVLEN.1 (File too large), some events were lost"),
              std::string::npos)
        << fake.console.reports;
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
    EXPECT_NE(node_log().find("Exited"), std::string::npos) << "kept for the sysop";
    EXPECT_NE(fake.console.reports.find("held by another node"), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
