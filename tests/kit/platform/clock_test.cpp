/*
 * Runs the POSIX clock, line and process against a real socket pair, real signals and real time.
 * The fixture installs them as the current platform, since the clock's wait also has to watch the
 * line. In several tests a helper thread acts after 100 ms, while the main thread measures how
 * long its wait lasted. The time limits are wide, so that a busy machine does not fail them, yet
 * far enough from the timeout to tell an early wake from an expired one.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "kit/platform/posix_parts.h"

namespace dk::platform {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

long elapsed_ms(Clock_::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock_::now() - since).count());
}

// Adds user and system time over all threads of the process, in milliseconds. A wait that sleeps
// hardly moves it; one that spins adds about as much as the time that passes.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The POSIX clock and process with a socket pair as the caller's line.
class PosixWait : public ::testing::Test {
protected:
    // The platform in force is saved before install() replaces it. The clock and process members
    // are built before the constructor's body runs, so they can be handed over there.
    PosixWait() : previous(current()) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) ADD_FAILURE();
        line = posix::make_fd_line(sv[0], sv[0], 0, 0);
        line->open(9600);
        install(Platform{line.get(), clock.get(), nullptr, nullptr, process.get()});
    }
    ~PosixWait() override {
        // The old platform goes back first, because the installed one holds plain pointers to
        // members that are about to be destroyed.
        install(previous);
        line.reset();
        for (int fd : sv)
            if (fd >= 0) ::close(fd);
    }
    Platform previous;
    int sv[2] = {-1, -1};
    std::unique_ptr<Line> line;
    std::unique_ptr<Clock> clock = posix::make_clock();
    std::unique_ptr<Process> process = posix::make_process();
};

TEST_F(PosixWait, ReturnsEarlyWhenInputArrives) {
    std::thread caller([this] {
        // The delay lets the main thread enter its wait before the byte is written. The lower
        // limit of 50 ms then shows that it did wait, and the upper one that the byte ended it,
        // not the 10-second timeout.
        std::this_thread::sleep_for(100ms);
        [[maybe_unused]] ssize_t w = ::write(sv[1], "Q", 1);
    });
    const auto start = Clock_::now();
    clock->wait(10000);
    const long ms = elapsed_ms(start);
    caller.join();
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(line->bytes_waiting(), 1u) << "the key is there as soon as the wait ends";
}

TEST_F(PosixWait, ReturnsAtOnceWhenBytesAreAlreadyBuffered) {
    ASSERT_EQ(::write(sv[1], "ab", 2), 2);
    std::this_thread::sleep_for(5ms);
    // The line has already seen both bytes when the wait starts. It must return for them although
    // nothing new arrives.
    ASSERT_EQ(line->bytes_waiting(), 2u);
    const auto start = Clock_::now();
    clock->wait(5000);
    EXPECT_LT(elapsed_ms(start), 1000);
}

TEST_F(PosixWait, WaitsAboutTheTimeoutWithoutUsingTheProcessor) {
    const double cpu_before = cpu_ms();
    const auto start = Clock_::now();
    clock->wait(300);
    const long ms = elapsed_ms(start);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    // A loop that spun for the 300 ms would use roughly that much processor time, three times the
    // limit.
    EXPECT_LT(cpu_ms() - cpu_before, 100.0);
}

TEST_F(PosixWait, DeadLineDoesNotMakeTheWaitSpin) {
    ::close(sv[1]);
    // Marks the end as closed, so that the destructor does not close the same number again. With
    // the other end gone, the socket stays readable at end of file, and a wait that watched it
    // regardless would return at once each time round the loop.
    sv[1] = -1;
    std::this_thread::sleep_for(5ms);
    const double cpu_before = cpu_ms();
    const auto start = Clock_::now();
    while (elapsed_ms(start) < 300) clock->wait(300);
    EXPECT_FALSE(line->carrier());
    EXPECT_LT(cpu_ms() - cpu_before, 100.0);
}

TEST_F(PosixWait, WaitForOutputWakesWhenTheLineCanTakeMore) {
    // A small send buffer fills after a few blocks. A short count from send() then tells that it
    // is full, and the limit of 1000 rounds keeps the loop from running for ever if it never is.
    int small = 4096;
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string block(4096, 'x');
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t n = line->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        total += n;
        if (n < block.size()) break;
    }
    std::thread caller([this, total] {
        std::this_thread::sleep_for(100ms);
        std::string sink(total, '\0');
        [[maybe_unused]] ssize_t r = ::read(sv[1], sink.data(), sink.size());
    });
    const auto start = Clock_::now();
    // The second argument makes the wait end when the line has room as well. Nothing is written
    // towards this side, so the room made by the helper's read is what can wake it.
    clock->wait(10000, true);
    const long ms = elapsed_ms(start);
    caller.join();
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 5000);
}

// The signal is sent to the process, so either thread may be the one that receives it. The wait
// has to wake in both cases.
TEST_F(PosixWait, SignalWakesTheWaitAndIsTakenOnce) {
    const pid_t self = ::getpid();
    std::thread sender([self] {
        std::this_thread::sleep_for(100ms);
        ::kill(self, SIGTERM);
    });
    const auto start = Clock_::now();
    clock->wait(10000);
    const long ms = elapsed_ms(start);
    sender.join();
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(process->take_terminate_signal());
    // Taking the signal also clears it, so one signal is reported once.
    EXPECT_FALSE(process->take_terminate_signal());
}

TEST(PosixClock, CalendarTimeAndTicksFollowTheSystemClocks) {
    auto clock = posix::make_clock();
    const std::int64_t now = clock->now();
    EXPECT_LE(std::abs(now - static_cast<std::int64_t>(std::time(nullptr))), 2);

    const std::int64_t ms = clock->monotonic_ms();
    const std::uint32_t ticks = clock->ticks();
    // 18.2 ticks a second is 182 for every 10000 ms.
    const auto expected = static_cast<std::uint32_t>(ms * 182 / 10000);
    // The ticks are read after the milliseconds, so they can be slightly ahead. Were they behind,
    // the unsigned difference would wrap to a huge number and fail the check.
    EXPECT_LE(ticks - expected, 2u) << "18.2 ticks a second of the steady clock";

    const std::tm lt = clock->local_time();
    const std::time_t t = std::time(nullptr);
    std::tm ref{};
    ::localtime_r(&t, &ref);
    // Year and day are compared and the time of day is not, because the two readings are taken a
    // moment apart.
    EXPECT_EQ(lt.tm_year, ref.tm_year);
    EXPECT_EQ(lt.tm_yday, ref.tm_yday);
}

}  // namespace
}  // namespace dk::platform
