/*
 * Writes variants of one sample DORINFO1.DEF to disk, reads them back with read_dorinfo and checks
 * what ends up in the control record. The fixture supplies the sample as bytes and as lines, and
 * with_line swaps lines by number, counted from 1. The record is shared state, so a test that
 * reads more than once resets it between reads.
 */
#include <string>

#include "kit/dropfile/dropfile.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

using DorinfoTest = DropFileTest<dorinfo_format>;

TEST_F(DorinfoTest, ReadsEveryField) {
    ASSERT_TRUE(read(file));
    const std::pair<std::string, std::string> fields[] = {
        {control.bbs_name, "THE TAVERN BBS"},
        {control.sysop_name, "Fred Flintstone"},
        {std::to_string(control.port_number), "1"},
        {raw_line(0), "9600 BAUD,N,8,1\n"},
        {std::to_string(control.baud), "9600"},
        {raw_line(1), " 0\n"},
        {control.caller_name, "John O'brien-Smith"},
        {control.caller_location, "Springfield, Il"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.security_level), "100"},
        {std::to_string(control.minutes_left), "45"},
        {std::to_string(control.drop_file_kind), "0"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(DorinfoTest, EveryLineIsNeeded) {
    for (std::size_t n = 0; n < lines.size(); ++n) {
        control.reset();
        // join_lines keeps the first n lines, so n = 0 gives an empty file and the last round
        // lacks just the final line.
        EXPECT_FALSE(read(join_lines(lines, n))) << n << " lines";
    }
    EXPECT_FALSE(read_dorinfo(dir.file("NONE.DEF")));
}

TEST_F(DorinfoTest, Com0MeansLocalWhateverTheSpeedLine) {
    // The port is the digit less '1', so COM0 gives -1. The speed line still says 9600, yet the
    // speed must come out as 0.
    ASSERT_TRUE(read(with_line(file, 4, "COM0")));
    EXPECT_EQ(control.port_number, -1);
    EXPECT_EQ(control.baud, 0u);
}

TEST_F(DorinfoTest, NamesAreCutPerHalfAndAnEmptyLastNameAddsNothing) {
    std::string f = with_line(file, 7, std::string(30, 'A'));
    f = with_line(f, 8, "");
    f = with_line(f, 2, std::string(30, 'S'));
    f = with_line(f, 3, std::string(30, 'T'));
    f = with_line(f, 1, std::string(100, 'B'));
    f = with_line(f, 9, std::string(60, 'L'));
    ASSERT_TRUE(read(f));
    // The first name stops at 17 characters. The sysop's halves stop at 19 each, which with the
    // blank makes 39.
    EXPECT_EQ(std::string(control.caller_name), "A" + std::string(16, 'a'));
    EXPECT_EQ(std::string(control.sysop_name), "S" + std::string(18, 's') + " T" + std::string(18, 't'));
    EXPECT_EQ(std::string(control.bbs_name), std::string(39, 'B'));
    EXPECT_EQ(std::string(control.caller_location), "L" + std::string(24, 'l'));
}

TEST_F(DorinfoTest, JunkNumbersGiveZeroAndGraphicsZeroMeansNone) {
    std::string f = with_line(file, 11, "high");
    f = with_line(f, 12, "lots");
    f = with_line(f, 10, "0");
    f = with_line(f, 4, "C");  // too short to name a port
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.security_level, 0);
    EXPECT_EQ(control.minutes_left, 0);
    EXPECT_EQ(control.ansi_mode, 0);
    // A NUL stands where the port digit would be, so the result is 0 - 49 = -49.
    EXPECT_EQ(control.port_number, '\0' - '1');
}

TEST_F(DorinfoTest, AfterAnExitinfoRecordTheKindStaysTheRecords) {
    control.drop_file_kind = kind_exitinfo_2363;
    control.extended_info = 1;
    ASSERT_TRUE(read(file));
    EXPECT_EQ(control.drop_file_kind, kind_exitinfo_2363);
}

}  // namespace
}  // namespace dk::dropfile
