// The sysop's channel stalled: the real door with standard error a pipe
// that is full and that nobody reads (a BBS that logs its doors' standard
// error and has stopped reading it). The sysop's lines are dropped, never
// waited for: the call ends at once however it ends, with its errorlevel
// and its drop file written back, and the lines are counted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

namespace dk::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStart = 30'000;  // the sanitizer build starts slowly
constexpr int kPrompt = 5'000;  // the end of a call, once asked for

// A FIFO with a reader that never reads, filled to the brim.
class FullPipe {
public:
    explicit FullPipe(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string chunk(4096, 'x');
        while (::write(writer, chunk.data(), chunk.size()) > 0) {
        }
        // The last bytes of room too, one at a time.
        while (::write(writer, "x", 1) > 0) {
        }
        ::close(writer);
    }
    ~FullPipe() {
        if (reader_ >= 0) ::close(reader_);
    }
    // Everything in the pipe that is not the filling.
    std::string drain_lines() const {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(reader_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        const std::size_t text = got.find_first_not_of('x');
        return text == std::string::npos ? std::string() : got.substr(text);
    }

private:
    int reader_ = -1;
};

TEST(StalledStderr, AFullStandardErrorPipeNeverHoldsUpTheEndOfTheCall) {
    enum class End { quit, hang_up, terminate };
    const struct {
        const char* name;
        End end;
        int errorlevel;
    } cases[] = {
        {"Q at the main menu", End::quit, 10},
        {"the caller hangs up", End::hang_up, 1},
        {"SIGTERM from the BBS", End::terminate, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        node.install_sample_bbs();
        node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
        node.write_door_sys(NodeDir::door_sys_lines());
        FullPipe pipe(node.file("stderr.fifo"));
        Caller::Options options;
        options.dir = node.path();
        options.stderr_file = node.file("stderr.fifo");
        Caller door(options);
        ASSERT_TRUE(door.read_until("ENTER CHOICE", kStart));
        const auto asked = Clock::now();
        switch (c.end) {
        case End::quit: door.send("q"); break;
        case End::hang_up: door.close(); break;
        case End::terminate: door.kill(SIGTERM); break;
        }
        const int status = door.wait_exit(kPrompt);
        const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        std::printf("[sysop channel] %s: errorlevel %d after %lld ms\n", c.name, status,
                    static_cast<long long>(took_ms));
        EXPECT_EQ(status, c.errorlevel);
        if (status < 0) door.kill(SIGKILL);
        EXPECT_EQ(proof::check_door_sys_rewritten(node.read("DOOR.SYS")), "");
        EXPECT_NE(node.read("DOOR.LOG").find("Exited At"), std::string::npos);
        // The line of the call's end was dropped, not left half-written.
        EXPECT_EQ(pipe.drain_lines(), "");
    }
}

// Once the pipe takes bytes again, the next line says how many were lost:
// a second door on node 1 of the same installation says at its start that
// it goes on without a console, into the full pipe.
TEST(StalledStderr, TheDroppedLinesAreCountedWhenThePipeTakesBytesAgain) {
    NodeDir node;
    node.install_sample_bbs();
    node.write_config({"SystemName The Keel & Compass BBS", "STRIPHEADER 1"});
    node.write_door_sys(NodeDir::door_sys_lines());
    Caller::Options first_options;
    first_options.dir = node.path();
    first_options.env = {{"XDG_RUNTIME_DIR", node.root()}};
    Caller first(first_options);
    ASSERT_TRUE(first.read_until("ENTER CHOICE", kStart)) << first.stderr_text();

    NodeDir other(1);
    other.install_sample_bbs();
    other.write_door_sys(NodeDir::door_sys_lines());
    FullPipe pipe(other.file("stderr.fifo"));
    Caller::Options options;
    options.dir = other.path();
    options.args = {node.file("TAVLEN.CFG")};
    options.env = {{"XDG_RUNTIME_DIR", node.root()}};
    options.stderr_file = other.file("stderr.fifo");
    Caller second(options);
    ASSERT_TRUE(second.read_until("ENTER CHOICE", kStart));
    EXPECT_EQ(pipe.drain_lines(), "");  // its line about the console was dropped
    second.send("q");
    EXPECT_EQ(second.wait_exit(kPrompt), 10);
    EXPECT_EQ(pipe.drain_lines(), "1 sysop lines dropped\nNode 1: John Smith, errorlevel 10 (back to the BBS)\n");
    EXPECT_EQ(proof::check_door_sys_rewritten(other.read("DOOR.SYS")), "");
    first.send("q");
    EXPECT_EQ(first.wait_exit(kPrompt), 10);
}

}  // namespace
}  // namespace dk::testing
