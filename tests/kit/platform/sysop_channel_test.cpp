// The sysop's lines: the writer that never waits on a channel that takes
// nothing, and the test of whether standard error is the caller's line.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/platform/posix_parts.h"
#include "kit/platform/sysop_lines.h"
#include "tests/support/kit_fixture.h"

namespace dk::platform {
namespace {

// A channel that takes at most `room` bytes in each offer (0: nothing), or
// is broken; what it took is kept.
struct TestChannel {
    std::vector<long> rooms;  // one per offer; the last repeats
    std::size_t offers = 0;
    std::string taken;
    SysopLineWriter::Take take() {
        return [this](const char* data, std::size_t n) -> long {
            const long room = rooms[offers < rooms.size() ? offers : rooms.size() - 1];
            ++offers;
            if (room < 0) return -1;
            const std::size_t took = static_cast<std::size_t>(room) < n ? static_cast<std::size_t>(room) : n;
            taken.append(data, took);
            return static_cast<long>(took);
        };
    }
};

TEST(SysopLineWriter, DropsWhatTheChannelCannotTakeAndTellsTheCountLater) {
    struct Case {
        const char* name;
        std::vector<long> rooms;          // the channel's room, offer by offer
        std::vector<std::string> lines;   // written in turn
        std::string taken;                // what reached the channel
        std::uint64_t dropped;            // not yet told at the end
    };
    const std::vector<Case> cases = {
        {"takes all", {1000}, {"one\n", "two\n"}, "one\ntwo\n", 0},
        {"takes nothing, ever", {0}, {"one\n", "two\n", "three\n"}, "", 3},
        {"full, then free again: the count first", {0, 1000}, {"one\n", "two\n"}, "1 sysop lines dropped\ntwo\n", 0},
        {"the count itself does not fit: counted on",
         {0, 0, 1000},
         {"one\n", "two\n", "three\n", "four\n"},
         "2 sysop lines dropped\nthree\nfour\n",
         0},
        {"a line taken in part is finished before the next, never torn",
         {4, 1000},
         {"abcdefgh\n", "next\n"},
         "abcdefgh\nnext\n",
         0},
        {"a part held while the channel stays full drops what follows",
         {4, 0, 0, 1000},
         {"abcdefgh\n", "second\n", "third\n", "fourth\n"},
         "abcdefgh\n2 sysop lines dropped\nfourth\n",
         0},
        {"broken: nothing more is offered", {-1}, {"one\n", "two\n"}, "", 2},
        {"empty text is no line", {0}, {"", ""}, "", 0},
    };
    for (const Case& c : cases) {
        TestChannel channel;
        channel.rooms = c.rooms;
        SysopLineWriter writer(channel.take());
        for (const std::string& line : c.lines) writer.write(line);
        EXPECT_EQ(channel.taken, c.taken) << c.name;
        EXPECT_EQ(writer.dropped(), c.dropped) << c.name;
        // Every offer was one call that returned: the writer never loops on
        // a channel that takes nothing.
        EXPECT_LE(channel.offers, 2 * c.lines.size() + 1) << c.name;
    }
}

// Standard error is the caller's line only when it is the very same file:
// the same pty (however opened), the same socket; never a pipe, a file or
// /dev/null that merely sits beside it.
TEST(SysopChannel, StandardErrorIsTheLineOnlyWhenItIsTheSameFile) {
    testing::TempDir dir;
    int master = -1, slave = -1;
    char pty_name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, pty_name, nullptr, nullptr), 0);
    const int slave_again = ::open(pty_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int slave_dup = ::dup(slave);
    int other_master = -1, other_slave = -1;
    ASSERT_EQ(::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
    int sockets[2], other_sockets[2], pipe_fds[2], other_pipe[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other_sockets), 0);
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(other_pipe, O_CLOEXEC), 0);
    const int socket_dup = ::dup(sockets[0]);
    const int file = ::open((dir.path() + "/err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int file_again = ::open((dir.path() + "/err").c_str(), O_RDWR | O_CLOEXEC);
    const int null_a = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int null_b = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    struct Case {
        const char* name;
        int err, line;
        bool same;
    };
    const Case cases[] = {
        {"pty: the same descriptor's copy", slave_dup, slave, true},
        {"pty: the slave opened again", slave_again, slave, true},
        {"pty: another pty", other_slave, slave, false},
        {"pty: its master", master, slave, false},
        {"socket: a copy of the caller's", socket_dup, sockets[0], true},
        {"socket: the other end", sockets[1], sockets[0], false},
        {"socket: another connection", other_sockets[0], sockets[0], false},
        {"pipe beside a socket line", pipe_fds[1], sockets[0], false},
        {"pipe: another pipe than the line's", pipe_fds[1], other_pipe[0], false},
        {"file beside a pty line", file, slave, false},
        {"file opened twice", file_again, file, true},
        {"/dev/null beside a socket line", null_a, sockets[0], false},
        {"/dev/null on both", null_a, null_b, false},
        {"closed", 999, slave, false},
    };
    for (const Case& c : cases) EXPECT_EQ(posix::same_open_file(c.err, c.line), c.same) << c.name;
    // A serial device is known by its name.
    EXPECT_TRUE(posix::same_file_as_path(slave_dup, pty_name));
    EXPECT_FALSE(posix::same_file_as_path(other_slave, pty_name));
    EXPECT_FALSE(posix::same_file_as_path(null_a, "/dev/null"));
    EXPECT_FALSE(posix::same_file_as_path(slave, dir.path() + "/missing"));
    for (int fd : {master, slave, slave_again, slave_dup, other_master, other_slave, sockets[0], sockets[1],
                   other_sockets[0], other_sockets[1], pipe_fds[0], pipe_fds[1], other_pipe[0], other_pipe[1], socket_dup, file, file_again,
                   null_a, null_b})
        ::close(fd);
}

}  // namespace
}  // namespace dk::platform
