// A caller who stops reading: the real door on a socket pair, the caller's
// end left unread in the middle of a nonstop view of a long list. The door
// must not wait for room for ever: the inactivity limit still runs, and the
// call ends with errorlevel 4 and its drop file written back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace proof;

constexpr int reach_ms = 30'000;     // the sanitizer build is slow
constexpr int inactivity_s = 15;
constexpr int slack_ms = 5'000;      // "a few seconds" over the limit

TEST(StalledCaller, StopsReadingDuringNonstopViewEndsAsInactivity) {
    NodeDir node;
    node.install_sample_bbs();
    // Several megabytes of list: far more than the socket's buffers hold.
    std::ofstream(node.bbs_file("files/utils/SFFILES.BBS"), std::ios::binary) << large_listing(40000);
    node.write_config({"LogFileName DOOR.LOG", "InactivityTimeout " + std::to_string(inactivity_s), "MaximumDoorTime 30",
                       "STRIPHEADER 1"});
    node.write_door_sys(NodeDir::door_sys_lines());

    Caller caller(node.path());
    ASSERT_TRUE(caller.read_until("mins)? ", reach_ms)) << caller.stderr_text();
    caller.send("1");
    ASSERT_TRUE(caller.read_until("ENTER ARCHIVE TYPE [A N Z V G P Q] (", reach_ms)) << caller.stderr_text();
    ASSERT_TRUE(caller.read_until("mins)? ", reach_ms));
    caller.send("V");
    ASSERT_TRUE(caller.read_until("MORE: ", reach_ms)) << caller.stderr_text();
    caller.send("N");
    ASSERT_TRUE(caller.read_until("entry 000100 of", reach_ms)) << caller.stderr_text();
    // The last key was N; from here on the caller reads nothing at all.
    const auto stalled_at = Clock::now();
    const int status = caller.wait_exit(inactivity_s * 1000 + slack_ms + 10'000, false);
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalled_at).count();
    std::printf("[stalled] status %d after %lld ms without reading (limit %d s)\n", status,
                static_cast<long long>(took_ms), inactivity_s);
    EXPECT_EQ(status, 4) << caller.stderr_text();
    EXPECT_LT(took_ms, inactivity_s * 1000 + slack_ms);

    // The drop file is written back with the minutes left, and the call's
    // block is in the door log.
    EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "");
    const std::string log = node.read("DOOR.LOG");
    EXPECT_NE(log.find("Exited At"), std::string::npos) << log;
    EXPECT_FALSE(node.exists("TAVLEN.1"));
    kill_all(processes_in(node.root()));
}

}  // namespace
}  // namespace dk::testing
