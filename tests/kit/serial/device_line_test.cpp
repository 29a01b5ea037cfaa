/*
 * Tests a serial line that is opened by device path, with a pseudo-terminal in place of the
 * hardware. The line opens the slave by name, the test plays the modem on the master, and a second
 * slave descriptor lets it inspect the terminal settings. The tests follow a line through opening
 * at a given speed, carrying bytes both ways, losing carrier and closing with the old settings
 * restored.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kit/platform/posix_parts.h"

namespace dk::platform {
namespace {

using namespace std::chrono_literals;

// A pty stands in for the modem: its slave is the device the door opens.
class DeviceLineTest : public ::testing::Test {
protected:
    // openpty() writes the slave's path into name, which is what the line is given. Failures use
    // ADD_FAILURE because fatal assertions cannot be used in a constructor.
    DeviceLineTest() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
        device = name;
    }
    ~DeviceLineTest() override {
        // The line goes first, so that it shuts down while both ends of the pty still exist.
        line.reset();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // The settings the door gave the device, seen from a second descriptor.
    termios device_settings() {
        // Terminal settings belong to the device and not to one descriptor, so this one sees what
        // the line has set through its own.
        termios t{};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        return t;
    }
    int master = -1, slave = -1;
    std::string device;
    std::unique_ptr<Line> line;
};

TEST_F(DeviceLineTest, OpensRawWithModemControlAtTheNearestSpeed) {
    struct Case {
        std::uint32_t baud;
        speed_t expected;
    };
    // 30000 is 8400 from 38400 but 10800 from 19200, so it goes up. 14400 lies midway between 9600
    // and 19200 and takes the lower. Requests beyond the range end at 300 and 230400.
    for (const Case& c : {Case{2400, B2400}, Case{14400, B9600}, Case{30000, B38400},
                          Case{100000, B115200}, Case{1000000, B230400}, Case{110, B300}}) {
        line = posix::make_device_line(device, 0, 0);
        ASSERT_TRUE(line->open(c.baud)) << c.baud;
        const termios t = device_settings();
        EXPECT_EQ(::cfgetospeed(&t), c.expected) << c.baud;
        // Hardware flow control is on, and CLOCAL is off so that the modem's carrier signal
        // counts.
        EXPECT_TRUE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
        line->close();
    }
}

TEST_F(DeviceLineTest, CarriesBytesAndHasCarrierUntilTheOtherEndCloses) {
    line = posix::make_device_line(device, 0, 0);
    ASSERT_TRUE(line->open(19200));
    EXPECT_TRUE(line->carrier()) << "a pty has no DCD: carrier until it hangs up";

    ASSERT_EQ(line->send(reinterpret_cast<const std::uint8_t*>("ATH0\r"), 5), 5u);
    std::string got;
    // The bytes may arrive in several reads, so they are gathered for up to 100 polls of 20 ms.
    for (int i = 0; i < 100 && got.size() < 5; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[16];
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        }
    }
    EXPECT_EQ(got, "ATH0\r");

    ASSERT_EQ(::write(master, "Z", 1), 1);
    int c = -1;
    for (int i = 0; i < 200 && c < 0; ++i) {
        // Asks for waiting bytes first and leaves c at -1 until one has come, for at most 200
        // rounds.
        if (line->bytes_waiting() > 0) c = line->read_byte();
        else std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(c, 'Z');

    // The door's own descriptor goes too, so only our test copy holds the
    // slave; closing the master hangs the line up.
    ::close(master);
    // Keeps the destructor from closing the same number a second time.
    master = -1;
    bool lost = false;
    for (int i = 0; i < 500 && !lost; ++i) {
        lost = !line->carrier();
        if (!lost) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(lost);
}

TEST_F(DeviceLineTest, CloseRestoresTheDeviceAndReleasesIt) {
    const termios before = device_settings();
    line = posix::make_device_line(device, 0, 0);
    ASSERT_TRUE(line->open(57600));
    EXPECT_GE(line->input_descriptor(), 0);
    line->close();
    EXPECT_FALSE(line->is_open());
    EXPECT_EQ(line->input_descriptor(), -1);
    const termios after = device_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    ASSERT_TRUE(line->open(57600)) << "it can be opened again";
}

// The first path does not exist. The second can be opened as a file but is not a terminal, so
// open() must refuse it too.
TEST(DeviceLineFailures, MissingOrNonTerminalDeviceDoesNotOpen) {
    for (const char* path : {"/dev/ttyS-no-such-port", "/dev/null"}) {
        auto line = posix::make_device_line(path, 0, 0);
        EXPECT_FALSE(line->open(9600)) << path;
        EXPECT_FALSE(line->is_open());
        EXPECT_FALSE(line->carrier());
    }
}

}  // namespace
}  // namespace dk::platform
