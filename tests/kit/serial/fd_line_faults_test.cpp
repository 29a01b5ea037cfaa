// The caller's line when its system calls fail: reads, writes and polls
// made to fail through the syscall table, on a real socket pair otherwise.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "kit/io/syscall_faults.h"
#include "kit/platform/posix_parts.h"
#include "kit/serial/fd_line.h"
#include "tests/kit/serial/peer_reads.h"

namespace dk::platform {
namespace {

using io::Call;

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

class FaultyLine : public ::testing::Test {
protected:
    FaultyLine() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE() << "socketpair";
        line = posix::make_fd_line(sv[0], sv[0], 0, 0);
        if (!line->open(19200)) ADD_FAILURE() << "open";
    }
    ~FaultyLine() override {
        line.reset();
        for (int fd : sv) ::close(fd);
    }
    posix::PollableLine& pollable() { return dynamic_cast<posix::PollableLine&>(*line); }

    int sv[2] = {-1, -1};
    std::unique_ptr<Line> line;
    io::SyscallFaults faults;
};

// What a failed read means: nothing yet (EAGAIN), nothing at all (EINTR is
// tried again), or a caller who is gone (any hard error).
TEST_F(FaultyLine, AReadThatWouldBlockIsNotAHardError) {
    struct Case {
        int err;
        bool carrier_after;
        int key;  // what read_byte gives
    };
    const Case cases[] = {
        {EAGAIN, true, -1}, {EINTR, true, 'k'}, {EIO, false, -1}, {ECONNRESET, false, -1}, {ENOTCONN, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        line = posix::make_fd_line(sv[0], sv[0], 0, 0);
        ASSERT_TRUE(line->open(19200));
        ASSERT_EQ(::send(sv[1], "k", 1, 0), 1);
        faults.fail(Call::recv, 1, c.err);
        EXPECT_EQ(line->read_byte(), c.key);
        faults.heal(Call::recv);
        EXPECT_EQ(line->carrier(), c.carrier_after);
        if (c.carrier_after && c.key < 0) {
            EXPECT_EQ(line->read_byte(), 'k');  // still there for the next read
        } else if (!c.carrier_after) {
            EXPECT_EQ(line->bytes_waiting(), 0u);
            EXPECT_EQ(line->input_descriptor(), -1);
        }
        char scratch[8];
        while (::recv(sv[0], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }
}

// A write that would block keeps the text queued and sends it, whole and in
// order, once the line takes bytes again; a hard error is the caller gone,
// and from then on text is taken and goes nowhere, so no sender waits.
TEST_F(FaultyLine, AWriteThatWouldBlockQueuesAndAFailedOneLosesTheCaller) {
    faults.fail(Call::send, 1, EAGAIN, 0);
    EXPECT_EQ(line->send(bytes("hello "), 6), 6u);
    EXPECT_TRUE(line->output_pending());
    EXPECT_TRUE(pollable().transmit_queued());
    EXPECT_TRUE(line->carrier());
    faults.heal(Call::send);
    EXPECT_EQ(line->send(bytes("world"), 5), 5u);
    line->output_pending();
    pollable().push_output();
    EXPECT_EQ(peer_reads(sv[1]), "hello world");
    EXPECT_FALSE(line->output_pending());

    faults.fail(Call::send, 1, EPIPE);
    EXPECT_EQ(line->send(bytes("lost"), 4), 4u);
    pollable().push_output();
    EXPECT_FALSE(line->carrier());
    EXPECT_FALSE(line->output_pending());
    EXPECT_EQ(line->send(bytes("nowhere"), 7), 7u);
    EXPECT_EQ(peer_reads(sv[1]), "");
}

// A look at the line that fails tells nothing about the caller: the
// carrier stays and the line goes on working.
TEST_F(FaultyLine, AFailedPollIsNoHangUp) {
    ASSERT_EQ(::send(sv[1], "ab", 2, 0), 2);
    faults.fail(Call::poll, 1, ENOMEM, 0);
    EXPECT_TRUE(line->carrier());
    EXPECT_GE(faults.calls(Call::poll), 1);
    EXPECT_EQ(line->bytes_waiting(), 2u);
    EXPECT_EQ(line->read_byte(), 'a');
    EXPECT_EQ(line->send(bytes("ok"), 2), 2u);
    pollable().push_output();
    EXPECT_EQ(peer_reads(sv[1]), "ok");
}

// Closing a line whose output cannot leave gives up at once when the wait
// for room fails, instead of spending the whole drain time.
TEST_F(FaultyLine, CloseDoesNotWaitOnAFailingPoll) {
    faults.fail(Call::send, 1, EAGAIN, 0);
    EXPECT_EQ(line->send(bytes("stuck"), 5), 5u);
    faults.fail(Call::poll, 1, EBADF, 0);
    const long polls_before = faults.calls(Call::poll);
    line->close();
    EXPECT_EQ(faults.calls(Call::poll), polls_before + 1);
    EXPECT_FALSE(line->is_open());
}

// The descriptors the line reopens for its own non-blocking access are
// closed with it: every descriptor it opened is closed at close.
TEST(FdLineDescriptors, APipeLineClosesWhatItOpened) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    {
        io::SyscallFaults faults;
        auto line = posix::make_fd_line(in[0], out[1], 0, 0);
        ASSERT_TRUE(line->open(19200));
        line->close();
        EXPECT_EQ(faults.calls(Call::open), 2);
        EXPECT_EQ(faults.calls(Call::close), 2);
    }
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// Where the private reopening cannot be had, the line still works on the
// BBS's own descriptor, looking before each read.
TEST(FdLineDescriptors, APipeThatCannotBeReopenedIsUsedAsItIs) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    {
        io::SyscallFaults faults;
        faults.fail(Call::open, 1, EACCES, 0);
        auto line = posix::make_fd_line(in[0], out[1], 0, 0);
        ASSERT_TRUE(line->open(19200));
        ASSERT_EQ(::write(in[1], "q", 1), 1);
        EXPECT_EQ(line->read_byte(), 'q');
        EXPECT_EQ(line->read_byte(), -1);  // nothing more: looked at, not blocked on
        EXPECT_EQ(line->send(bytes("r"), 1), 1u);
        line->close();
        char c = 0;
        EXPECT_EQ(::read(out[0], &c, 1), 1);
        EXPECT_EQ(c, 'r');
        EXPECT_EQ(faults.calls(Call::close), 0);
    }
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace dk::platform
