#include "kit/io/copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dk::io {
namespace {

// A source of the given bytes, as much as each read asks for, then what
// `after` says; a sink that takes at most `room` bytes, then blocks or
// fails.
struct Source {
    std::string bytes;
    IoResult after = IoResult::blocked();
    std::size_t at = 0;
    int reads = 0;
    IoResult operator()(std::uint8_t* into, std::size_t n) {
        ++reads;
        if (at == bytes.size()) return after;
        const std::size_t k = std::min(n, bytes.size() - at);
        std::memcpy(into, bytes.data() + at, k);
        at += k;
        return IoResult::of(k);
    }
};

struct Sink {
    std::size_t room = 1 << 20;
    IoResult when_full = IoResult::blocked();
    std::string got;
    IoResult operator()(const std::uint8_t* from, std::size_t n) {
        if (room == 0) return when_full;
        const std::size_t k = std::min(n, room);
        got.append(reinterpret_cast<const char*>(from), k);
        room -= k;
        return IoResult::of(k);
    }
};

TEST(CopyStep, MovesEverythingThroughASmallQueue) {
    Source src{std::string(1000, 'x')};
    Sink sink;
    ByteQueue q(100);
    const CopyStep step = copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
    EXPECT_EQ(sink.got, src.bytes);
    EXPECT_EQ(step.from.count, 1000u);
    EXPECT_EQ(step.to.count, 1000u);
    EXPECT_TRUE(step.from.would_block());
    EXPECT_TRUE(step.to.moved());
    EXPECT_TRUE(q.empty());
}

TEST(CopyStep, TakesNoMoreThanTheBoundInATurn) {
    Source src{std::string(1000, 'x')};
    Sink sink;
    ByteQueue q(4096);
    const CopyStep step = copy_step(std::ref(src), q, std::ref(sink), 150);
    EXPECT_EQ(step.from.count, 150u);
    EXPECT_TRUE(step.from.moved());
    EXPECT_EQ(sink.got.size(), 150u);
    // The next turn goes on where this one stopped.
    copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
    EXPECT_EQ(sink.got, src.bytes);
}

// A sink that blocks: the queue fills to its bound and no further, and the
// reading stops there; nothing is lost when the sink takes again.
TEST(CopyStep, ABlockedSinkFillsTheQueueToItsBoundOnly) {
    Source src{std::string(5000, 'y')};
    Sink sink{300, IoResult::blocked(), {}};
    ByteQueue q(1000);
    CopyStep step = copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
    EXPECT_TRUE(step.to.would_block());
    EXPECT_EQ(step.to.count, 300u);
    EXPECT_EQ(q.size(), 1000u);
    EXPECT_EQ(step.from.count, 1300u);
    EXPECT_TRUE(step.from.moved());
    sink.room = 1 << 20;
    while (src.at < src.bytes.size() || !q.empty()) copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
    EXPECT_EQ(sink.got, src.bytes);
}

// How each side's end or failure comes back, with the bytes moved before it.
TEST(CopyStep, EndsAndErrorsAreReportedPerSide) {
    struct Case {
        IoResult source_after;
        std::size_t sink_room;
        IoResult sink_when_full;
        IoResult::Status from, to;
        int from_error, to_error;
    };
    const Case cases[] = {
        {IoResult::at_end(), 1 << 20, IoResult::blocked(), IoResult::Status::end, IoResult::Status::moved, 0, 0},
        {IoResult::failure(EIO), 1 << 20, IoResult::blocked(), IoResult::Status::error, IoResult::Status::moved, EIO, 0},
        {IoResult::blocked(), 10, IoResult::failure(EPIPE), IoResult::Status::moved, IoResult::Status::error, 0, EPIPE},
    };
    for (const Case& c : cases) {
        Source src{"0123456789abcdef", c.source_after};
        Sink sink{c.sink_room, c.sink_when_full, {}};
        ByteQueue q(8);
        const CopyStep step = copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
        EXPECT_EQ(step.from.status, c.from);
        EXPECT_EQ(step.to.status, c.to);
        EXPECT_EQ(step.from.error, c.from_error);
        EXPECT_EQ(step.to.error, c.to_error);
        // What was written before the sink failed stays written and counted;
        // what it did not take stays queued for whoever cleans up.
        EXPECT_EQ(step.to.count, sink.got.size());
        EXPECT_EQ(sink.got, src.bytes.substr(0, sink.got.size()));
        EXPECT_EQ(sink.got.size() + q.size(), src.at);
    }
}

// A stream's short read took what there was: the turn does not ask again.
TEST(CopyStep, AShortReadEndsTheReading) {
    Source src{std::string(10, 'z')};
    Sink sink;
    ByteQueue q(64);
    copy_step(std::ref(src), q, std::ref(sink), 1 << 20);
    EXPECT_EQ(src.reads, 1);
    EXPECT_EQ(sink.got.size(), 10u);
}

}  // namespace
}  // namespace dk::io
