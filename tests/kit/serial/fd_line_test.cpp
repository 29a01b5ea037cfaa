#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kit/io/syscall_faults.h"
#include "kit/platform/posix_parts.h"
#include "kit/serial/fd_line.h"

namespace dk::platform {
namespace {

using namespace std::chrono_literals;

// Gathers at least want bytes unless time runs out or the other end closes. It may return more,
// since a read takes whatever is there, so comparing the result also catches surplus bytes.
std::string read_some(int fd, std::size_t want, int timeout_ms = 2000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The short poll lets the loop look at its deadline again at least about every 50 ms.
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
        // Takes bytes until read_byte() returns -1, so the result can be longer than want.
        for (int c; (c = line.read_byte()) >= 0;) got.push_back(static_cast<char>(c));
    }
    return got;
}

// A hang-up may take a moment to show, so the state is asked for repeatedly for up to two seconds.
bool carrier_within(Line& line, bool expected) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        if (line.carrier() == expected) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The line uses sv[0] for both directions and the test acts as the caller on sv[1]. The fixture
// closes the descriptors itself, after the line has gone.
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
    void make(std::uint16_t rx = 0, std::uint16_t tx = 0) {
        line = posix::make_fd_line(sv[0], sv[0], rx, tx);
        ASSERT_TRUE(line->open(19200));
    }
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
    // With nothing left, read_byte() answers -1 at once instead of waiting for a key.
    EXPECT_EQ(line->read_byte(), -1);
    EXPECT_EQ(line->bytes_waiting(), 0u);
    EXPECT_TRUE(line->carrier());
    EXPECT_EQ(line->input_descriptor(), sv[0]);
}

TEST_F(SocketLine, SmallReceiveBufferLosesNothing) {
    make(16, 0);
    std::string sent;
    for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>('A' + i % 26));
    // The 1000 bytes are far more than the receive buffer of 16 holds. The rest has to wait in the
    // socket and follow as reading makes room.
    ASSERT_EQ(::write(sv[1], sent.data(), sent.size()), 1000);
    std::this_thread::sleep_for(2ms);
    EXPECT_LE(line->bytes_waiting(), 16u);
    EXPECT_EQ(drain_line(*line, sent.size()), sent);
}

TEST_F(SocketLine, FullTransmitBufferTakesFewerAndDeliversAllInOrder) {
    int small = 4096;
    // A small socket buffer makes the line run full after few rounds.
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    make(0, 1024);
    std::string block(8192, '\0');
    // The pattern repeats after 251 bytes, which does not line up with buffer sizes that are
    // powers of two, so a lost, repeated or swapped block shows.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 251);

    std::string accepted;
    std::size_t taken = 0;
    for (int round = 0; round < 1000; ++round) {
        taken = line->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        // Only the first taken bytes count as sent. A caller has to offer the rest again, and here
        // it is dropped so that accepted holds exactly what must arrive.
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
        // Called for its effect: asking also moves buffered bytes on into the socket, which has
        // room again after the read.
        line->output_pending();
    }
    EXPECT_EQ(got.size(), accepted.size());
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
    // The 200 pieces come to 2090 bytes, less than the transmit buffer of 4096, so each send() can
    // take its piece whole.
    for (int i = 0; i < 200; ++i) {
        const std::string piece = "piece " + std::to_string(i) + "\r\n";
        ASSERT_EQ(line->send(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), piece.size());
        sent += piece;
    }
    // push_output() and transmit_queued() are reached through PollableLine, which the test gets by
    // a checked cast from Line.
    auto* pollable = dynamic_cast<posix::PollableLine*>(line.get());
    ASSERT_NE(pollable, nullptr);
    pollable->push_output();
    EXPECT_FALSE(pollable->transmit_queued());

    std::string got;
    int messages = 0;
    char buf[8192];
    ssize_t r;
    // Each recv() returns one message, so counting the calls counts the writes. MSG_DONTWAIT ends
    // the loop once the queue is empty.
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
    // The destructor skips descriptors set to -1, so this one is not closed twice.
    sv[1] = -1;
    EXPECT_TRUE(carrier_within(*line, false));
    EXPECT_EQ(line->input_descriptor(), -1) << "a dead line must not wake the waits";
    // Output without a caller is dropped, so a sender never waits forever.
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("lost"), 4), 4u);
    EXPECT_FALSE(line->output_pending());
}

TEST_F(SocketLine, DroppingDtrShutsTheSocketDown) {
    make();
    // A socket has no DTR signal, so dropping it ends the connection instead: carrier goes at once
    // and the peer reads end of file.
    line->set_dtr(false);
    EXPECT_FALSE(line->carrier());
    char c;
    EXPECT_EQ(::read(sv[1], &c, 1), 0) << "the peer sees the end of the connection";
}

TEST_F(SocketLine, DiscardInputDropsWhatArrived) {
    make();
    ASSERT_EQ(::write(sv[1], "typed ahead", 11), 11);
    std::this_thread::sleep_for(2ms);
    // Covers input that had arrived but had not been read. What comes later is kept, as the G
    // shows.
    line->discard_input();
    EXPECT_EQ(line->read_byte(), -1);
    ASSERT_EQ(::write(sv[1], "G", 1), 1);
    EXPECT_EQ(drain_line(*line, 1), "G");
}

TEST_F(SocketLine, ReleaseHandsOverTheDescriptorsAndReclaimTakesThemBack) {
    make();
    // While the descriptors are handed over, the line must not read, or it would take keys meant
    // for the child.
    const LineHandoff h = line->release();
    EXPECT_EQ(h.in_fd, sv[0]);
    EXPECT_EQ(h.out_fd, sv[0]);
    EXPECT_EQ(line->input_descriptor(), -1);
    ASSERT_EQ(::write(sv[1], "k", 1), 1);
    EXPECT_EQ(line->read_byte(), -1) << "the kit keeps off the line while a child has it";

    line->reclaim();
    // The k stayed in the socket while the line kept away, and it is delivered after reclaim().
    EXPECT_EQ(drain_line(*line, 1), "k");
}

TEST_F(SocketLine, ClosedLineDoesNothing) {
    line = posix::make_fd_line(sv[0], sv[0], 0, 0);
    EXPECT_FALSE(line->is_open());
    // A line that is not open takes no bytes, unlike an open one that has lost its caller, which
    // accepts and drops them.
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("x"), 1), 0u);
    EXPECT_EQ(line->read_byte(), -1);
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(line->input_descriptor(), -1);
    EXPECT_EQ(line->release().in_fd, -1);
}

TEST(FdLinePipes, SeparateDescriptorsAndHangUpClosesAPipe) {
    int to_door[2], from_door[2];
    ASSERT_EQ(::pipe(to_door), 0);
    ASSERT_EQ(::pipe(from_door), 0);
    // Input and output are different descriptors here: the read end of one pipe and the write end
    // of the other.
    auto line = posix::make_fd_line(to_door[0], from_door[1], 0, 0);
    ASSERT_TRUE(line->open(2400));
    EXPECT_EQ(line->read_byte(), -1) << "nothing has come: no wait";
    ASSERT_EQ(::write(to_door[1], "y", 1), 1);
    EXPECT_EQ(drain_line(*line, 1), "y");
    EXPECT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("ok"), 2), 2u);
    EXPECT_EQ(read_some(from_door[0], 2), "ok");
    // The door's own reads and writes leave the pipes' open file
    // descriptions as the BBS made them.
    for (int fd : {to_door[0], from_door[1]}) EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;

    line->set_dtr(false);
    EXPECT_FALSE(line->carrier());
    char c;
    // A pipe's reader sees the end only when no write end is left open. The test has not closed
    // from_door[1], so the line must have let go of it when DTR dropped.
    EXPECT_EQ(::read(from_door[0], &c, 1), 0) << "the reader sees the end";
    line.reset();
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) ::close(fd);
}

// The line works on the slave, as a door does on its terminal, and the test is the caller on the
// master.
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
    // Makes sure the terminal starts with line editing on, so the later checks show a real change
    // and a real return.
    ASSERT_TRUE(before.c_lflag & ICANON);

    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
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

// The caller's window on a pty: its rows as the terminal has them, none
// while it has none set.
TEST_F(PtyLine, RowsOfTheCallersWindow) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    EXPECT_EQ(line->caller_rows(), 0);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    // The window size belongs to the pty as a whole, so setting it on the master changes what the
    // line reads from the slave.
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(line->caller_rows(), 40);
}

TEST_F(PtyLine, DroppingDtrSetsSpeedZero) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    line->set_dtr(false);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    // Speed B0 is the termios way to hang up a terminal, so it takes the place of the DTR signal
    // here.
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B0));
    EXPECT_FALSE(line->carrier());
}

TEST_F(PtyLine, CarrierLostWhenTheOtherSideHangsUp) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    EXPECT_TRUE(line->carrier());
    ::close(master);
    master = -1;
    EXPECT_TRUE(carrier_within(*line, false));
}


// The door's own reads and writes never set O_NONBLOCK on the open file
// descriptions it shares with the BBS, and still never block.
TEST_F(PtyLine, SharedDescriptionStaysBlockingAndAFullTerminalDoesNotBlock) {
    line = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(line->open(38400));
    EXPECT_EQ(::fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    // Nobody reads the master: the terminal fills up and the line takes
    // fewer bytes instead of waiting.
    const std::string block(4096, 'x');
    std::size_t taken = block.size();
    // The count limits the loop to 16 MiB, so the test ends even if the terminal keeps taking
    // bytes.
    for (int i = 0; i < 4096 && taken == block.size(); ++i)
        taken = line->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    EXPECT_LT(taken, block.size()) << "the terminal never filled up";
    EXPECT_EQ(::fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    // Nobody reads the master, so the bytes still held could not leave. They are dropped before
    // the line closes.
    line->discard_output();
    line->close();
    EXPECT_EQ(::fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
}

// The terminal's own settings come back however the process ends, also on
// the signals that would end it on the spot.
TEST_F(PtyLine, TerminalSettingsComeBackWhenASignalEndsTheProcess) {
    const struct {
        const char* what;
        int sig;
    } cases[] = {{"SIGUSR1", SIGUSR1}, {"abort()", 0}, {"SIGSEGV sent by kill", SIGSEGV}, {"SIGQUIT", SIGQUIT}};
    for (const auto& c : cases) {
        // The child opens the line and dies by the signal, while the parent keeps its own slave
        // descriptor to look at the settings afterwards.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto door_line = posix::make_fd_line(slave, slave, 0, 0);
            // _exit() leaves without running the test program's exit handlers in the child. Ending
            // this way, or with 3 below, is no death by signal, so the parent's check fails.
            if (!door_line->open(38400)) ::_exit(2);
            // A signal number of 0 marks the case that calls abort() instead of using kill().
            if (c.sig == 0) std::abort();
            ::kill(::getpid(), c.sig);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Restoring the settings must not swallow the signal: the process still has to end by it.
        EXPECT_TRUE(WIFSIGNALED(status)) << c.what << " still ends the process";
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON) << c.what;
        EXPECT_TRUE(after.c_lflag & ECHO) << c.what;
    }
}

TEST_F(SocketLine, SharedDescriptionStaysBlockingAndEnterIsOneKey) {
    make();
    EXPECT_EQ(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(::write(sv[1], "n\r\ny\n", 5), 5);
    // CR LF becomes one CR and a lone LF becomes CR too, so five bytes give four keys.
    EXPECT_EQ(drain_line(*line, 4), "n\ry\r");
    EXPECT_EQ(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
}

namespace t = serial::telnet;

// Builds a string from byte values. Telnet messages contain zeros, which would cut a string made
// from a plain literal.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// What inetutils telnet answers to the door's offers, with an 80 x 25 window.
const std::string client_answers =
    bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::sga, t::iac, t::will, t::sga, t::iac, t::will, t::naws,
           t::iac, t::sb, t::naws, 0, 80, 0, 25, t::iac, t::se, t::iac, t::do_, t::binary, t::iac, t::will,
           t::binary});
// Six commands of three bytes each. make_telnet() compares them exactly, so their order is part of
// the test.
const std::string door_offers = bytes({t::iac, t::will, t::echo, t::iac, t::will, t::sga, t::iac, t::do_, t::sga,
                                       t::iac, t::do_, t::naws, t::iac, t::will, t::binary, t::iac, t::do_,
                                       t::binary});

class TelnetLine : public SocketLine {
protected:
    // Brings up a telnet line and gets past the negotiation, so that a test starts with the offers
    // already read from the caller's side.
    void make_telnet(serial::LineLayers layers = {true, false, false, false}) {
        auto fd_line = std::make_unique<posix::FdLine>(sv[0], sv[0], 0, 0, false);
        // The layers are set before open(), because opening already sends the telnet offers.
        fd_line->set_layers(layers);
        // A second, non-owning pointer to the same object, for calls that Line does not have. It
        // is valid as long as line holds the object.
        pollable = fd_line.get();
        line = std::move(fd_line);
        // The client's answers are on their way before the door asks.
        ASSERT_EQ(::write(sv[1], client_answers.data(), client_answers.size()),
                  static_cast<ssize_t>(client_answers.size()));
        ASSERT_TRUE(line->open(38400));
        ASSERT_EQ(read_some(sv[1], door_offers.size()), door_offers);
    }
    // send() may take only part of the text, so the loop goes on from the first byte not taken.
    // The final push sends what the line is still collecting.
    void send_text(const std::string& s) {
        std::size_t off = 0;
        for (int i = 0; i < 1000 && off < s.size(); ++i)
            off += line->send(reinterpret_cast<const std::uint8_t*>(s.data()) + off, s.size() - off);
        pollable->push_output();
    }
    posix::PollableLine* pollable = nullptr;
};

TEST_F(TelnetLine, NegotiatesAtOpenAndKeepsItsCommandsFromTheKeys) {
    make_telnet();
    // The height comes from the window message among the client's answers: 0, 80, 0, 25 means 80
    // columns and 25 rows.
    EXPECT_EQ(line->caller_rows(), 25);
    // A key, a 0xFF, Enter in NVT form, a request to refuse, a new window.
    const std::string in = "a" + bytes({t::iac, t::iac, '\r', 0, t::iac, t::do_, 24, t::iac, t::sb, t::naws, 0, 80,
                                        0, 71, t::iac, t::se}) + "Q";
    ASSERT_EQ(::write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    // The doubled 0xFF becomes one, CR NUL becomes CR, and the request and the window message
    // vanish, which leaves four keys.
    EXPECT_EQ(drain_line(*line, 4), "a\xff\rQ");
    pollable->push_output();  // as the door's next wait does
    // The request for option 24 is answered with a refusal.
    EXPECT_EQ(read_some(sv[1], 3), bytes({t::iac, t::wont, 24}));
    EXPECT_EQ(line->caller_rows(), 71);
    // On the way out a 0xFF in the text has to be doubled, or the client would take it for the
    // start of a command.
    send_text("\xff" "x");
    EXPECT_EQ(read_some(sv[1], 3), "\xff\xff" "x");
}

TEST_F(TelnetLine, RelaysBetweenAChildAndTheCaller) {
    make_telnet();
    const LineHandoff h = line->release();
    ASSERT_GE(h.in_fd, 0);
    // The caller's socket carries telnet, so the child cannot use it directly. Its bytes pass
    // through the line, which translates them both ways.
    EXPECT_NE(h.in_fd, sv[0]) << "the child gets a socket pair of its own";
    EXPECT_EQ(h.out_fd, h.in_fd);
    const int child = h.in_fd;
    // Runs relay_step() before each read, because that call carries the bytes between child and
    // caller. It gives up after 200 rounds.
    auto step_until = [&](int fd, std::size_t want) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            pollable->relay_step();
            char buf[256];
            const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) got.append(buf, static_cast<std::size_t>(r));
            else std::this_thread::sleep_for(1ms);
        }
        return got;
    };
    // The child's bytes reach the caller with 0xFF doubled ...
    ASSERT_EQ(::write(child, "z\xff\r", 3), 3);
    EXPECT_EQ(step_until(sv[1], 4), "z\xff\xff\r");
    // ... and the caller's reach the child without the telnet commands
    // (and without Enter folding: the child gets its bytes as sent).
    const std::string in = bytes({'k', t::iac, t::iac, t::iac, t::nop, '\r', '\n', t::iac, t::do_, 24});
    ASSERT_EQ(::write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    // Ten bytes went in and four come out: the k, one 0xFF for the doubled pair, and CR and LF as
    // they were. The NOP and the request are taken out.
    EXPECT_EQ(step_until(child, 4), "k\xff\r\n");
    EXPECT_EQ(read_some(sv[1], 3), bytes({t::iac, t::wont, 24})) << "still answered during the child";
    // What the child wrote last still reaches the caller after it ended.
    ASSERT_EQ(::write(child, "OO", 2), 2);
    pollable->relay_finish(1000);
    EXPECT_EQ(read_some(sv[1], 2), "OO");

    line->reclaim();
    ASSERT_EQ(::write(sv[1], "2", 1), 1);
    // After reclaim() the caller's keys go to the line again, and text sent by the door reaches
    // the caller directly.
    EXPECT_EQ(drain_line(*line, 1), "2");
    send_text("back");
    EXPECT_EQ(read_some(sv[1], 4), "back");
}

TEST_F(TelnetLine, ACallerGoneDuringTheChildEndsTheChildsLine) {
    make_telnet();
    const LineHandoff h = line->release();
    ::close(sv[1]);
    sv[1] = -1;
    char c;
    ssize_t r = -1;
    for (int i = 0; i < 200 && r != 0; ++i) {
        pollable->relay_step();
        // A result of -1 means nothing has come yet and 0 means the line has ended, so the loop
        // goes on until it sees 0.
        r = ::recv(h.in_fd, &c, 1, MSG_DONTWAIT);
        if (r != 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(r, 0) << "the child reads the end of its line";
    line->reclaim();
    // The loss found while the child had the line must still be known once the door has it back.
    EXPECT_FALSE(line->carrier());
}

// A child that writes more than a caller who is not reading can take: the
// relay holds a bounded amount and leaves the rest with the child (its
// writes stop), and once the caller reads he gets every byte, in order,
// every 0xFF doubled.
TEST_F(TelnetLine, ARelayedChildFloodingACallerWhoDoesNotReadIsHeldUpAndLosesNothing) {
    make_telnet();
    const int child = line->release().in_fd;
    std::string data(2u << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 7 == 0 ? 0xFF : i * 31);
    std::string expected;
    for (char c : data) {
        expected += c;
        if (c == '\xff') expected += c;
    }
    std::size_t sent = 0;
    auto child_writes = [&] {
        const ssize_t w = ::send(child, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) sent += static_cast<std::size_t>(w);
    };
    for (int i = 0; i < 200; ++i) {
        child_writes();
        pollable->relay_step();
    }
    EXPECT_LT(sent, data.size()) << "the relay took all the child wrote for a caller who reads nothing";
    std::string got;
    for (int i = 0; i < 100000 && got.size() < expected.size(); ++i) {
        child_writes();
        pollable->relay_step();
        char buf[65536];
        const ssize_t r = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) got.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(sent, data.size());
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    line->reclaim();
}

// The relay's system calls failing: a caller's read or write that fails
// hard is the caller gone (and the child reads the end of its line); a
// write to a child that has closed its end drops what was meant for it,
// and the child's bytes still reach the caller.
TEST_F(TelnetLine, TheRelaysFailuresAsTheSidesSeeThem) {
    struct Case {
        const char* name;
        io::Call call;
        int err;
        const char* caller_sends;
        bool caller_gone;
    };
    const Case cases[] = {
        {"the caller's read", io::Call::recv, ECONNRESET, "k", true},
        {"the write to the caller", io::Call::send, EPIPE, "", true},
        {"the write to the child", io::Call::send, EPIPE, "k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.reset();
        for (int& fd : sv) ::close(fd);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        make_telnet();
        const int child = line->release().in_fd;
        const std::string in = c.caller_sends;
        if (!in.empty()) {
            ASSERT_EQ(::write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
        } else {
            ASSERT_EQ(::write(child, "z", 1), 1);
        }
        {
            io::SyscallFaults faults;
            // The first of its kind in the step: with nothing polled the
            // caller is read first, and only a queue with bytes is written.
            faults.fail(c.call, 1, c.err);
            pollable->relay_step();
            EXPECT_EQ(faults.failures(c.call), 1);
        }
        if (c.caller_gone) {
            char b;
            ssize_t r = -1;
            for (int i = 0; i < 200 && r != 0; ++i) {
                pollable->relay_step();
                r = ::recv(child, &b, 1, MSG_DONTWAIT);
                if (r != 0) std::this_thread::sleep_for(1ms);
            }
            EXPECT_EQ(r, 0) << "the child reads the end of its line";
            EXPECT_FALSE(line->carrier());
        } else {
            ASSERT_EQ(::write(child, "z", 1), 1);
            std::string got;
            for (int i = 0; i < 200 && got.empty(); ++i) {
                pollable->relay_step();
                got = read_some(sv[1], 1, 5);
            }
            EXPECT_EQ(got, "z");
            char b;
            EXPECT_EQ(::recv(child, &b, 1, MSG_DONTWAIT), -1) << "the bytes the child did not take are gone";
            EXPECT_TRUE(line->carrier());
        }
        line->reclaim();
    }
}

TEST_F(TelnetLine, Utf8TerminalOverTelnet) {
    make_telnet({true, true, true, false});
    send_text("\xc4\x0c");
    // CP437 0xC4 is a horizontal line, U+2500, which takes three bytes in UTF-8. The form feed
    // becomes clear screen and cursor home, seven bytes more.
    EXPECT_EQ(read_some(sv[1], 10), "\xe2\x94\x80\x1b[2J\x1b[H");
    ASSERT_EQ(::write(sv[1], "\xc3\xa9\r\n", 4), 4);
    // The two UTF-8 bytes of an e with acute accent become the single CP437 byte 0x82, and CR LF
    // is again one Enter.
    EXPECT_EQ(drain_line(*line, 2), "\x82\r");
}

// Only a line the door knows to pass bytes unchanged may carry ZModem's
// control characters as they are: a telnet peer that agreed to BINARY both
// ways; not one that refused, a plain socket (a BBS's bridge may be behind
// it) or a pty.
TEST_F(TelnetLine, CleanOnlyWithBinaryBothWays) {
    make_telnet();
    drain_line(*line, 0);
    EXPECT_TRUE(line->passes_bytes_unchanged());
}

TEST_F(SocketLine, PlainSocketAndPtyAreNotKnownClean) {
    // A telnet client that refuses BINARY both ways.
    const std::string refusing = bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::sga, t::iac, t::will, t::sga,
                                        t::iac, t::dont, t::binary, t::iac, t::wont, t::binary});
    auto telnet = std::make_unique<posix::FdLine>(sv[0], sv[0], 0, 0, false);
    telnet->set_layers({true, false, false, false});
    ASSERT_EQ(::write(sv[1], refusing.data(), refusing.size()), static_cast<ssize_t>(refusing.size()));
    ASSERT_TRUE(telnet->open(38400));
    drain_line(*telnet, 0);
    EXPECT_FALSE(telnet->passes_bytes_unchanged());
    telnet.reset();

    make();
    EXPECT_FALSE(line->passes_bytes_unchanged());
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto pty = posix::make_fd_line(slave, slave, 0, 0);
    ASSERT_TRUE(pty->open(38400));
    EXPECT_FALSE(pty->passes_bytes_unchanged());
    pty.reset();
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace dk::platform
