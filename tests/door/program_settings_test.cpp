/*
 * Feeds keyword and value pairs to on_program_keyword and reads the result from the global
 * settings object, which the fixture resets before each test because all of them share it.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/program_settings.h"

namespace tavlen {
namespace {

class ProgramSettingsTest : public ::testing::Test {
protected:
    ProgramSettingsTest() { settings = ProgramSettings{}; }
};

// Values are cut to their low 16 bits, not clamped: 65537 is 65536 + 1 and gives 1, while 40000 -
// 65536 gives -25536.
TEST_F(ProgramSettingsTest, StripHeaderReadsLikeStrtolAndKeepsSixteenBits) {
    const struct { const char* keyword; const char* value; std::int16_t expected; } cases[] = {
        {"STRIPHEADER", "1", 1},     {"stripheader", "1", 1},  {"StripHeader", "  -3", -3},
        {"STRIPHEADER", "abc", 0},   {"STRIPHEADER", "", 0},   {"STRIPHEADER", "2 blocks", 2},
        {"STRIPHEADER", "65537", 1}, {"STRIPHEADER", "+40000", -25536},
        {"STRIPHEADER", "99999999999999999999999", -1},   // strtol's LONG_MAX, low bits all set
    };
    for (const auto& c : cases) {
        // A start value of 77 matches no expected result, so the rows expecting 0 prove that the
        // setting was written.
        settings.strip_header = 77;
        on_program_keyword(c.keyword, c.value);
        EXPECT_EQ(settings.strip_header, c.expected) << c.keyword << " " << c.value;
    }
}

TEST_F(ProgramSettingsTest, PathsAreCopiedAndTheLastWins) {
    on_program_keyword("bbssffarea", "C:\\BBS\\SFFAREA.DAT");
    on_program_keyword("BbsDisplay", "C:\\BBS\\DISPLAY\\");
    EXPECT_STREQ(settings.area_file_path, "C:\\BBS\\SFFAREA.DAT");
    EXPECT_STREQ(settings.display_dir, "C:\\BBS\\DISPLAY\\");
    on_program_keyword("BBSSFFAREA", "D:\\OTHER.DAT");
    EXPECT_STREQ(settings.area_file_path, "D:\\OTHER.DAT");
    // An overlong path is cut to 256 characters, not refused, and replaces the earlier one.
    on_program_keyword("BBSSFFAREA", std::string(300, 'x').c_str());
    EXPECT_EQ(std::string(settings.area_file_path), std::string(256, 'x'));
}

TEST_F(ProgramSettingsTest, UnknownKeywordsChangeNothing) {
    on_program_keyword("STRIPHEADERS", "1");
    on_program_keyword("BBSSFFAREA2", "x");
    on_program_keyword("STRIP HEADER", "1");
    EXPECT_EQ(settings.strip_header, 0);
    EXPECT_STREQ(settings.area_file_path, "");
}

}  // namespace
}  // namespace tavlen
