// The calls through the table, the descriptor that closes itself, the poll
// set, and failures made at the Nth call.
#include "kit/io/syscall_faults.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "kit/io/calls.h"
#include "kit/io/fd.h"
#include "kit/io/poll_set.h"

namespace dk::io {
namespace {

struct Pair {
    Pair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        a.reset(sv[0]);
        b.reset(sv[1]);
    }
    Fd a, b;
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(IoCalls, TellMovedWouldBlockEndAndErrorApart) {
    Pair p;
    std::uint8_t buf[8];
    EXPECT_TRUE(io::recv(p.a.get(), buf, sizeof buf, MSG_DONTWAIT).would_block());
    const IoResult w = io::send(p.b.get(), "hi", 2, MSG_NOSIGNAL);
    EXPECT_TRUE(w.moved());
    EXPECT_EQ(w.count, 2u);
    const IoResult r = io::read(p.a.get(), buf, sizeof buf);
    EXPECT_TRUE(r.moved());
    EXPECT_EQ(r.count, 2u);
    p.b.reset();
    EXPECT_TRUE(io::read(p.a.get(), buf, sizeof buf).ended());
    const IoResult broken = io::send(p.a.get(), "x", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(broken.failed());
    EXPECT_EQ(broken.error, EPIPE);
    const IoResult bad = io::write(-1, "x", 1);
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(bad.error, EBADF);
}

TEST(Fd, ClosesItsDescriptorOnceWhereverItWasMoved) {
    int raw = -1;
    {
        Pair p;
        raw = p.a.get();
        Fd moved = std::move(p.a);
        EXPECT_FALSE(p.a.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    Pair p;
    const int kept = p.a.release();
    p.a.reset();
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

TEST(PollSet, ReportsEventsPerSlot) {
    Pair p;
    PollSet set;
    const auto in = set.add(p.a.get(), POLLIN);
    const auto off = set.add(p.b.get(), POLLIN);
    set.disable(off);
    IoResult r = set.wait(0);
    ASSERT_TRUE(r.moved());
    EXPECT_EQ(r.count, 0u);
    ASSERT_TRUE(io::send(p.b.get(), "k", 1, 0).moved());
    r = set.wait(1000);
    EXPECT_EQ(r.count, 1u);
    EXPECT_TRUE(set.readable(in));
    EXPECT_FALSE(set.broken(in));
    set.set_events(in, POLLOUT);
    set.wait(0);
    EXPECT_TRUE(set.writable(in));
    EXPECT_FALSE(set.readable(in));
}

// Each kind counts on its own; the Nth call fails with the errno given,
// the calls around it go through to the real ones, and the table is the
// C library's again when the faults end.
TEST(SyscallFaults, FailTheNthCallOfAKindAndPutTheTableBack) {
    Pair p;
    {
        SyscallFaults faults;
        faults.fail(Call::send, 2, EIO);
        EXPECT_TRUE(io::send(p.a.get(), "1", 1, 0).moved());
        const IoResult second = io::send(p.a.get(), "2", 1, 0);
        EXPECT_TRUE(second.failed());
        EXPECT_EQ(second.error, EIO);
        EXPECT_TRUE(io::send(p.a.get(), "3", 1, 0).moved());
        EXPECT_EQ(faults.calls(Call::send), 3);
        EXPECT_EQ(faults.failures(Call::send), 1);
        EXPECT_EQ(faults.calls(Call::recv), 0);

        // For good from the next one on, until healed.
        faults.fail(Call::recv, 1, ECONNRESET, 0);
        std::uint8_t buf[4];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(io::recv(p.b.get(), buf, sizeof buf, 0).error, ECONNRESET);
        faults.heal(Call::recv);
        const IoResult r = io::recv(p.b.get(), buf, sizeof buf, 0);
        EXPECT_TRUE(r.moved());
        EXPECT_EQ(r.count, 2u);  // "1" and "3": the failed send sent nothing
    }
    EXPECT_EQ(sys().send, libc_syscalls().send);
    EXPECT_EQ(sys().recv, libc_syscalls().recv);
}

// EINTR is not a failure: the wrappers try again, the poll set's wait
// either goes on or hands the interruption back.
TEST(SyscallFaults, InterruptedCallsAreTriedAgain) {
    Pair p;
    SyscallFaults faults;
    faults.fail(Call::write, 1, EINTR, 2);
    const IoResult w = io::write(p.a.get(), "ab", 2);
    EXPECT_TRUE(w.moved());
    EXPECT_EQ(w.count, 2u);
    EXPECT_EQ(faults.calls(Call::write), 3);

    PollSet set;
    const auto slot = set.add(p.b.get(), POLLIN);
    faults.fail(Call::poll, 1, EINTR);
    EXPECT_TRUE(set.wait(1000).would_block());
    faults.fail(Call::poll, 1, EINTR);
    const IoResult r = set.wait_through_signals(1000);
    EXPECT_EQ(r.count, 1u);
    EXPECT_TRUE(set.readable(slot));
    faults.fail(Call::poll, 1, ENOMEM);
    const IoResult bad = set.wait(0);
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(bad.error, ENOMEM);
}

// A failed close still lets the descriptor go: the owner never closes it
// twice (which could close someone else's descriptor of that number).
TEST(SyscallFaults, AFailedCloseIsNotTriedAgain) {
    int raw[2];
    {
        SyscallFaults faults;
        {
            Pair p;
            raw[0] = p.a.get();
            raw[1] = p.b.get();
            faults.fail(Call::close, 1, EINTR, 0);
        }
        EXPECT_EQ(faults.calls(Call::close), 2);
    }
    for (int fd : raw) ::close(fd);  // the made-up failure left them open
}

}  // namespace
}  // namespace dk::io
