#include <gtest/gtest.h>

#include <string>

#include "kit/textutil/visible_text.h"

namespace dk {
namespace {

// Every byte a drop file or a caller may bring: the controls (those that
// would retitle, clear or move the sysop's terminal among them) become
// blanks, every other byte, CP437's high half too, stays.
TEST(VisibleText, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool control = b < 0x20 || b == 0x7F;
        EXPECT_EQ(visible_byte(c), control ? ' ' : c) << b;
    }
    const std::string hostile = "Eve\x1b]2;owned\a\x1b[2J\b\b\bKnut \x94\x81rsted\r\n";
    EXPECT_EQ(visible_text(hostile), "Eve ]2;owned  [2J   Knut \x94\x81rsted  ");
    EXPECT_EQ(visible_text(std::string("a\0b", 3)), "a b");
}

}  // namespace
}  // namespace dk
