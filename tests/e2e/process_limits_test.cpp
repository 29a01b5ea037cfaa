// The real door under the limits and signal settings a BBS may start it
// with: a file-size limit (ulimit -f) that a write of the call's end runs
// into, a descriptor limit at the start, signals ignored and blocked. Whatever the limit stops, the call ends
// with its errorlevel, soon, with the drop file written back where it
// could be, a door log that holds whole blocks only, and nothing of the
// door's own left behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace proof;

constexpr int reach_ms = 30'000;    // the sanitizer build is slow
// Only a door that hangs or waits on something takes this long.
constexpr long hang_ms = 20'000;

const char* const menu_prompt = "mins)? ";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
constexpr bool sanitized = false;
#endif

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

void expect_nothing_left_behind(const NodeDir& node) {
    for (const std::string& name : dir_entries(node.path()))
        EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left behind";
}

// The door started with the soft limit of `resource` at `most`, as a BBS's
// ulimit leaves it. Its standard error lives outside the node directory.
Caller::Options limited(const NodeDir& node, int resource, rlim_t most) {
    Caller::Options o;
    o.dir = node.path();
    o.stderr_file = node.root() + "/door.err";
    o.before_exec = [resource, most] {
        struct rlimit limit{};
        ::getrlimit(resource, &limit);
        limit.rlim_cur = most;
        ::setrlimit(resource, &limit);
    };
    return o;
}

// The limit meets, in turn, the door log (nearly at the limit already),
// the node log (grown past it by the call's events) and the drop file
// (larger than the limit).
TEST(FileSizeLimit, TheEndOfTheCallCompletesWhereverAWriteMeetsIt) {
    for (const std::string where : {"door log", "node log", "drop file"}) {
        SCOPED_TRACE(where);
        NodeDir node;
        node.install_sample_bbs();
        // Held-back minutes that the end must give back: 60 given, 30 usable.
        node.write_config({"STRIPHEADER 1", "LogFileName DOOR.LOG", "MaximumDoorTime 30"});
        node.write_door_sys(NodeDir::door_sys_lines());
        const std::string door_sys = node.read("DOOR.SYS");
        std::string old_log;
        for (int i = 0; i < 40; ++i) old_log += "         an earlier call's line " + std::to_string(i) + ".\r\n";

        rlim_t limit = 0;
        if (where == "door log") {
            node.write("DOOR.LOG", old_log);
            limit = old_log.size() + 10;
        } else if (where == "node log") {
            limit = door_sys.size() + 64;
        } else {
            limit = door_sys.size() - 64;
        }
        ASSERT_GT(limit, 256u) << "the node log's start must fit";

        Caller caller(limited(node, RLIMIT_FSIZE, limit));
        const auto started = Clock::now();
        ASSERT_TRUE(caller.read_until(menu_prompt, reach_ms)) << caller.stderr_text();
        if (where == "node log") {
            // Help and an empty choice in turn, until the node log is cut
            // at the limit.
            for (int round = 0; round < 40 && node.read("TAVLEN.1").size() < limit; ++round) {
                caller.send("?");
                ASSERT_TRUE(caller.read_until("Tavlen - the file list door", reach_ms)) << caller.stderr_text();
                caller.send(" ");
                ASSERT_TRUE(caller.read_until(menu_prompt, reach_ms)) << caller.stderr_text();
                caller.send("\r");
                ASSERT_TRUE(caller.read_until(menu_prompt, reach_ms)) << caller.stderr_text();
            }
            ASSERT_EQ(node.read("TAVLEN.1").size(), limit);
        }
        caller.send("Q");
        EXPECT_EQ(caller.wait_exit(hang_ms), 10) << caller.stderr_text();
        EXPECT_LT(ms_since(started), hang_ms + 0L);
        const std::string err = caller.stderr_text();

        if (where == "drop file") {
            EXPECT_TRUE(node.read("DOOR.SYS") == door_sys) << "byte for byte";
            EXPECT_NE(err.find("DOOR.SYS left as it was: writing failed (File too large)"), std::string::npos)
                << err;
        } else {
            EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "") << err;
        }

        const std::string log = node.read("DOOR.LOG");
        if (where == "door log") {
            EXPECT_TRUE(log == old_log) << "cut back to the earlier calls:\n" << log;
            EXPECT_NE(err.find("Door Logfile Error:  DOOR.LOG (File too large), this call's log kept in TAVLEN.1"),
                      std::string::npos)
                << err;
            const std::vector<std::string> kept = split_lines(node.read("TAVLEN.1"));
            ASSERT_FALSE(kept.empty());
            EXPECT_TRUE(is_entry_banner(kept.front(), "John Smith")) << kept.front();
            EXPECT_TRUE(is_exit_banner(kept.back(), "John Smith")) << kept.back();
        } else if (where == "node log") {
            // The door log, under the same limit, cannot take the block
            // with its exit banner either: it is left whole (empty here),
            // and the node log, cut where its write failed, kept.
            EXPECT_EQ(log, "");
            EXPECT_NE(err.find("Temporary Logfile Write Error:  TAVLEN.1 (File too large), some events were lost"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("Door Logfile Error:  DOOR.LOG (File too large), this call's log kept in TAVLEN.1"),
                      std::string::npos)
                << err;
            const std::vector<std::string> kept = split_lines(node.read("TAVLEN.1"));
            ASSERT_GE(kept.size(), 3u);
            EXPECT_TRUE(is_entry_banner(kept.front(), "John Smith")) << kept.front();
            EXPECT_EQ(kept[1], "               User choose to view help screen.");
        } else {
            EXPECT_EQ(check_one_block(log, "John Smith", {"User is Returning to the BBS"}), "");
            EXPECT_FALSE(node.exists("TAVLEN.1"));
        }
        expect_nothing_left_behind(node);
        kill_all(processes_in(node.root()));
    }
}

// Every descriptor limit from the least a program can start with: the
// door ends, soon, however far it got. What it could not open is named
// with the reason, never "not found"; a drop file it read is written back
// (the end keeps descriptors of its own for that); the door log holds the
// call's block whole or nothing.
TEST(DescriptorLimit, AtTheStartEveryFailureIsNamedAndTheEndCompletes) {
    for (rlim_t most = 4; most <= 16; ++most) {
        SCOPED_TRACE("descriptors " + std::to_string(most));
        NodeDir node;
        node.install_sample_bbs();
        node.write_config({"STRIPHEADER 1", "LogFileName DOOR.LOG", "MaximumDoorTime 30"});
        node.write_door_sys(NodeDir::door_sys_lines());
        const std::string door_sys = node.read("DOOR.SYS");
        Caller caller(limited(node, RLIMIT_NOFILE, most));
        const auto started = Clock::now();
        // The menu, or an end before it: the door never waits.
        if (caller.read_until(menu_prompt, reach_ms)) caller.send("Q");
        const int status = caller.wait_exit(hang_ms);
        EXPECT_LT(ms_since(started), hang_ms + 0L);
        const std::string err = caller.stderr_text();
        // A sanitizer's runtime needs descriptors of its own, and fails its
        // own checks without them: below that, the limit tests the runtime.
        if (sanitized && most < 16 && err.find("runtime error:") != std::string::npos) {
            kill_all(processes_in(node.root()));
            continue;
        }
        EXPECT_EQ(err.find("No drop file found"), std::string::npos) << err;
        EXPECT_EQ(err.find("left as it was"), std::string::npos) << err;
        const std::string log = node.exists("DOOR.LOG") ? node.read("DOOR.LOG") : "";
        switch (status) {
        case 0:  // the drop file itself would not open
            EXPECT_NE(err.find("Could not open .\\DOOR.SYS (" + node.file("DOOR.SYS") + "): Too many open files."),
                      std::string::npos)
                << err;
            EXPECT_TRUE(node.read("DOOR.SYS") == door_sys);
            EXPECT_EQ(log, "");
            break;
        case 12:  // the area file would not open
            EXPECT_NE(err.find("Error Opening ..\\bbs\\SFFAREA.DAT (Too many open files)!"), std::string::npos) << err;
            EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "");
            if (!log.empty()) {
                EXPECT_EQ(check_one_block(log, "John Smith", {"Error opening SFFAREA.DAT file"}), "");
            }
            break;
        case 10:
            EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "");
            EXPECT_EQ(check_one_block(log, "John Smith", {"User is Returning to the BBS"}), "");
            break;
        default: ADD_FAILURE() << "status " << status << ": " << err;
        }
        // Enough descriptors for everything: the whole call.
        if (most == 16) {
            EXPECT_EQ(status, 10) << err;
        }
        expect_nothing_left_behind(node);
        kill_all(processes_in(node.root()));
    }
}

// A signal set of /proc/<pid>/status ("SigIgn:", "SigBlk:", "SigCgt:").
std::uint64_t signal_set(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
    return ~std::uint64_t{0};
}

constexpr std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// A BBS that ignores SIGCHLD, SIGUSR1 and SIGXFSZ and blocks SIGHUP and
// SIGTERM: at the menu the door has nothing blocked, SIGCHLD back at its
// default, its own handlers for the signals that end a call, and the rest
// ignored as the BBS left it; a hang-up signal then ends the call as one.
TEST(InheritedSignals, OnlyWhatStandsInTheDoorsWayIsReset) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_config({"STRIPHEADER 1", "LogFileName DOOR.LOG", "MaximumDoorTime 30"});
    node.write_door_sys(NodeDir::door_sys_lines());
    Caller::Options o;
    o.dir = node.path();
    o.stderr_file = node.root() + "/door.err";
    o.before_exec = [] {
        for (int sig : {SIGCHLD, SIGUSR1, SIGXFSZ}) ::signal(sig, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGHUP);
        sigaddset(&blocked, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    };
    Caller caller(o);
    const auto started = Clock::now();
    ASSERT_TRUE(caller.read_until(menu_prompt, reach_ms)) << caller.stderr_text();
    EXPECT_EQ(signal_set(caller.pid(), "SigBlk:"), 0u);
    const std::uint64_t ignored = signal_set(caller.pid(), "SigIgn:");
    EXPECT_EQ(ignored & bit(SIGCHLD), 0u) << "SIGCHLD back at its default";
    EXPECT_NE(ignored & bit(SIGUSR1), 0u) << "SIGUSR1 ignored as the BBS left it";
    EXPECT_NE(ignored & bit(SIGXFSZ), 0u);
    EXPECT_NE(ignored & bit(SIGPIPE), 0u);
    const std::uint64_t caught = signal_set(caller.pid(), "SigCgt:");
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) EXPECT_NE(caught & bit(sig), 0u) << ::strsignal(sig);
    ::kill(caller.pid(), SIGHUP);
    EXPECT_EQ(caller.wait_exit(hang_ms), 1) << caller.stderr_text();
    EXPECT_LT(ms_since(started), hang_ms + 0L);
    EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "");
    const std::vector<std::string> lines = split_lines(node.read("DOOR.LOG"));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(is_entry_banner(lines.front(), "John Smith"));
    EXPECT_TRUE(is_exit_banner(lines.back(), "John Smith"));
    kill_all(processes_in(node.root()));
}

}  // namespace
}  // namespace dk::testing
