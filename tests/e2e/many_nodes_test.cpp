// Many nodes at once: 32 doors, one per node, each on its own line, end
// their calls within the same 100 ms and all merge into one door log. The
// door log's lock keeps the blocks whole; a lock held by another process
// is waited out.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace proof;

// Runs 32 doors side by side, each in its own node directory, and checks that their calls merge
// into one shared door log without damage. Nodes lays out the directories, start_all brings every
// door to its menu, quit_all sends the Q burst, and expect_all_ended waits for the exits. Only
// then may expect_whole_blocks read the log, since a door still running might not have merged yet.
// The second test adds a forked process that holds the log's lock during the burst.
constexpr int node_count = 32;

// The name as the banner check expects it: node 7 has CALLER 7 in its DOOR.SYS and is looked up as
// Caller 7.
std::string caller_of(int node) { return "Caller " + std::to_string(node); }

// root/node<N> for every node, beside the sample BBS, all logging into
// root/DOOR.LOG.
class Nodes {
public:
    Nodes() {
        bbs_.install_sample_bbs();
        for (int n = 1; n <= node_count; ++n) {
            std::string dir = bbs_.root() + "/node" + std::to_string(n);
            std::filesystem::create_directories(dir);
            std::string cfg = "BBSSFFAREA ..\\bbs\\SFFAREA.DAT\nBBSDISPLAY ..\\bbs\\display\\\n"
                              "LogFileName ..\\DOOR.LOG\nInactivityTimeout 120\nMaximumDoorTime 30\n";
            std::ofstream(dir + "/TAVLEN.CFG", std::ios::binary) << dos_text(cfg);
            std::vector<std::string> lines = NodeDir::door_sys_lines();
            lines[3] = std::to_string(n);
            lines[9] = "CALLER " + std::to_string(n);
            std::string text;
            for (const auto& l : lines) text += l + "\r\n";
            std::ofstream(dir + "/DOOR.SYS", std::ios::binary) << text;
            dirs_.push_back(dir);
        }
    }
    const std::string& dir(int node) const { return dirs_[static_cast<std::size_t>(node - 1)]; }
    std::string door_log() const { return bbs_.root() + "/DOOR.LOG"; }

private:
    // Provides the root that holds all node directories, so a Nodes object has to outlive the
    // doors started from it. The tests declare it first for that order of destruction.
    NodeDir bbs_;
    std::vector<std::string> dirs_;
};

// Every door at its main menu.
std::vector<std::unique_ptr<Caller>> start_all(const Nodes& nodes) {
    std::vector<std::unique_ptr<Caller>> doors;
    for (int n = 1; n <= node_count; ++n) {
        Caller::Options o;
        o.dir = nodes.dir(n);
        doors.push_back(std::make_unique<Caller>(o));
    }
    // A second loop, so that all doors start up together; waiting inside the first would start
    // them one after another.
    for (int n = 1; n <= node_count; ++n) {
        Caller& d = *doors[static_cast<std::size_t>(n - 1)];
        EXPECT_TRUE(d.started());
        EXPECT_TRUE(d.read_until("mins)? ", 20000)) << "node " << n << ": " << d.unread();
    }
    return doors;
}

// The process's state letter in /proc (T: stopped).
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// All doors quit within one burst, however long the sends take on a busy
// machine: each is stopped, gets its Q, and all go on at once. Returns how
// long the burst of going on took.
long quit_all(std::vector<std::unique_ptr<Caller>>& doors) {
    for (auto& d : doors) ::kill(d->pid(), SIGSTOP);
    for (auto& d : doors) {
        for (int i = 0; i < 2000 && state_of(d->pid()) != 'T'; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(state_of(d->pid()), 'T') << "door " << d->pid() << " stopped before its Q";
    }
    for (auto& d : doors) d->send("Q");
    auto began = Clock::now();
    for (auto& d : doors) ::kill(d->pid(), SIGCONT);
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
}

// The door log holds one whole block per node: three lines each, none
// interleaved, none missing, none twice.
void expect_whole_blocks(const std::string& log) {
    std::vector<std::string> lines = split_lines(log);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(3 * node_count)) << log;
    std::map<std::string, int> seen;
    // With 96 lines the blocks start at 0, 3, 6 and so on up to 93. The bound i + 2 keeps the
    // third line of a block within the vector.
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
        std::string block = lines[i] + "\n" + lines[i + 1] + "\n" + lines[i + 2] + "\n";
        std::string name;
        for (int n = 1; n <= node_count && name.empty(); ++n)
            if (is_entry_banner(lines[i], caller_of(n))) name = caller_of(n);
        ASSERT_FALSE(name.empty()) << "line " << i + 1 << " is no entry banner: " << lines[i];
        EXPECT_EQ(check_one_block(block, name, {"User is Returning to the BBS"}), "");
        ++seen[name];
    }
    // If node 5 had merged twice and node 6 not at all, the line count would still be 96, but only
    // 31 names would be seen; the loop below then names Caller 5.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(node_count));
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

// Waits for the doors one by one, so timeout_ms applies to each wait, not to the whole set. The
// files are looked at only after that door's exit.
void expect_all_ended(std::vector<std::unique_ptr<Caller>>& doors, const Nodes& nodes, int timeout_ms) {
    for (int n = 1; n <= node_count; ++n) {
        EXPECT_EQ(doors[static_cast<std::size_t>(n - 1)]->wait_exit(timeout_ms), 10) << "node " << n;
        EXPECT_FALSE(std::filesystem::exists(nodes.dir(n) + "/TAVLEN." + std::to_string(n))) << n;
        std::ifstream in(nodes.dir(n) + "/DOOR.SYS", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(check_door_sys_rewritten(text), "") << "node " << n;
    }
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ManyNodes, ThirtyTwoCallsEndingTogetherMergeWhole) {
    Nodes nodes;
    auto doors = start_all(nodes);
    // start_all records failures without stopping the test, so this ends it before Q is sent to
    // doors that never reached their menu.
    ASSERT_FALSE(::testing::Test::HasFailure());
    long burst_us = quit_all(doors);
    EXPECT_LT(burst_us, 100000);
    auto began = Clock::now();
    expect_all_ended(doors, nodes, 20000);
    long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    expect_whole_blocks(read_file(nodes.door_log()));
    std::printf("[many-nodes] %d doors quit within %ld us, all merged in %ld ms\n", node_count, burst_us,
                took);
}

TEST(ManyNodes, ALockHeldElsewhereIsWaitedOut) {
    Nodes nodes;
    auto doors = start_all(nodes);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Another process holds the door log's lock for three seconds.
    int ready[2];
    // The pipe tells the parent when the lock is truly held; without it the burst could come
    // before the lock.
    ASSERT_EQ(::pipe(ready), 0);
    const std::string log_path = nodes.door_log();
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // O_CREAT because no call has ended yet and the log may not exist. The child opens the
        // file itself, so the lock goes when the child exits.
        int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // _exit rather than exit or return, so the child does not run the parent's cleanup or
        // carry on with the tests.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
        ::sleep(3);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // With the parent's write end closed, a child that fails before writing makes read return 0,
    // and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    auto locked_at = Clock::now();

    long burst_us = quit_all(doors);
    EXPECT_LT(burst_us, 100000);
    // Nobody gets through while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A result of -1 means still running. The burst (under 0.1 s), the pause (1.5 s) and 32 waits
    // of 1 ms come to about 1.6 s, well inside the three seconds.
    for (auto& d : doors) EXPECT_EQ(d->wait_exit(1), -1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_all_ended(doors, nodes, 20000);
    long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - locked_at).count());
    // The clock starts slightly after the lock was taken, hence 2900 and not 3000.
    EXPECT_GE(took, 2900);
    expect_whole_blocks(read_file(nodes.door_log()));
    std::printf("[many-nodes] lock held 3 s: all %d merged %ld ms after it was taken\n", node_count, took);
}

}  // namespace
}  // namespace dk::testing
