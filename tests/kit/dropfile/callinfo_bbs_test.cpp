/*
 * Checks how callinfo_bbs_format fills control from a sample file, and then from shortened and
 * altered copies of it.
 */
#include <string>

#include "kit/dropfile/dropfile.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

using CallinfoBbsTest = DropFileTest<callinfo_bbs_format>;

TEST_F(CallinfoBbsTest, ReadsEveryField) {
    ASSERT_TRUE(read(file));
    // The pairs copy the values after the read, with numbers turned to text so that one loop
    // compares them all.
    const std::pair<std::string, std::string> fields[] = {
        {control.caller_name, "John Smith"},
        {control.caller_location, "Springfield, Il"},
        {std::to_string(control.security_level), "100"},
        {std::to_string(control.minutes_left), "45"},
        {std::to_string(control.ansi_mode), "1"},
        {control.caller_password, "SECRET"},   // as the BBS wrote it
        {control.caller_voice_phone, "555-1234"},
        {std::to_string(control.screen_length), "24"},
        {std::to_string(control.port_number), "1"},
        {std::to_string(control.baud), "14400"},
        {std::to_string(control.drop_file_kind), "5"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(CallinfoBbsTest, EveryLineIsNeeded) {
    ASSERT_EQ(lines.size(), 31u);
    // join_lines keeps the first n lines, so files of 0 to 30 lines are refused and the 31st is
    // needed too.
    for (std::size_t n = 0; n < lines.size(); ++n) EXPECT_FALSE(read(join_lines(lines, n))) << n << " lines";
}

TEST_F(CallinfoBbsTest, MonochromeCutsAndJunk) {
    // with_line counts lines from 1. The name keeps 35 of its 100 characters, the phone keeps 12,
    // and a security level that is no number becomes 0.
    std::string f = with_line(file, 6, "MONO");
    f = with_line(f, 1, std::string(100, 'z'));
    f = with_line(f, 17, "(555) 123-4567 ext 89");
    f = with_line(f, 4, "??");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.ansi_mode, 0);
    EXPECT_EQ(std::string(control.caller_name), "Z" + std::string(34, 'z'));
    EXPECT_STREQ(control.caller_voice_phone, "(555) 123-45");
    EXPECT_EQ(control.security_level, 0);
}

}  // namespace
}  // namespace dk::dropfile
