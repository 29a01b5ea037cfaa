#include "kit/io/byte_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace dk::io {
namespace {

std::string held(const ByteQueue& q) { return {reinterpret_cast<const char*>(q.data()), q.size()}; }

TEST(ByteQueue, AppendTakesWhatFitsAndSaysHowMuch) {
    ByteQueue q(8);
    EXPECT_EQ(q.append("abcde", 5), 5u);
    EXPECT_EQ(q.append("fghij", 5), 3u);
    EXPECT_TRUE(q.full());
    EXPECT_EQ(q.append("k", 1), 0u);
    EXPECT_EQ(held(q), "abcdefgh");
}

TEST(ByteQueue, ABoundOfNothingTakesNothing) {
    ByteQueue q;
    EXPECT_EQ(q.append("a", 1), 0u);
    EXPECT_TRUE(q.write_space().empty());
    EXPECT_TRUE(q.empty());
}

// Bytes taken from the front leave room that the next append uses, with
// what is still held kept in order and in one run.
TEST(ByteQueue, RoomFreedAtTheFrontIsUsedAgainInOrder) {
    ByteQueue q(8);
    ASSERT_EQ(q.append("abcdefgh", 8), 8u);
    q.consume(5);
    EXPECT_EQ(q.room(), 5u);
    EXPECT_EQ(q.append("ijklmn", 6), 5u);
    EXPECT_EQ(held(q), "fghijklm");
    q.consume(100);  // more than is held
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.append("xyz", 3), 3u);
    EXPECT_EQ(held(q), "xyz");
}

TEST(ByteQueue, WriteSpaceIsAllTheRoomAndCommitTakesIt) {
    ByteQueue q(8);
    ASSERT_EQ(q.append("abcdef", 6), 6u);
    q.consume(4);
    auto space = q.write_space();
    ASSERT_EQ(space.size(), 6u);
    std::memcpy(space.data(), "123456", 6);
    q.commit(4);
    EXPECT_EQ(held(q), "ef1234");
    q.commit(100);  // never past the bound
    EXPECT_EQ(q.size(), 8u);
    EXPECT_TRUE(q.write_space().empty());
}

TEST(ByteQueue, ResetSetsANewBoundAndEmpties) {
    ByteQueue q(4);
    ASSERT_EQ(q.append("abcd", 4), 4u);
    q.reset(16);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.append("0123456789abcdefXX", 18), 16u);
}

}  // namespace
}  // namespace dk::io
