// The call's phase: the moves the table allows, a refused move, and a
// whole call through the real start, child run, chat and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {
namespace {

using PhaseTest = KitTest;

TEST_F(PhaseTest, TheTableAllowsTheCallsMovesOnly) {
    struct Case {
        Phase from, to;
        bool allowed;
        const char* why;
    };
    const Case cases[] = {
        {Phase::not_started, Phase::starting, true, "the first kit call"},
        {Phase::starting, Phase::reading_config, true, "dk::start hands over to the reader"},
        {Phase::reading_config, Phase::starting, true, "the reader hands back"},
        {Phase::starting, Phase::running, true, "the start is done"},
        {Phase::running, Phase::in_chat, true, "the chat key"},
        {Phase::in_chat, Phase::running, true, "the chat ends"},
        {Phase::starting, Phase::in_chat, true, "the chat key in a pass inside dk::start"},
        {Phase::in_chat, Phase::starting, true, "... back to the start"},
        {Phase::in_chat, Phase::running_child, true, "the shell key in a chat"},
        {Phase::running_child, Phase::in_chat, true, "... back to the chat"},
        {Phase::running, Phase::running_child, true, "dk::run"},
        {Phase::leaving, Phase::running_child, true, "a child of on_leave"},
        {Phase::running_child, Phase::leaving, true, "... back to the end"},
        {Phase::in_chat, Phase::leaving, true, "the hang-up key in a chat"},
        {Phase::reading_config, Phase::ended, true, "a critical start-up error"},
        {Phase::leaving, Phase::ended, true, "the end"},
        {Phase::ended, Phase::starting, true, "a kit call after the end"},

        {Phase::not_started, Phase::running, false, "running without a start"},
        {Phase::not_started, Phase::leaving, false, "dk::leave starts the kit first"},
        {Phase::running, Phase::reading_config, false, "the configuration read again mid-call"},
        {Phase::running, Phase::starting, false, "a second start"},
        {Phase::in_chat, Phase::in_chat, false, "a chat inside the chat"},
        {Phase::running_child, Phase::running_child, false, "a child inside a child"},
        {Phase::leaving, Phase::leaving, false, "dk::leave inside the end"},
        {Phase::leaving, Phase::running, false, "back from the end"},
        {Phase::ended, Phase::running, false, "resumed without a start"},
        {Phase::running, Phase::ended, false, "ended without leaving"},
        {Phase::in_chat, Phase::ended, false, "a chat ends the door only through dk::leave"},
        {Phase::not_started, Phase::in_chat, false, "dk::chat starts the kit first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(phase_move_allowed(c.from, c.to), c.allowed);
    }
}

TEST_F(PhaseTest, ARefusedMoveIsToldAndStaysPut) {
    // A debug build stops on it; a release build tells the sysop's console.
    set_phase_for_tests(Phase::running);
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(enter_phase(Phase::reading_config)), "");
    EXPECT_EQ(phase(), Phase::running);
#ifdef NDEBUG
    EXPECT_NE(fake.console.reports.find("from running to reading the configuration was refused"), std::string::npos)
        << fake.console.reports;
#endif
}

TEST_F(PhaseTest, AScopeMovesBackUnlessTheCallMovedOn) {
    set_phase_for_tests(Phase::running);
    {
        PhaseScope child(Phase::running_child);
        EXPECT_TRUE(child.entered());
        EXPECT_EQ(phase(), Phase::running_child);
    }
    EXPECT_EQ(phase(), Phase::running);
    {
        PhaseScope chat(Phase::in_chat);
        enter_phase(Phase::leaving);  // the hang-up key in the chat
    }
    EXPECT_EQ(phase(), Phase::leaving);
}

std::vector<std::string> seen;

void note(const char* where) { seen.push_back(std::string(where) + ": " + phase_name(phase())); }

TEST_F(PhaseTest, ACallGoesThroughItsPhases) {
    TempDir dir;
    ChangeDir cd(dir.path());
    dir.write("TAVLEN.CFG", "LocalMode\nSTRIPHEADER 1\n");
    const std::string path = dir.file("TAVLEN.CFG");
    control.config_path = path.c_str();
    control.config_reader = read_config;
    control.personality_module = [] { note("personality"); };
    control.on_config_line = [](const char*, const char*) { note("config line"); };
    control.after_chat = [] { note("after chat"); };
    control.on_leave = [] { note("on_leave"); };
    fake.process.on_child = [](const platform::ChildSpec&) {
        note("child");
        return true;
    };
    seen.clear();

    start();
    note("started");
    (void)run("true");
    note("after the child");
    fake.clock.on_wait = [this] { fake.keyboard.press(27); };
    chat();
    note("after the chat");
    EXPECT_EQ(exit_status([] { leave(10, false); }), 10);
    note("after the end");

    const std::vector<std::string> expected = {
        "personality: starting",           "config line: reading the configuration",
        "started: running",                "child: running a child",
        "after the child: running",        "after chat: running",
        "after the chat: running",         "on_leave: leaving",
        "after the end: ended",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace dk::testing
