// The caller's line's transmit path: how much it holds by kind of line,
// and a discard that keeps the telnet stream whole.
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "kit/io/syscalls.h"
#include "kit/platform/posix_parts.h"
#include "kit/serial/fd_line.h"
#include "tests/kit/serial/peer_reads.h"
#include "kit/serial/telnet.h"

namespace dk::platform {
namespace {

namespace t = serial::telnet;

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// How much text a line takes while its peer reads nothing.
std::size_t taken_unread(Line& line) {
    const std::string block(4096, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 64; ++i) {
        const std::size_t k = line.send(bytes(block), block.size());
        taken += k;
        if (k < block.size()) break;
    }
    return taken;
}

// A socket or a pty line holds 32 KB beyond what the kernel takes, unless
// TransmitBuffer gives a size; what the peer can read when the line takes
// no more is the kernel's share.
TEST(LineTransmitBuffer, ASocketOrAPtyHolds32KBUnlessTheSettingSaysOtherwise) {
    for (const bool pty : {false, true}) {
        for (const std::uint16_t setting : {std::uint16_t{0}, std::uint16_t{1024}, std::uint16_t{5000}}) {
            SCOPED_TRACE(std::string(pty ? "pty " : "socket ") + std::to_string(setting));
            int door = -1, caller = -1;
            if (pty) {
                ASSERT_EQ(::openpty(&caller, &door, nullptr, nullptr, nullptr), 0);
            } else {
                int sv[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
                door = sv[0];
                caller = sv[1];
            }
            auto line = posix::make_fd_line(door, door, 0, setting);
            ASSERT_TRUE(line->open(19200));
            const std::size_t taken = taken_unread(*line);
            const std::size_t in_kernel = peer_reads(caller).size();
            EXPECT_EQ(taken - in_kernel, setting == 0 ? 32768u : setting);
            line->discard_output();
            line->close();
            ::close(door);
            ::close(caller);
        }
    }
}

// A pipe keeps the serial kilobyte.
TEST(LineTransmitBuffer, APipeHoldsAKilobyte) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    auto line = posix::make_fd_line(in[0], out[1], 0, 0);
    ASSERT_TRUE(line->open(19200));
    const std::size_t taken = taken_unread(*line);
    EXPECT_EQ(taken - peer_reads(out[0]).size(), 1024u);
    line->discard_output();
    line->close();
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// A send that takes at most a given count of bytes in all, then would
// block: a caller who reads slowly, cut at an exact byte.
std::size_t send_budget = 0;
ssize_t budgeted_send(int fd, const void* data, std::size_t n, int flags) {
    if (send_budget == 0) {
        errno = EAGAIN;
        return -1;
    }
    const ssize_t w = io::libc_syscalls().send(fd, data, std::min(n, send_budget), flags);
    if (w > 0) send_budget -= static_cast<std::size_t>(w);
    return w;
}

class TelnetDiscard : public ::testing::Test {
protected:
    TelnetDiscard() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE() << "socketpair";
        io::Syscalls table = io::libc_syscalls();
        table.send = budgeted_send;
        before = io::install_syscalls(table);
        send_budget = 1 << 20;
        auto fd_line = std::make_unique<posix::FdLine>(sv[0], sv[0], 0, 0, false);
        fd_line->set_layers({true, false, false, false});
        line = std::move(fd_line);
        if (!line->open(19200)) ADD_FAILURE() << "open";
        peer_reads(sv[1]);  // the door's offers
    }
    ~TelnetDiscard() override {
        io::install_syscalls(before);
        line.reset();
        for (int fd : sv) ::close(fd);
    }
    // What the caller's telnet client makes of what came.
    std::string caller_sees() {
        serial::TelnetSession client;
        std::string data;
        for (const char c : peer_reads(sv[1])) {
            const int b = client.feed(static_cast<std::uint8_t>(c));
            if (b >= 0) data += static_cast<char>(b);
        }
        return data;
    }
    posix::PollableLine& pollable() { return dynamic_cast<posix::PollableLine&>(*line); }

    int sv[2] = {-1, -1};
    io::Syscalls before{};
    std::unique_ptr<Line> line;
};

// Ctrl-K while the line is cut inside a doubled 0xFF or a telnet answer:
// the discarded rest does not leave a lone IAC in front of the next text.
TEST_F(TelnetDiscard, ACutCommandIsFinishedBeforeTheNextText) {
    // A text's 0xFF, cut between its two wire bytes.
    send_budget = 3;
    EXPECT_EQ(line->send(bytes("ab\xff" "cd"), 5), 5u);
    pollable().push_output();
    line->discard_output();
    send_budget = 1 << 20;
    EXPECT_EQ(line->send(bytes("Z"), 1), 1u);
    pollable().push_output();
    EXPECT_EQ(caller_sees(), "ab\xff" "Z");

    // An answer to the caller's request, cut after its IAC.
    const std::string ask = {static_cast<char>(t::iac), static_cast<char>(t::do_), 24};
    ASSERT_EQ(::write(sv[1], ask.data(), ask.size()), 3);
    send_budget = 1;
    EXPECT_EQ(line->read_byte(), -1);  // reads the request and answers it
    pollable().push_output();
    line->discard_output();
    send_budget = 1 << 20;
    EXPECT_EQ(line->send(bytes("Z"), 1), 1u);
    pollable().push_output();
    EXPECT_EQ(caller_sees(), "Z");
}

}  // namespace
}  // namespace dk::platform
