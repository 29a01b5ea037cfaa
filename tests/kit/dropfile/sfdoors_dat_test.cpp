#include <string>

#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

using SfdoorsDatTest = DropFileTest<sfdoors_dat_format>;

TEST_F(SfdoorsDatTest, ReadsEveryField) {
    ASSERT_TRUE(read(file));
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(control.caller_record_number), "7"},
        {control.caller_name, "John Smith"},
        {control.caller_password, "Secret"},
        {raw_line(0), "John\n"},
        {std::to_string(control.baud), "14400"},
        {std::to_string(control.port_number), "1"},
        {std::to_string(control.minutes_left), "45"},
        {raw_line(13), "1234\n"},
        {raw_line(14), "0\n"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.security_level), "50"},
        {std::to_string(control.caller_uploads), "10"},
        {std::to_string(control.caller_downloads), "25"},
        {raw_line(1), "500\n"},
        {raw_line(2), "600\n"},
        {control.login_time, "00:10"},
        {raw_line(3), "0\n"},
        {std::to_string(control.sysop_next), "0"},
        {raw_line(4), "FALSE\n"},
        {raw_line(6), "TRUE\n"},
        {std::to_string(control.error_free_connection), "1"},
        {std::to_string(control.caller_msg_area), "3"},
        {std::to_string(control.caller_file_area), "5"},
        {std::to_string(control.node_number), "2"},
        {raw_line(10), "10\n"},
        {raw_line(12), "0\n"},
        {std::to_string(control.caller_today_kb), "100"},
        {std::to_string(control.caller_upload_kb), "2000"},
        {std::to_string(control.caller_download_kb), "3000"},
        {control.caller_voice_phone, "555-1234"},
        {control.caller_location, "Springfield, Il"},
        {raw_line(15), "1\n"},
        {std::to_string(control.drop_file_kind), "4"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(SfdoorsDatTest, WritesBothLengthsBackAsTheyWereRead) {
    for (const char* name : {"SFDOORS.DAT", "SFDOORS32.DAT"}) {
        control.reset();
        std::string f = fixture(name);
        ASSERT_TRUE(read(f)) << name;
        EXPECT_EQ(written(), f) << name;
    }
}

TEST_F(SfdoorsDatTest, TheFirst32LinesAreNeededTheLastIsNot) {
    ASSERT_EQ(lines.size(), 33u);
    for (std::size_t n = 0; n < 32; ++n) EXPECT_FALSE(read(join_lines(lines, n))) << n << " lines";
    ASSERT_TRUE(read(file));
    ASSERT_TRUE(read(join_lines(lines, 32)));  // raw line 15 was filled by the read before
    EXPECT_STREQ(raw_line(15), "");
}

TEST_F(SfdoorsDatTest, FlagsAreUpperCasedAndChangesGoBack) {
    std::string f = with_line(file, 10, "false");
    f = with_line(f, 17, "true");
    f = with_line(f, 21, "t");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.ansi_mode, 0);
    EXPECT_EQ(control.sysop_next, 1);
    EXPECT_EQ(control.error_free_connection, 1);

    control.minutes_left = 12;
    control.caller_uploads = 70000;  // a 32-bit field goes back as its low 16 bits
    auto back = split_lines(written());
    EXPECT_EQ(back.at(6), "12");
    EXPECT_EQ(back.at(9), "FALSE");
    EXPECT_EQ(back.at(11), std::to_string(70000 % 65536));
    EXPECT_EQ(back.at(16), "TRUE");
    EXPECT_EQ(back.at(20), "TRUE");
}

TEST_F(SfdoorsDatTest, JunkNumbersGiveZero) {
    std::string f = with_line(file, 5, "fast");
    f = with_line(f, 7, "");
    f = with_line(f, 15, "noon");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.baud, 0u);
    EXPECT_EQ(control.minutes_left, 0);
    EXPECT_STREQ(control.login_time, "00:00");
}

TEST_F(SfdoorsDatTest, AnOverlongNameIsCutAndItsRestReadAsTheNextLine) {
    ASSERT_TRUE(read(with_line(file, 2, std::string(254, 'N') + "PASSWORDISLONGER")));
    EXPECT_EQ(std::string(control.caller_name), "N" + std::string(34, 'n'));
    EXPECT_EQ(std::string(control.caller_password), "PASSWORDISLONGE");
}

TEST_F(SfdoorsDatTest, PasswordGoesBackExactlyAsRead) {
    for (const char* password : {"secret", "mY pass-word.x", "ABC,DEF"}) {
        ASSERT_TRUE(read(with_line(file, 3, password)));
        EXPECT_STREQ(control.caller_password, password);
        EXPECT_EQ(split_lines(written()).at(2), password);
    }
}

}  // namespace
}  // namespace dk::dropfile
