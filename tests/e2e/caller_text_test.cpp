// A caller's name with terminal controls in the drop file (a title change,
// a screen clear, backspaces): the sysop's line on standard error and the
// door log show them as blanks, and the drop file goes back as read.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

constexpr int kStart = 30'000;  // the sanitizer build starts slowly
constexpr int kWait = 20'000;

bool has_control_byte(const std::string& text) {
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST(CallerText, ControlBytesInTheNameReachTheSysopAsBlanks) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    auto lines = NodeDir::door_sys_lines();
    lines[9] = "EVE\x1b]2;OWNED\a\x1b[2J\b\bX\x7f";
    node.write_door_sys(lines);
    Caller door(node.path());
    ASSERT_TRUE(door.read_until("ENTER CHOICE", kStart)) << door.stderr_text();
    door.send("q");
    ASSERT_EQ(door.wait_exit(kWait), 10) << door.stderr_text();

    // Read in name case, shown with blanks.
    const std::string shown = "Eve ]2;owned  [2j  x ";
    EXPECT_NE(door.stderr_text().find("Node 1: " + shown + ", errorlevel 10 (back to the BBS)"), std::string::npos)
        << door.stderr_text();
    EXPECT_FALSE(has_control_byte(door.stderr_text())) << door.stderr_text();
    const std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("TAVLEN - " + shown + " Entered At"), std::string::npos) << log;
    EXPECT_FALSE(has_control_byte(log)) << log;
    // The write-back keeps the bytes (upper case, as line 10 is written).
    const auto back = proof::split_lines(node.read("DOOR.SYS"));
    ASSERT_EQ(back.size(), 52u);
    EXPECT_EQ(back[9], "EVE\x1b]2;OWNED\a\x1b[2J\b\bX\x7f");
    EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
}

}  // namespace
}  // namespace dk::testing
