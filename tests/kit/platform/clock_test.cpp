#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "kit/io/syscall_faults.h"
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
    Clock_::time_point sent_at;
    std::thread caller([this, &sent_at] {
        std::this_thread::sleep_for(100ms);
        sent_at = Clock_::now();
        [[maybe_unused]] ssize_t w = ::write(sv[1], "Q", 1);
    });
    clock->wait(10000);
    const auto ended = Clock_::now();
    caller.join();
    // Not before the key came, and long before the wait's own end.
    EXPECT_GE(ended, sent_at);
    EXPECT_LT(ended - sent_at, 5000ms);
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

// A poll that fails (no memory for it) would fail again at once: the
// waits look again a little later rather than spin, and once polls work
// again input wakes the wait as before.
TEST_F(PosixWait, AFailingPollDoesNotMakeTheWaitSpin) {
    {
        io::SyscallFaults faults;
        faults.fail(io::Call::poll, 1, ENOMEM, 0);
        const auto start = Clock_::now();
        while (elapsed_ms(start) < 300) clock->wait(300);
        EXPECT_GT(faults.failures(io::Call::poll), 0);
        EXPECT_LT(faults.calls(io::Call::poll), 200) << "about one look in 10 ms";
    }
    ASSERT_EQ(::write(sv[1], "Q", 1), 1);
    const auto start = Clock_::now();
    clock->wait(5000);
    EXPECT_LT(elapsed_ms(start), 2500);
    EXPECT_GT(line->bytes_waiting(), 0u);
}

TEST_F(PosixWait, WaitForOutputWakesWhenTheLineCanTakeMore) {
    int small = 4096;
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string block(4096, 'x');
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t n = line->send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
        total += n;
        if (n < block.size()) break;
    }
    Clock_::time_point read_at;
    std::thread caller([this, total, &read_at] {
        std::this_thread::sleep_for(100ms);
        std::string sink(total, '\0');
        read_at = Clock_::now();
        [[maybe_unused]] ssize_t r = ::read(sv[1], sink.data(), sink.size());
    });
    clock->wait(10000, true);
    const auto ended = Clock_::now();
    caller.join();
    // Not before the caller made room, and long before the wait's own end.
    EXPECT_GE(ended, read_at);
    EXPECT_LT(ended - read_at, 5000ms);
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

    // Against the system's steady clock, read here, and the BIOS rate
    // worked out apart: 18.2 ticks a second is one every 54.945 ms.
    timespec before{}, after{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    const std::int64_t ms = clock->monotonic_ms();
    const std::uint32_t ticks = clock->ticks();
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    const double before_ms = static_cast<double>(before.tv_sec) * 1000.0 + static_cast<double>(before.tv_nsec) / 1e6;
    const double after_ms = static_cast<double>(after.tv_sec) * 1000.0 + static_cast<double>(after.tv_nsec) / 1e6;
    // The coarse clock may lag the fine one by a few ms.
    EXPECT_GE(static_cast<double>(ms), before_ms - 20.0);
    EXPECT_LE(static_cast<double>(ms), after_ms + 1.0);
    const double least = (before_ms - 20.0) / 54.945;
    const double most = after_ms / 54.945 + 1.0;
    EXPECT_GE(static_cast<double>(ticks), least - 1.0) << "18.2 ticks a second of the steady clock";
    EXPECT_LE(static_cast<double>(ticks), most) << "18.2 ticks a second of the steady clock";

    const std::tm lt = clock->local_time();
    const std::time_t t = std::time(nullptr);
    std::tm ref{};
    ::localtime_r(&t, &ref);
    EXPECT_EQ(lt.tm_year, ref.tm_year);
    EXPECT_EQ(lt.tm_yday, ref.tm_yday);
}

}  // namespace
}  // namespace dk::platform
