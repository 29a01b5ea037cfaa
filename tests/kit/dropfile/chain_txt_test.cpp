#include <string>

#include "kit/dropfile/dropfile.h"
#include "kit/files/dos_path.h"
#include "kit/kit_state.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

using ChainTxtTest = DropFileTest<chain_txt_format>;

TEST_F(ChainTxtTest, ReadsEveryField) {
    ASSERT_TRUE(read(file));
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(control.caller_record_number), "42"},
        {control.caller_alias, "The Wizard"},
        {control.caller_name, "John Smith"},
        {control.caller_callsign, "Kb1xyz"},
        {raw_line(0), "25\n"},
        {std::string(1, control.caller_sex), "M"},
        {raw_line(1), "1250.50\n"},
        {control.caller_last_call_date, "01/15/95"},
        {std::to_string(control.caller_screen_width), "80"},
        {std::to_string(control.screen_length), "24"},
        {std::to_string(control.security_level), "100"},
        {std::to_string(dropfile_state.chain_sysop_flag), "0"},
        {std::to_string(dropfile_state.chain_cosysop_flag), "1"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.minutes_left), "60"},
        {raw_line(3), "C:\\WWIV\\GFILES\\\n"},
        {raw_line(4), "C:\\WWIV\\DATA\\\n"},
        {raw_line(5), "SYSOP.LOG\n"},
        {std::to_string(control.baud), "2400"},
        {std::to_string(control.port_number), "1"},
        {raw_line(6), "The Tavern\n"},
        {control.caller_password, "Secret"},
        {raw_line(2), "500\n"},
        {raw_line(7), "0\n"},
        {raw_line(12), "0\n"},
        {std::to_string(control.drop_file_kind), "3"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(ChainTxtTest, WritesTheFileBackAsItWasRead) {
    ASSERT_TRUE(read(file));
    EXPECT_EQ(written(), file);
}

TEST_F(ChainTxtTest, PasswordGoesBackExactlyAsRead) {
    for (const char* password : {"secret", "mY pass-word.x", "ABC,DEF"}) {
        // Names change case on reading, but the password must keep its case, blanks and
        // punctuation, or the BBS would get back a different one.
        ASSERT_TRUE(read(with_line(file, 23, password)));
        EXPECT_STREQ(control.caller_password, password);
        EXPECT_EQ(split_lines(written()).at(22), password);
    }
}

TEST_F(ChainTxtTest, EveryLineIsNeeded) {
    ASSERT_EQ(lines.size(), 30u);
    for (std::size_t n = 0; n < lines.size(); ++n) EXPECT_FALSE(read(join_lines(lines, n))) << n << " lines";
}

TEST_F(ChainTxtTest, LocalCallerAndTimeLeftGoBackInTheirOwnForms) {
    ASSERT_TRUE(read(with_line(file, 20, "KB")));
    EXPECT_EQ(control.baud, 0u);
    control.minutes_left = 25;
    auto back = split_lines(written());
    EXPECT_EQ(back.at(14), "0");
    EXPECT_EQ(back.at(15), "    1500.00");
    EXPECT_EQ(back.at(19), "KB");
}

// Ten hours are 36000 seconds: more than a 16-bit count holds.
TEST_F(ChainTxtTest, LongTimeLimitsDoNotWrap) {
    // 36000 / 60 gives 600 minutes. A signed 16-bit count would have turned the seconds into
    // -29536.
    ASSERT_TRUE(read(with_line(file, 16, "    36000.00")));
    EXPECT_EQ(control.minutes_left, 600);
    EXPECT_EQ(split_lines(written()).at(15), "    36000.00");
}

TEST_F(ChainTxtTest, JunkNumbersGiveZero) {
    std::string f = with_line(file, 11, "lots");
    f = with_line(f, 16, "soon");
    // An empty port line gives -1, not 0 as the other two do.
    f = with_line(f, 21, "");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.security_level, 0);
    EXPECT_EQ(control.minutes_left, 0);
    EXPECT_EQ(control.port_number, -1);
}

TEST_F(ChainTxtTest, AnEmptySexLineStaysOneLine) {
    // If the empty line were dropped on writing, the lines after it would move up by one.
    std::string f = with_line(file, 6, "");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(written(), f);
}

// A line longer than its field is split, and its rest is read as the next line.
TEST_F(ChainTxtTest, OverlongLinesAreSplitAtTheFieldsLimit) {
    // The line has 46 characters and the alias takes 34. The other 12, "AAAAAA JONES", become the
    // name, and the real name moves on to the callsign.
    std::string f = with_line(file, 2, std::string(40, 'A') + " JONES");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(std::string(control.caller_alias), "A" + std::string(33, 'a'));
    EXPECT_EQ(std::string(control.caller_name), "Aaaaaa Jones");
    EXPECT_EQ(std::string(control.caller_callsign), "John Smith");

    // On the last line the raw buffer fills with 79 characters and holds no line end.
    ASSERT_TRUE(read(with_line(file, 30, std::string(5000, '9'))));
    EXPECT_EQ(std::string(raw_line(12)), std::string(79, '9'));
}

TEST_F(ChainTxtTest, AFileThatCannotBeCreatedIsSkipped) {
    ASSERT_TRUE(read(file));
    // The writer has to return quietly, without making the folders on the way.
    write_chain_txt(dir.file("missing/dir/CHAIN.TXT"));
    EXPECT_FALSE(dos_path::exists(dir.file("missing")));
}

}  // namespace
}  // namespace dk::dropfile
