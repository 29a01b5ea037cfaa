// Letter case folds the ASCII letters only, as the C library's "C" locale
// does; CP437's letters above 0x7F keep their bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "kit/textutil/letter_case.h"

namespace {

TEST(LetterCase, EveryByteFoldsAsTheCLocaleFoldsIt) {
    for (int b = 0; b <= 0xFF; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(dk::upper_case(c), static_cast<char>(std::toupper(b))) << "byte " << b;
        EXPECT_EQ(dk::lower_case(c), static_cast<char>(std::tolower(b))) << "byte " << b;
    }
    EXPECT_EQ(dk::upper_case(std::string("Jos\x82 m\x81ller-42")), "JOS\x82 M\x81LLER-42");
    EXPECT_EQ(dk::lower_case(std::string("DORINFO1.DEF")), "dorinfo1.def");
}

TEST(LetterCase, SameButCase) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"stdio", "STDIO", true},
        {"Utf-8", "uTF-8", true},
        {"", "", true},
        {"door.sys", "DOOR.SYS", true},
        {"serial", "serial ", false},        // lengths differ
        {"@", "`", false},                   // 0x40 and 0x60 are not letters
        {"[", "{", false},
        {"\x84", "\x8E", false},             // CP437's a and A with diaeresis
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "A", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dk::same_but_case(c.a, c.b), c.same) << '"' << c.a << "\" \"" << c.b << '"';
        EXPECT_EQ(dk::same_but_case(c.b, c.a), c.same) << '"' << c.b << "\" \"" << c.a << '"';
    }
}

}  // namespace
