#include "kit/key_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace dk {
namespace {

// A queue of n slots holds n - 1 keys, in order, however far it has wrapped;
// a key that finds it full is dropped and the keys before it stay.
TEST(KeyQueue, HoldsOneKeyLessThanItsSlotsAndDropsTheRest) {
    for (std::size_t slots : {1u, 2u, 4u, 256u}) {
        KeyQueue queue;
        queue.allocate(slots);
        for (std::size_t offset = 0; offset < slots + 2; ++offset) {
            // Moves the ring on by one before each fill.
            ASSERT_EQ(queue.push('.'), slots > 1) << slots;
            (void)queue.pop();
            std::string pushed;
            for (std::size_t k = 0; k + 1 < slots; ++k) {
                const auto key = static_cast<std::uint8_t>('a' + k % 26);
                ASSERT_TRUE(queue.push(key)) << slots << " at " << k;
                pushed += static_cast<char>(key);
            }
            EXPECT_TRUE(queue.full()) << slots;
            EXPECT_FALSE(queue.push('!')) << slots;
            std::string popped;
            while (const auto key = queue.pop()) popped += static_cast<char>(*key);
            EXPECT_EQ(popped, pushed) << slots;
            EXPECT_TRUE(queue.empty());
        }
    }
}

TEST(KeyQueue, WithoutSlotsTakesNothingAndClearEmpties) {
    KeyQueue queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.push('a'));
    EXPECT_FALSE(queue.pop());
    queue.allocate(8);
    ASSERT_TRUE(queue.push('a'));
    ASSERT_TRUE(queue.push('b'));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(queue.slots(), 8u);
}

}  // namespace
}  // namespace dk
