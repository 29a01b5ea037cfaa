/*
 * Drives a serial-style line built on file descriptors while the test plays the far end through a
 * socket pair, two pipes or the master of a pseudo-terminal. Bytes go in at one end and are
 * checked at the other, then the tests turn to full buffers, lost carrier, hanging up, lending the
 * descriptors to a child and terminal settings. The helpers that wait ask again until a deadline,
 * so a silent line fails a check and does not hang them. The fixtures destroy the line before they
 * close descriptors, so it can still use them while it shuts down.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kit/platform/posix_parts.h"
#include "kit/serial/fd_line.h"

namespace dk::platform {
namespace {

using namespace std::chrono_literals;

// May return more than want, since a read takes whatever is there up to 4096 bytes, or less when
// time runs out. Callers compare the whole string, so extra bytes show up too.
std::string read_some(int fd, std::size_t want, int timeout_ms = 2000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        // Waits in slices of 50 ms so that the deadline is looked at again; a call with a 20 ms
        // limit can therefore last a full slice.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

// Keeps asking the line until it has `want` bytes or time runs out.
std::string drain_line(Line& line, std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        if (line.bytes_waiting() == 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // c is an int so that the negative answer for an empty line stays apart from every byte
        // value.
        for (int c; (c = line.read_byte()) >= 0;) got.push_back(static_cast<char>(c));
    }
    return got;
}

// The line may notice a change only some time after it happens, so one look is not enough.
bool carrier_within(Line& line, bool expected) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        if (line.carrier() == expected) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// sv[0] is the line's end and sv[1] is the caller's.
class SocketLine : public ::testing::Test {
protected:
    SocketLine() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE() << "socketpair";
    }
    ~SocketLine() override {
        line.reset();
        for (int fd : sv)
            if (fd >= 0) ::close(fd);
    }
    // rx and tx are buffer sizes; 0 does not switch a direction off. A failed ASSERT here leaves
    // only make(), not the test that called it.
    void make(std::uint16_t rx = 0, std::uint16_t tx = 0) {
        line = posix::make_fd_line(sv[0], sv[0], rx, tx);
        ASSERT_TRUE(line->open(19200));
    }
    // -1 marks an end as already closed. A test that closes one itself must set this, or the
    // destructor would close a number that may since have been reused.
    int sv[2] = {-1, -1};
    std::unique_ptr<Line> line;
};

TEST_F(SocketLine, SendsAndReceivesInOrder) {
    make();
    const std::string out = "Welcome to Tavlen\r\n";
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), out.size());
    EXPECT_EQ(read_some(sv[1], out.size()), out);

    ASSERT_EQ(::write(sv[1], "1Q\r", 3), 3);
    EXPECT_EQ(drain_line(*line, 3), "1Q\r");
    EXPECT_EQ(line->read_byte(), -1);
    EXPECT_EQ(line->bytes_waiting(), 0u);
    EXPECT_TRUE(line->carrier());
    EXPECT_EQ(line->input_descriptor(), sv[0]);
}

TEST_F(SocketLine, SmallReceiveBufferLosesNothing) {
    make(16, 0);
    std::string sent;
    for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>('A' + i % 26));
    ASSERT_EQ(::write(sv[1], sent.data(), sent.size()), 1000);
    std::this_thread::sleep_for(2ms);
    // At most 16 of the 1000 bytes sit in the line. The rest wait in the socket until reading
    // makes room.
    EXPECT_LE(line->bytes_waiting(), 16u);
    EXPECT_EQ(drain_line(*line, sent.size()), sent);
}

TEST_F(SocketLine, FullTransmitBufferTakesFewerAndDeliversAllInOrder) {
    // A small kernel buffer makes the socket fill after few rounds.
    int small = 4096;
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    make(0, 1024);
    std::string block(8192, '\0');
    // The pattern repeats every 251 bytes, which does not divide the block or buffer sizes, so a
    // lost or repeated chunk of such a size shifts the pattern.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 251);

    std::string accepted;
    std::size_t taken = 0;
    for (int round = 0; round < 1000; ++round) {
        taken = line->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        // Only the part the line took is recorded; the peer must receive exactly this.
        accepted.append(block, 0, taken);
        if (taken < block.size()) break;
    }
    ASSERT_LT(taken, block.size()) << "the socket never filled up";
    EXPECT_TRUE(line->output_pending());
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("x"), 1), 0u) << "buffer is full";

    // The peer reads while the line keeps flushing, as the kit's waits do.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (got.size() < accepted.size() && std::chrono::steady_clock::now() < end) {
        got += read_some(sv[1], 1, 20);
        // Called for its side effect: it moves queued bytes into the room the peer has just made.
        // Otherwise the tail would stay in the line's buffer and the loop would run to its
        // deadline.
        line->output_pending();
    }
    EXPECT_EQ(got.size(), accepted.size());
    // Compared as a bool so that a mismatch does not print kilobytes of binary data.
    EXPECT_TRUE(got == accepted);
    EXPECT_FALSE(line->output_pending());
}

// Many short texts sent close together leave in a few writes, all of them
// and in order, at the latest when the door waits (which pushes them out).
// A packet socket shows each write as one message.
TEST(FdLineWrites, ShortTextsCloseTogetherLeaveTogether) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto line = posix::make_fd_line(sv[0], sv[0], 0, 4096);
    ASSERT_TRUE(line->open(19200));
    std::string sent;
    // The texts come to 90 + 900 + 1100 = 2090 bytes, less than the 4096 of the transmit buffer,
    // so a lack of room never forces a write.
    for (int i = 0; i < 200; ++i) {
        const std::string piece = "piece " + std::to_string(i) + "\r\n";
        ASSERT_EQ(line->send(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), piece.size());
        sent += piece;
    }
    // The two calls below belong to PollableLine, so the plain Line pointer has to be cast.
    auto* pollable = dynamic_cast<posix::PollableLine*>(line.get());
    ASSERT_NE(pollable, nullptr);
    pollable->push_output();
    EXPECT_FALSE(pollable->transmit_queued());

    std::string got;
    int messages = 0;
    char buf[8192];
    ssize_t r;
    // Does not wait: everything must already be in the socket after push_output(), and an empty
    // queue ends the loop.
    while ((r = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        got.append(buf, static_cast<std::size_t>(r));
        ++messages;
    }
    EXPECT_EQ(got, sent);
    EXPECT_LT(messages, 20) << "one write per text";
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST_F(SocketLine, OutputPendingUntilPeerReads) {
    make();
    ASSERT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("abc"), 3), 3u);
    EXPECT_TRUE(line->output_pending()) << "the kernel's queue still holds the bytes";
    EXPECT_EQ(read_some(sv[1], 3), "abc");
    EXPECT_FALSE(line->output_pending());
}

TEST_F(SocketLine, CarrierLostWhenPeerCloses) {
    make();
    ::close(sv[1]);
    sv[1] = -1;
    EXPECT_TRUE(carrier_within(*line, false));
    EXPECT_EQ(line->input_descriptor(), -1) << "a dead line must not wake the waits";
    // Output without a caller is dropped, so a sender never waits forever.
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("lost"), 4), 4u);
    EXPECT_FALSE(line->output_pending());
}

TEST_F(SocketLine, DroppingDtrShutsTheSocketDown) {
    make();
    line->set_dtr(false);
    EXPECT_FALSE(line->carrier());
    char c;
    EXPECT_EQ(::read(sv[1], &c, 1), 0) << "the peer sees the end of the connection";
}

TEST_F(SocketLine, DiscardInputDropsWhatArrived) {
    make();
    ASSERT_EQ(::write(sv[1], "typed ahead", 11), 11);
    std::this_thread::sleep_for(2ms);
    line->discard_input();
    EXPECT_EQ(line->read_byte(), -1);
    // Only what had arrived is dropped; the line goes on receiving.
    ASSERT_EQ(::write(sv[1], "G", 1), 1);
    EXPECT_EQ(drain_line(*line, 1), "G");
}

TEST_F(SocketLine, ReleaseHandsOverBlockingDescriptorsAndReclaimTakesThemBack) {
    make();
    const LineHandoff h = line->release();
    EXPECT_EQ(h.in_fd, sv[0]);
    EXPECT_EQ(h.out_fd, sv[0]);
    EXPECT_EQ(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0) << "a child expects blocking I/O";
    EXPECT_EQ(line->input_descriptor(), -1);
    ASSERT_EQ(::write(sv[1], "k", 1), 1);
    // The k stays in the kernel's queue meanwhile, and the same byte is read after reclaim().
    EXPECT_EQ(line->read_byte(), -1) << "the kit keeps off the line while a child has it";

    line->reclaim();
    // On a blocking descriptor, a read from an empty line would wait and not answer -1.
    EXPECT_NE(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(drain_line(*line, 1), "k");
}

TEST_F(SocketLine, ClosedLineDoesNothing) {
    // Built without make(), which would open it. Each call must give its empty answer and leave
    // the socket alone.
    line = posix::make_fd_line(sv[0], sv[0], 0, 0);
    EXPECT_FALSE(line->is_open());
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("x"), 1), 0u);
    EXPECT_EQ(line->read_byte(), -1);
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(line->input_descriptor(), -1);
    EXPECT_EQ(line->release().in_fd, -1);
}

TEST(FdLinePipes, SeparateDescriptorsAndHangUpClosesAPipe) {
    // to_door brings input to the line and from_door takes its output; index 0 is the reading end
    // of each.
    int to_door[2], from_door[2];
    ASSERT_EQ(::pipe(to_door), 0);
    ASSERT_EQ(::pipe(from_door), 0);
    auto line = posix::make_fd_line(to_door[0], from_door[1], 0, 0);
    ASSERT_TRUE(line->open(2400));
    ASSERT_EQ(::write(to_door[1], "y", 1), 1);
    EXPECT_EQ(drain_line(*line, 1), "y");
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("ok"), 2), 2u);
    EXPECT_EQ(read_some(from_door[0], 2), "ok");

    line->set_dtr(false);
    EXPECT_FALSE(line->carrier());
    char c;
    // A pipe cannot be shut down like a socket. Its reader sees the end only when no write end is
    // left open.
    EXPECT_EQ(::read(from_door[0], &c, 1), 0) << "the reader sees the end";
    line.reset();
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) ::close(fd);
}

// The line gets the slave side, as a door would, and the test acts as the caller on the master.
class PtyLine : public ::testing::Test {
protected:
    PtyLine() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    }
    ~PtyLine() override {
        line.reset();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    int master = -1, slave = -1;
    std::unique_ptr<Line> line;
};

TEST_F(PtyLine, TerminalIsRawWhileOpenAndRestoredAtClose) {
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // A precondition: if line editing were off already, finding it on after close() would not need
    // a restore to have happened.
    ASSERT_TRUE(before.c_lflag & ICANON);

    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    // ICANON would hold bytes back until a line ends, ECHO would send them back to the caller, and
    // ISIG would turn keys such as Ctrl-C into signals.
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST) << "LF must not grow a CR on the way out";

    ASSERT_EQ(::write(master, "x\r", 2), 2);
    EXPECT_EQ(drain_line(*line, 2), "x\r") << "raw: no line editing, no CR translation";
    ASSERT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("a\n"), 2), 2u);
    EXPECT_EQ(read_some(master, 2), "a\n");

    line->close();
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST_F(PtyLine, DroppingDtrSetsSpeedZero) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    line->set_dtr(false);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    // B0 is the termios speed that asks for a hang-up. A pseudo-terminal has no modem wires, so
    // the stored speed is what can be checked.
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B0));
    EXPECT_FALSE(line->carrier());
}

TEST_F(PtyLine, CarrierLostWhenTheOtherSideHangsUp) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    EXPECT_TRUE(line->carrier());
    ::close(master);
    // Keeps the destructor from closing the master a second time.
    master = -1;
    EXPECT_TRUE(carrier_within(*line, false));
}

}  // namespace
}  // namespace dk::platform
