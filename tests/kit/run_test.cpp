#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/config.h"
#include "kit/kit_state.h"
#include "tests/kit/background_fixture.h"

namespace dk::testing {
namespace {

using RunTest = BackgroundTest;

// The after_shell hook is a lambda without captures, so what it sees has to go into variables at
// this level. They outlive a single test, which is why the counter is set to zero before use.
int after_shell_calls = 0;
bool shell_hook_in_hook = false;

TEST_F(RunTest, ChildTimeIsChargedOnce) {
    control.inactivity_timeout = 0;
    begin(true, 30);
    fake.clock.advance(20);
    poll();
    fake.process.on_child = [&](const platform::ChildSpec&) {
        // 20 s before the child plus 150 s in it make 170 s, past the minutes due at 60 and 120,
        // so 30 drops to 28. The check right after run shows that run itself charges them, and the
        // poll that follows must not take them again.
        fake.clock.advance(150);
        return true;
    };
    EXPECT_TRUE(run("arj a 3.ARJ 3.TXT"));
    EXPECT_EQ(control.minutes_left, 28);
    poll();
    fake.clock.advance(9);  // 179 s of door time: the first minute was due at 60
    poll();
    EXPECT_EQ(control.minutes_left, 28);
    fake.clock.advance(1);
    poll();
    EXPECT_EQ(control.minutes_left, 27);

    ASSERT_EQ(fake.process.children.size(), 1u);
    const platform::ChildSpec& child = fake.process.children[0];
    EXPECT_EQ(child.program, "/bin/sh");
    // The command line travels as one argument after -c, so splitting it into words is left to the
    // shell.
    EXPECT_EQ(child.args, (std::vector<std::string>{"-c", "arj a 3.ARJ 3.TXT"}));
    EXPECT_EQ(child.line.in_fd, 100);  // the line was handed over
    EXPECT_FALSE(fake.line.released);
    EXPECT_EQ(fake.console.suspends, 1);
    EXPECT_EQ(fake.console.resumes, 1);
}

TEST_F(RunTest, InterpreterFromComspecWithFallback) {
    begin(false);
    fake.process.env["COMSPEC"] = "/opt/dos/command";
    // Refuses every program but /bin/sh, so the COMSPEC interpreter is tried first, fails, and the
    // fallback gets the same command.
    fake.process.on_child = [](const platform::ChildSpec& s) { return s.program == "/bin/sh"; };
    EXPECT_TRUE(run("pkzip 1.ZIP 1.TXT"));
    ASSERT_EQ(fake.process.children.size(), 2u);
    EXPECT_EQ(fake.process.children[0].program, "/opt/dos/command");
    EXPECT_EQ(fake.process.children[1].program, "/bin/sh");
    EXPECT_EQ(fake.process.children[1].line.in_fd, -1);  // a local call hands no line

    // With both interpreters refused there is nothing left to try and run reports false. A null
    // command also gives false, and sets error_bad_argument.
    fake.process.on_child = [](const platform::ChildSpec&) { return false; };
    EXPECT_FALSE(run("pkzip 1.ZIP 1.TXT"));
    EXPECT_FALSE(run(nullptr));
    EXPECT_EQ(control.error_code, error_bad_argument);
}

TEST_F(RunTest, ScreenDirectoryAndKeysComeBack) {
    TempDir home, elsewhere;
    ChangeDir in_home(home.path());
    begin(true);
    auto& screen = screen::local_screen();
    screen.set_attribute(0x1E);
    screen.write("before the child");
    screen.go_to(6, 9);
    const screen::Snapshot before = screen.save();
    // This key is waiting before the child starts, and two more inputs arrive during it. After run
    // none of the three may reach wait_key.
    queue_key('q');
    fake.clock.advance(100);

    bool cleared = false;
    fake.process.on_child = [&](const platform::ChildSpec&) {
        // Looked at from inside the callback because run puts the old screen back before it
        // returns. The child must find a blank first row in attribute 0x07, not the 0x1E set
        // above.
        cleared = screen.row_text(1) == std::string(80, ' ') && screen.cell(1, 1).attr == 0x07;
        fake.line.type("typed by the caller");
        fake.keyboard.type("typed by the sysop");
        EXPECT_TRUE(fake.process.change_dir(elsewhere.path()));
        return true;
    };
    run("true");
    EXPECT_TRUE(cleared);
    EXPECT_EQ(screen.save().cells, before.cells);
    EXPECT_EQ(screen.cursor_row(), 6);
    EXPECT_EQ(screen.cursor_col(), 9);
    // Both paths are made canonical, since a temporary directory may be reached through a symbolic
    // link and then be spelled in two ways.
    EXPECT_EQ(std::filesystem::canonical(fake.process.current_dir()),
              std::filesystem::canonical(home.path()));
    EXPECT_TRUE(fake.line.input.empty());
    EXPECT_TRUE(fake.keyboard.keys.empty());
    EXPECT_EQ(wait_key(false), 0);
    EXPECT_EQ(poll_state.last_key_time, steady_seconds());  // inactivity counts afresh
}

// A transfer's receiver sends its last protocol bytes after the sender has
// ended ("**\x18B08..." holds a 2, a main menu choice): none of them is a
// key. The line is read away until it has been quiet for a quarter second.
TEST_F(RunTest, LineSettlesAfterTheChild) {
    begin(true);
    // The literal is split after \x18 because B and the digits behind it are hex digits and would
    // be read as part of the escape.
    const std::string trailer = "**\x18" "B0800000000022d\r\n";
    fake.process.on_child = [&](const platform::ChildSpec&) {
        fake.clock.advance(2);
        return true;
    };
    int waits = 0;
    fake.clock.on_wait = [&] {
        if (++waits <= 2) fake.line.type(trailer);  // while the line settles
    };
    fake.clock.max_wait_ms = 100;
    const std::int64_t before = fake.clock.monotonic_ms();
    run("dsz port 1 sz 1.TXT");
    EXPECT_TRUE(fake.line.input.empty());
    EXPECT_EQ(wait_key(false), 0);
    // 2000 ms of child, two waits of 100 ms that each brought more bytes, then 250 ms of quiet: at
    // least 2450 ms.
    EXPECT_GE(fake.clock.monotonic_ms() - before, 2000 + 2 * 100 + 250) << "quiet for 250 ms after the last";
    fake.line.type("2");
    EXPECT_EQ(wait_key(false), '2') << "what comes after is the caller's";

    // A line that never goes quiet is given up on after a few seconds.
    fake.clock.on_wait = [&] { fake.line.type(trailer); };
    const std::int64_t again = fake.clock.monotonic_ms();
    run("dsz port 1 sz 1.TXT");
    // Now every wait brings new bytes, so the quiet spell never comes. The bound is 2000 ms of
    // child, 3000 ms of settling and one last wait of 100 ms.
    EXPECT_LE(fake.clock.monotonic_ms() - again, 2000 + 3000 + 100);
}

// A child cannot run past the caller's time: it gets what is left of it,
// and a child ended at the limit leaves the door ending with errorlevel 3.
TEST_F(RunTest, ChildIsBoundedByTheCallersTime) {
    begin(true, 2);
    fake.clock.advance(30);
    poll();
    fake.process.on_child = [&](const platform::ChildSpec& child) {
        // 30 s were used before the child and its limit is 90 s, so the extra 400 ms put the clock
        // at 120.4 s, just past the end of the two minutes. run still returns normally; the door
        // ends in the next poll.
        fake.clock.advance_ms(child.time_limit_ms + 400);  // ended at its limit
        return true;
    };
    run("dsz port 1 sz 1.ARJ");
    ASSERT_EQ(fake.process.children.size(), 1u);
    EXPECT_EQ(fake.process.children[0].time_limit_ms, (30 + 60) * 1000) << "30 s to the next minute, one more";
    EXPECT_EQ(exit_status([] { poll(); }), 3);
    EXPECT_NE(fake.line.sent.find(control.time_expired_text), std::string::npos);
}

// A child with the caller's line learns whether to escape control
// characters (unless the line is known to be clean, or EscapeControls
// says), starts where it is told, and has the caller's own descriptor
// watched for his hang-up; the sysop's shell is none of these.
TEST_F(RunTest, ChildGetsTheLinesNeeds) {
    const struct {
        bool clean;
        std::optional<bool> keyword;
        const char* escape;
    } cases[] = {
        {false, {}, "DOOR_LINE_ESCAPE=1"}, {true, {}, "DOOR_LINE_ESCAPE=0"},
        {true, true, "DOOR_LINE_ESCAPE=1"}, {false, false, "DOOR_LINE_ESCAPE=0"},
    };
    begin(true);
    for (const auto& c : cases) {
        fake.process.children.clear();
        fake.line.clean = c.clean;
        config_state.escape_controls = c.keyword;
        EXPECT_TRUE(run_in("/srv/bbs/node3", "dsz port 1 sz 3.ZIP"));
        ASSERT_EQ(fake.process.children.size(), 1u);
        const platform::ChildSpec& child = fake.process.children[0];
        EXPECT_EQ(child.environment, std::vector<std::string>{c.escape});
        EXPECT_EQ(child.dir, "/srv/bbs/node3");
        EXPECT_EQ(child.hangup_watch_fd, 100);
    }
    // Nothing of the line without one.
    begin(false);
    fake.process.children.clear();
    EXPECT_TRUE(run("pkzip 3.ZIP 3.TXT"));
    ASSERT_EQ(fake.process.children.size(), 1u);
    EXPECT_TRUE(fake.process.children[0].environment.empty());
    EXPECT_EQ(fake.process.children[0].hangup_watch_fd, -1);
}

// A command line whose program cannot be run is not started: the sysop is
// told why, the result says so, and nothing of the child's run happens.
TEST_F(RunTest, ProgramThatCannotBeRunIsNotStarted) {
    begin(true, 30);
    fake.process.command_problems["dsz"] = "dsz is not found along PATH (/usr/bin:/bin)";
    EXPECT_FALSE(run("dsz port 1 sz 3.ZIP"));
    EXPECT_TRUE(fake.process.children.empty());
    EXPECT_FALSE(fake.line.released);
    EXPECT_EQ(run_exit_status(), -1);
    EXPECT_EQ(run_problem(), "dsz is not found along PATH (/usr/bin:/bin)");
    EXPECT_EQ(control.error_code, error_file_not_found);
    EXPECT_NE(fake.console.reports.find("Node 1: dsz port 1 sz 3.ZIP was not run: dsz is not found along PATH"),
              std::string::npos)
        << fake.console.reports;
    EXPECT_EQ(fake.line.sent.find("not found"), std::string::npos) << "nothing of it for the caller";
    EXPECT_TRUE(run("pkzip 3.ZIP 3.TXT"));
    EXPECT_EQ(run_problem(), "");
}

TEST_F(RunTest, RunWaitsForOutputToLeave) {
    begin(true);
    fake.line.pending_per_send = 5;
    send_string("x");
    bool drained = false;
    fake.process.on_child = [&](const platform::ChildSpec&) {
        // Sampled at the moment the child starts, since output that drained later would look the
        // same once run is back.
        drained = !fake.line.output_pending();
        return true;
    };
    run("true");
    EXPECT_TRUE(drained);
}

TEST_F(RunTest, SysopShellIsNotCharged) {
    begin(true, 30);
    fake.console.has_terminal = true;
    fake.process.env["SHELL"] = "/bin/bash";
    control.after_shell = [] {
        ++after_shell_calls;
        shell_hook_in_hook = poll_state.in_hook;
    };
    after_shell_calls = 0;
    std::int64_t next_minute = poll_state.next_minute;
    fake.process.on_child = [&](const platform::ChildSpec&) {
        fake.clock.advance(300);
        return true;
    };
    fake.keyboard.press(alt_j);
    poll();
    ASSERT_EQ(fake.process.children.size(), 1u);
    EXPECT_EQ(fake.process.children[0].program, "/bin/bash");
    EXPECT_TRUE(fake.process.children[0].args.empty());
    EXPECT_EQ(fake.process.children[0].time_limit_ms, -1) << "the sysop's shell has no caller's time";
    EXPECT_EQ(control.minutes_left, 30);
    // The 300 s in the shell move the due time of the next minute by the same amount, so the part
    // of a minute already used stays used and the poll below still finds 30 minutes left.
    EXPECT_EQ(poll_state.next_minute, next_minute + 300);
    EXPECT_NE(fake.line.sent.find("\n\rPlease wait a moment...\n\r"), std::string::npos);
    EXPECT_NE(fake.line.sent.find("\n\r...Thanks for waiting\n\r\n\r"), std::string::npos);
    EXPECT_EQ(after_shell_calls, 1);
    EXPECT_TRUE(shell_hook_in_hook);
    poll();
    EXPECT_EQ(control.minutes_left, 30);

    // Ignored while a hook of the program runs.
    poll_state.in_hook = true;
    fake.keyboard.press(alt_j);
    poll();
    poll_state.in_hook = false;
    EXPECT_EQ(fake.process.children.size(), 1u);
}

TEST_F(RunTest, SysopShellNeedsATerminal) {
    begin(true);
    fake.console.has_terminal = false;
    fake.keyboard.press(alt_j);
    poll();
    EXPECT_TRUE(fake.process.children.empty());
    // The caller must not be told to wait for a shell that cannot open.
    EXPECT_EQ(fake.line.sent.find("Please wait"), std::string::npos);
}

}  // namespace
}  // namespace dk::testing
