// The door's end: the time settled and written back, the hang-up with its
// box, on_leave once, DoorDir left, and the exit safety net.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/files/dos_file.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/screen/local_screen.h"
#include "tests/support/kit_fixture.h"

namespace {

using dk::control;
using dk::config_state;
using dk::dropfile_state;
using dk::leave_state;
using dk::start_state;
using dk::Phase;
using dk::phase;

// Keeps what the sysop saw at each draw: row 12 and the box's corner.
class WatchingConsole : public dk::platform::FakeConsole {
public:
    void draw(const dk::screen::LocalScreen& screen) override {
        ++draws;
        rows.emplace_back(screen.row_text(12));
        corners.push_back(screen.cell(10, 30));
    }
    std::vector<std::string> rows;
    std::vector<dk::screen::Cell> corners;
};

int on_leave_calls;

class LeaveTest : public dk::testing::KitTest {
protected:
    LeaveTest() : cd_(dir.path()) {
        on_leave_calls = 0;
        dk::platform::install({&fake.line, &fake.clock, &fake.keyboard, &console, &fake.process});
    }

    // A short DOOR.SYS: remote at 38400 on the first port, or local.
    void start_with_door_sys(int minutes, bool remote) {
        dir.write("DOOR.SYS", "JOHN SMITH\r\n" + std::string(remote ? "1\r\n38400\r\n" : "0\r\n0\r\n") +
                                  std::to_string(minutes) + "\r\nG\r\n");
        dk::start();
        ASSERT_EQ(control.drop_file_kind, dk::kind_door_sys_short);
    }

    int leave(std::uint8_t errorlevel, bool hang_up) {
        const int status = dk::testing::exit_status([&] { dk::leave(errorlevel, hang_up); });
        if (status < 0) ADD_FAILURE() << "dk::leave returned";
        return status;
    }

    std::vector<std::string> door_sys_lines() const {
        std::vector<std::string> lines;
        std::string text = dir.read("DOOR.SYS");
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    dk::testing::TempDir dir;
    WatchingConsole console;

private:
    dk::testing::ChangeDir cd_;
};

TEST_F(LeaveTest, TimeIsSettledAndWrittenBack) {
    struct Case {
        std::uint16_t max_door_minutes;
        int elapsed_seconds;
        std::int16_t shown_left;       // what the minutes were when the door left
        const char* written_left;
        std::int16_t used_change;
    };
    const Case cases[] = {
        {30, 600, 20, "35", 0},   // 45 capped to 30, 15 held back and given back
        {0, 600, 35, "35", 0},
        {0, 659, 35, "35", 0},    // part of a minute is not counted
        {0, 600, 40, "40", -5},   // the sysop gave 5 minutes
        {0, 600, 30, "30", 5},    // the sysop took 5 minutes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written_left);
        control.reset();
        dk::reset_kit_for_tests();
        control.max_door_minutes = c.max_door_minutes;
        control.caller_minutes_used = 100;
        start_with_door_sys(45, false);
        fake.clock.advance(c.elapsed_seconds);
        control.minutes_left = c.shown_left;
        EXPECT_EQ(leave(10, false), 10);
        EXPECT_EQ(control.caller_minutes_used, 100 + c.used_change);
        auto lines = door_sys_lines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "John Smith");
        EXPECT_EQ(lines[3], c.written_left);
        EXPECT_EQ(phase(), Phase::ended);
        EXPECT_TRUE(dropfile_state.raw_lines.empty());
    }
}

TEST_F(LeaveTest, LocalHangUpShowsTheBoxWithoutTouchingDtr) {
    control.local_mode = 1;
    dk::start();
    dk::screen::local_screen().write("menu text");
    EXPECT_EQ(leave(11, true), 11);

    // "Terminating Call" is 16 wide: the box spans columns 30 to 49.
    bool shown = false;
    for (std::size_t i = 0; i < console.rows.size(); ++i) {
        if (console.rows[i].substr(31, 16) != "Terminating Call") continue;
        shown = true;
        EXPECT_EQ(console.corners[i].attr, 0x19);
        EXPECT_NE(console.corners[i].ch, ' ');
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(fake.line.dtr_drops, 0);
    EXPECT_EQ(fake.clock.waits, 0);

    auto& screen = dk::screen::local_screen();
    EXPECT_EQ(screen.row_text(12), std::string(80, ' '));
    EXPECT_EQ(screen.row_text(1), std::string(80, ' '));  // cleared at exit
    EXPECT_EQ(screen.window_bottom(), 25);
    EXPECT_EQ(screen.attribute(), 0x07);
    EXPECT_EQ(console.restores, 1);
}

TEST_F(LeaveTest, NoBoxWithoutHangUpOrText) {
    control.local_mode = 1;
    dk::start();
    control.terminating_call_text[0] = '\0';
    EXPECT_EQ(leave(11, true), 11);
    for (const std::string& row : console.rows) EXPECT_EQ(row.find("Terminating"), std::string::npos);
}

TEST_F(LeaveTest, RemoteHangUpLowersAndRaisesDtr) {
    start_with_door_sys(45, true);
    ASSERT_TRUE(fake.line.is_open());
    fake.clock.on_wait = [this] {
        if (!fake.line.dtr) fake.line.has_carrier = false;
    };
    const std::int64_t before = fake.clock.monotonic_ms();
    EXPECT_EQ(leave(2, true), 2);
    EXPECT_EQ(fake.line.dtr_drops, 1);
    EXPECT_TRUE(fake.line.dtr);
    EXPECT_FALSE(fake.line.is_open());
    EXPECT_LT(fake.clock.monotonic_ms() - before, 1000);
    EXPECT_EQ(door_sys_lines()[2], "38400");
}

TEST_F(LeaveTest, CarrierThatStaysIsWaitedForFiveSeconds) {
    start_with_door_sys(45, true);
    const std::int64_t before = fake.clock.monotonic_ms();
    EXPECT_EQ(leave(4, true), 4);
    const std::int64_t waited = fake.clock.monotonic_ms() - before;
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 5200);
    EXPECT_TRUE(fake.line.dtr);
}

TEST_F(LeaveTest, OutputIsWaitedForAtMost192Ticks) {
    start_with_door_sys(45, true);
    fake.line.pending_per_send = 1000000;  // never drains by itself
    const std::uint8_t byte = 'x';
    fake.line.send(&byte, 1);
    fake.line.has_carrier = false;
    const std::uint32_t before = fake.clock.ticks();
    EXPECT_EQ(leave(2, true), 2);
    const std::uint32_t waited = fake.clock.ticks() - before;
    EXPECT_GE(waited, 192u);
    EXPECT_LT(waited, 196u);
    EXPECT_EQ(fake.line.dtr_drops, 1);
}

TEST_F(LeaveTest, RemoteWithoutHangUpKeepsDtr) {
    start_with_door_sys(45, true);
    EXPECT_EQ(leave(1, false), 1);
    EXPECT_EQ(fake.line.dtr_drops, 0);
    EXPECT_FALSE(fake.line.is_open());
}

// While the door ends the passes serve nothing: on_leave that polls, sends
// and asks for a key with the carrier gone and the sysop's hang-up key
// waiting does not end the door a second time.
TEST_F(LeaveTest, OnLeaveThatPollsCannotEndTheDoorAgain) {
    start_with_door_sys(45, true);
    control.sysop_keys[dk::key_hang_up] = 0x2300;
    control.on_leave = [] {
        ++on_leave_calls;
        dk::poll();
        dk::send_string("Goodbye");
        (void)dk::wait_key(false);
    };
    fake.line.has_carrier = false;
    fake.keyboard.press(0x2300);
    control.minutes_left = 20;
    EXPECT_EQ(leave(10, false), 10);
    EXPECT_EQ(on_leave_calls, 1);
    EXPECT_EQ(fake.line.dtr_drops, 0);
    EXPECT_EQ(phase(), Phase::ended);
    EXPECT_NE(phase(), Phase::leaving);
    EXPECT_EQ(door_sys_lines()[3], "20");
}

// dk::leave from on_leave (which must not) is a move the phases refuse (a
// debug build stops on it); the end still runs once and writes the drop
// file back.
TEST_F(LeaveTest, LeaveFromOnLeaveEndsTheDoorOnce) {
    start_with_door_sys(45, false);
    control.on_leave = [] {
        ++on_leave_calls;
        dk::leave(11, false);
    };
    control.minutes_left = 20;
#ifdef NDEBUG
    EXPECT_EQ(leave(10, false), 11);
    EXPECT_EQ(on_leave_calls, 1);
    EXPECT_EQ(phase(), Phase::ended);
    EXPECT_EQ(door_sys_lines()[3], "20");
    EXPECT_NE(console.reports.find("from leaving to leaving was refused"), std::string::npos) << console.reports;
#else
    EXPECT_DEATH(leave(10, false), "");
#endif
}

TEST_F(LeaveTest, SafetyNetEndsAForgottenDoor) {
    start_with_door_sys(45, false);
    control.on_leave = [] { ++on_leave_calls; };
    control.minutes_left = 12;
    ASSERT_EQ(fake.process.exit_handlers.size(), 1u);

    // The process ends without dk::leave: the handlers run and return.
    for (auto handler : fake.process.exit_handlers) EXPECT_NO_THROW(handler());
    EXPECT_EQ(on_leave_calls, 1);
    EXPECT_EQ(phase(), Phase::ended);
    EXPECT_EQ(door_sys_lines()[3], "12");
    EXPECT_EQ(console.restores, 1);

    // Once only.
    for (auto handler : fake.process.exit_handlers) EXPECT_NO_THROW(handler());
    EXPECT_EQ(on_leave_calls, 1);
}

TEST_F(LeaveTest, SafetyNetAfterLeaveDoesNothing) {
    start_with_door_sys(45, false);
    control.on_leave = [] { ++on_leave_calls; };
    EXPECT_EQ(leave(10, false), 10);
    for (auto handler : fake.process.exit_handlers) EXPECT_NO_THROW(handler());
    EXPECT_EQ(on_leave_calls, 1);
}

// The write-back is skipped, the sysop told why, and the rest of the end
// still runs: the hook, the kit's end, the errorlevel.
TEST_F(LeaveTest, DropFileThatCannotBeRewrittenIsSkipped) {
    start_with_door_sys(45, false);
    control.on_leave = [] { ++on_leave_calls; };
    std::filesystem::remove(dir.file("DOOR.SYS"));
    std::filesystem::create_directory(dir.file("DOOR.SYS"));
    dir.write("DOOR.SYS/inside", "the BBS's");
    EXPECT_EQ(leave(10, false), 10);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("DOOR.SYS")));
    EXPECT_EQ(dir.read("DOOR.SYS/inside"), "the BBS's");
    EXPECT_NE(console.reports.find("DOOR.SYS left as it was: checking it failed"), std::string::npos)
        << console.reports;
    EXPECT_EQ(on_leave_calls, 1);
    EXPECT_EQ(phase(), Phase::ended);
    EXPECT_NE(phase(), Phase::leaving);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"DOOR.SYS"}) << "no new file left beside it";
}

TEST_F(LeaveTest, DoorDirIsLeftAtTheEnd) {
    std::filesystem::create_directory(dir.file("door"));
    dir.write("TAVLEN.CFG", "LocalMode\nDoorDir " + dir.file("door") + "\n");
    const std::string path = dir.file("TAVLEN.CFG");
    control.config_path = path.c_str();
    control.config_reader = dk::read_config;
    const std::string before = fake.process.current_dir();
    dk::start();
    ASSERT_NE(fake.process.current_dir(), before);
    EXPECT_EQ(leave(10, false), 10);
    EXPECT_EQ(fake.process.current_dir(), before);
    EXPECT_FALSE(config_state.door_dir_set);
}

TEST_F(LeaveTest, LeaveBeforeStartStartsTheKit) {
    control.local_mode = 1;
    control.on_leave = [] { ++on_leave_calls; };
    EXPECT_EQ(leave(10, false), 10);
    EXPECT_EQ(on_leave_calls, 1);
    EXPECT_EQ(phase(), Phase::ended);
}

}  // namespace
