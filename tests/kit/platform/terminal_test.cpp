// The sysop's terminal on a real pty: the door's side is the pty's slave,
// the test plays the terminal on the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/platform/posix_parts.h"
#include "kit/screen/local_screen.h"

namespace dk::platform::posix {
namespace {

// Everything that arrives on fd until it stays quiet for quiet_ms.
std::string read_all(int fd, int quiet_ms = 100) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quiet_ms) <= 0) return out;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Bytes are there to read on fd (within two seconds).
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1 && (p.revents & POLLIN) != 0;
}

bool canonical(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

class Pty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<std::uint16_t> keys(Keyboard& kb, std::size_t want) {
        std::vector<std::uint16_t> got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            if (kb.key_waiting()) got.push_back(kb.read_key());
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }
    int master = -1, slave = -1;
};

TEST_F(Pty, ConsoleRawModeDrawingAndRestore) {
    ASSERT_TRUE(canonical(slave));
    auto console = make_terminal_console(slave, slave);
    ASSERT_TRUE(console->present());
    EXPECT_FALSE(canonical(slave));
    EXPECT_NE(read_all(master).find("\x1b[?1049h"), std::string::npos);

    screen::LocalScreen scr;
    scr.write("Hello");
    scr.open_box(10, 10, 12, 30, 0x19);
    console->draw(scr);
    std::string first = read_all(master);
    EXPECT_NE(first.find("Hello"), std::string::npos);
    EXPECT_NE(first.find("\u250c"), std::string::npos);  // the box corner, as UTF-8
    EXPECT_NE(first.find("\x1b[0;94;44m"), std::string::npos);  // 0x19, bright blue on blue

    console->draw(scr);  // nothing changed: nothing sent
    EXPECT_EQ(read_all(master, 50), "");

    scr.go_to(1, 6);
    scr.put_char('!');
    console->draw(scr);
    std::string diff = read_all(master);
    EXPECT_NE(diff.find('!'), std::string::npos);
    EXPECT_LT(diff.size(), 40u);

    console->suspend();  // a child program gets the terminal as it was
    EXPECT_TRUE(canonical(slave));
    EXPECT_NE(read_all(master).find("\x1b[?1049l"), std::string::npos);
    console->draw(scr);
    EXPECT_EQ(read_all(master, 50), "");

    console->resume();  // raw again, and everything drawn anew
    EXPECT_FALSE(canonical(slave));
    console->draw(scr);
    std::string redraw = read_all(master);
    EXPECT_NE(redraw.find("Hello!"), std::string::npos);
    EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);

    console->restore();
    EXPECT_TRUE(canonical(slave));
    EXPECT_NE(read_all(master).find("\x1b[?25h\x1b[?1049l"), std::string::npos);
    console->resume();  // after the end the terminal stays the sysop's
    EXPECT_TRUE(canonical(slave));
    console.reset();
    EXPECT_EQ(read_all(master, 50), "");
}

TEST_F(Pty, TerminalThatReadsNothingDoesNotHangTheDoor) {
    auto console = make_terminal_console(slave, slave);
    screen::LocalScreen scr;
    for (int i = 0; i < 40; ++i) {  // far more than a pty buffers
        scr.fill(1, 1, 25, 80, screen::Cell{static_cast<std::uint8_t>(0xB0 + i % 3),
                                            static_cast<std::uint8_t>(i)});
        console->draw(scr);
    }
    read_all(master, 50);
    console->draw(scr);  // the lost output is made good with a full frame
    std::string out = read_all(master);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
}

// The terminal's open file is shared with the sysop's shell and the BBS:
// drawing onto a terminal that takes nothing waits out its patience without
// ever making that file non-blocking, not even for the length of a write.
TEST_F(Pty, DrawingNeverMakesTheSharedTerminalNonBlocking) {
    auto console = make_terminal_console(slave, slave);
    std::atomic<bool> drawing{true}, seen_non_blocking{false};
    std::thread watcher([&] {
        while (drawing)
            if (::fcntl(slave, F_GETFL) & O_NONBLOCK) seen_non_blocking = true;
    });
    screen::LocalScreen scr;
    for (int i = 0; i < 20; ++i) {  // the pty fills up, and each draw waits for room
        scr.fill(1, 1, 25, 80, screen::Cell{static_cast<std::uint8_t>(0xB0 + i % 3),
                                            static_cast<std::uint8_t>(i)});
        console->draw(scr);
    }
    drawing = false;
    watcher.join();
    EXPECT_FALSE(seen_non_blocking);
    read_all(master, 50);
}

TEST(TerminalConsole, WithoutATerminalThereIsNothingToDraw) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto console = make_terminal_console(p[0], p[1]);
    EXPECT_FALSE(console->present());
    screen::LocalScreen scr;
    scr.write("not shown");
    console->draw(scr);
    console->suspend();
    console->resume();
    console->restore();
    ::close(p[1]);
    EXPECT_EQ(read_all(p[0], 10), "");
    ::close(p[0]);

    EXPECT_FALSE(make_terminal_console(-1, -1)->present());
    auto kb = make_terminal_keyboard(-1);
    EXPECT_FALSE(kb->key_waiting());
    EXPECT_EQ(kb->read_key(), 0);
}

// Reports go to standard error, unless that is the terminal being drawn on.
TEST_F(Pty, ReportGoesToStandardErrorUnlessItIsTheScreen) {
    int saved = ::dup(STDERR_FILENO);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto console = make_terminal_console(slave, slave);
    read_all(master, 20);

    ::dup2(p[1], STDERR_FILENO);
    console->report("Critical Error [Door Kit]: test\n");
    ::dup2(slave, STDERR_FILENO);
    console->report("shown on the local screen only\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(p[1]);

    EXPECT_EQ(read_all(p[0], 20), "Critical Error [Door Kit]: test\n");
    EXPECT_EQ(read_all(master, 50), "");
    ::close(p[0]);
}

TEST_F(Pty, KeyboardDecodesWhatTheSysopTypes) {
    auto console = make_terminal_console(slave, slave);
    auto kb = make_terminal_keyboard(slave);
    EXPECT_EQ(kb->input_descriptor(), slave);
    EXPECT_FALSE(kb->key_waiting());
    EXPECT_EQ(kb->read_key(), 0);

    type("\x1b[Ax\x1bh\r\x1b[21~\x7f");
    EXPECT_EQ(keys(*kb, 6), (std::vector<std::uint16_t>{0x4800, 'x', 0x2300, 0x1C0D, 0x4400, 0x0E08}));

    // Escape alone: a key only once the terminal stays quiet. The keyboard
    // is asked as soon as the byte is there to read, so its wait for more
    // starts then, whatever the machine's load did before.
    type("\x1b");
    ASSERT_TRUE(readable(slave));
    EXPECT_EQ(kb->read_key(), 0);
    EXPECT_EQ(keys(*kb, 1), (std::vector<std::uint16_t>{0x011B}));

    // A sequence split over two writes: the second comes right after the
    // keyboard has taken the first.
    type("\x1bO");
    ASSERT_TRUE(readable(slave));
    kb->key_waiting();
    type("P");
    EXPECT_EQ(keys(*kb, 1), (std::vector<std::uint16_t>{0x3B00}));

    ::close(master);  // the terminal goes away: no keys, and nothing to wait on
    master = -1;
    EXPECT_FALSE(kb->key_waiting());
    EXPECT_EQ(kb->read_key(), 0);
    EXPECT_EQ(kb->input_descriptor(), -1);
}

}  // namespace
}  // namespace dk::platform::posix
