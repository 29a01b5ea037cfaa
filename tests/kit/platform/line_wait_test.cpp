// The clock's wait and the caller's line together: output the line holds
// goes on while the door waits for a key.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"

namespace dk::platform {
namespace {

using namespace std::chrono_literals;

// A text larger than the pty takes at once, sent just before the door
// waits for a key: the caller reads it all while the wait goes on, not one
// pty's worth at each end of a wait.
TEST(LineWait, TextQueuedBeforeAKeyWaitReachesTheCallerDuringTheWait) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Platform previous = current();
    {
        auto line = posix::make_fd_line(slave, slave, 0, 0);
        auto clock = posix::make_clock();
        ASSERT_TRUE(line->open(19200));
        install(Platform{line.get(), clock.get(), nullptr, nullptr, nullptr});

        std::string text(60000, '.');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        // The caller reads all the time, as a terminal does.
        std::atomic<std::size_t> received{0};
        std::string got;
        std::atomic<bool> stop{false};
        std::thread caller([&] {
            char buf[4096];
            while (!stop && received < text.size()) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t r = ::read(master, buf, sizeof buf);
                if (r <= 0) continue;
                got.append(buf, static_cast<std::size_t>(r));
                received += static_cast<std::size_t>(r);
            }
            if (received == text.size()) [[maybe_unused]] ssize_t w = ::write(master, "Y", 1);
        });
        // As the kit sends: what the line does not take waits for room.
        for (std::size_t sent = 0; sent < text.size();) {
            const std::size_t k =
                line->send(reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent);
            sent += k;
            if (k == 0) clock->wait(100, true);
        }
        // The prompt: key waits, whose own end is far off, until the caller,
        // who has read the whole text, answers.
        const auto start = std::chrono::steady_clock::now();
        while (line->bytes_waiting() == 0 && std::chrono::steady_clock::now() - start < 5s) clock->wait(10000, false);
        EXPECT_EQ(line->read_byte(), 'Y');
        stop = true;
        caller.join();
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(got == text);
        install(previous);
        line->close();
    }
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace dk::platform
