/*
 * Checks door_sys_format on the several forms of DOOR.SYS, both reading them and writing them
 * back. The number of lines decides between two kinds, 52 lines for the full form and 31 to 51 for
 * the long one, while the short form has five lines of its own layout. What is read goes into
 * control, dropfile_state and the raw lines, and written() builds the file from these, so a test
 * can change a field between the two steps.
 */
#include <string>

#include "kit/dropfile/dropfile.h"
#include "kit/kit_state.h"
#include "tests/kit/dropfile/fixtures.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;

using DoorSysTest = DropFileTest<door_sys_format>;

TEST_F(DoorSysTest, ReadsEveryFieldOfThe52LineForm) {
    ASSERT_TRUE(read(file));
    // Raw lines are compared with their line end, which the named fields do not keep. The numbers
    // given to raw_line are those of buffers and do not follow the order of the file.
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(control.port_number), "1"},
        {raw_line(0), "19200\n"},
        {raw_line(1), "8\n"},
        {std::to_string(control.node_number), "2"},
        {std::to_string(dropfile_state.door_sys_speed_flag), "1"},
        {std::to_string(control.baud), "19200"},
        {raw_line(3), "Y\n"},
        {raw_line(22), "Y\n"},
        {control.caller_name, "John Smith"},
        {control.caller_location, "Springfield, IL"},
        {control.caller_voice_phone, "555-1234"},
        {control.caller_data_phone, "555-5678"},
        {control.caller_password, "SECRET"},
        {std::to_string(control.security_level), "100"},
        {std::to_string(control.caller_times_called), "27"},
        {control.caller_last_call_date, "01/15/95"},
        {std::to_string(control.minutes_left), "45"},
        {std::to_string(control.rip_mode), "0"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.screen_length), "24"},
        {raw_line(8), "Y\n"},
        {raw_line(9), "1,2,3,4,5\n"},
        {raw_line(10), "7\n"},
        {control.caller_subscription_date, "12/31/99"},
        {std::to_string(control.caller_record_number), "42"},
        {raw_line(6), "Z\n"},
        {std::to_string(control.caller_uploads), "10"},
        {std::to_string(control.caller_downloads), "25"},
        {std::to_string(control.caller_today_kb), "100"},
        {raw_line(21), "9999\n"},
        {control.caller_birth_date, "01/01/70"},
        {raw_line(11), "C:\\BBS\\MSGS\\\n"},
        {raw_line(12), "C:\\BBS\\FILES\\\n"},
        {control.sysop_name, "Fred Flintstone"},
        {control.caller_alias, "The Wizard"},
        {control.bbs_event_time, "02:00"},
        {std::to_string(control.error_free_connection), "1"},
        {raw_line(7), "Y\n"},
        {raw_line(13), "N\n"},
        {raw_line(14), "Y\n"},
        {raw_line(15), "3\n"},
        {raw_line(16), "0\n"},
        {control.login_time, "10:30"},
        {control.caller_last_call_time, "09:15"},
        {raw_line(18), "32768\n"},
        {raw_line(19), "5\n"},
        {std::to_string(control.caller_upload_kb), "2000"},
        {std::to_string(control.caller_download_kb), "3000"},
        {control.caller_comment, "Likes tea"},
        {raw_line(20), "0\n"},
        {std::to_string(control.caller_messages_posted), "12"},
        {std::to_string(control.drop_file_kind), "10"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(DoorSysTest, KindsBySizeAndTheirWriteBack) {
    const struct {
        const char* name;
        std::uint8_t kind;
        // A long file goes back as its first 31 lines, however much of the tail it had, while the
        // 52-line form goes back whole.
        std::size_t lines_written;
    } cases[] = {
        {"DOOR.SYS", kind_door_sys_52, 52},
        {"DOOR31.SYS", kind_door_sys_long, 31},
        {"DOOR36.SYS", kind_door_sys_long, 31},
        {"DOOR40.SYS", kind_door_sys_long, 31},
    };
    for (const auto& c : cases) {
        control.reset();
        ASSERT_TRUE(read(fixture(c.name))) << c.name;
        EXPECT_EQ(control.drop_file_kind, c.kind) << c.name;
        // Writing changes the name in control itself, so the check on caller_name has to come
        // after this call.
        std::string out = written();
        EXPECT_EQ(out, join_lines(lines, c.lines_written)) << c.name;
        EXPECT_STREQ(control.caller_name, "JOHN SMITH");  // the field itself goes to upper case
    }
}

TEST_F(DoorSysTest, TheTailIsAppliedAsFarAsTheFileGoes) {
    // 36 lines reach the sysop's name and the alias but end before the event time, which stays
    // empty.
    ASSERT_TRUE(read(fixture("DOOR36.SYS")));
    EXPECT_STREQ(control.sysop_name, "Fred Flintstone");
    EXPECT_STREQ(control.caller_alias, "The Wizard");
    EXPECT_STREQ(control.bbs_event_time, "");

    ASSERT_TRUE(read(fixture("DOOR40.SYS")));
    EXPECT_STREQ(control.bbs_event_time, "02:00");
    EXPECT_EQ(control.error_free_connection, 1);
    EXPECT_STREQ(raw_line(7), "Y\n");   // line 32's buffer, reused by line 39
    EXPECT_STREQ(raw_line(13), "N\n");  // line 35's buffer, reused by line 40

    for (std::size_t n = 32; n < 52; ++n) {
        control.reset();
        ASSERT_TRUE(read(join_lines(lines, n))) << n << " lines";
        EXPECT_EQ(control.drop_file_kind, kind_door_sys_long) << n << " lines";
    }
    EXPECT_STREQ(control.caller_comment, "Likes tea");
    EXPECT_EQ(control.caller_messages_posted, 0);
}

TEST_F(DoorSysTest, TheFirst31LinesAreNeeded) {
    // This includes the first five lines of the long form, which must not be taken for the short
    // form.
    for (std::size_t n = 0; n < 31; ++n) EXPECT_FALSE(read(join_lines(lines, n))) << n << " lines";
}

TEST_F(DoorSysTest, SpeedLineDecidesTheSpeedAndGoesBackAsRead) {
    const struct {
        const char* line1;
        const char* line5;
        std::uint32_t baud;
        int flag;
        const char* line1_back;
        const char* line5_back;
    } cases[] = {
        {"COM2:", "N", 2400, 1, "COM2:", "N"},  // the speed of line 2
        {"COM2:", "Y", 19200, 2, "COM2:", "Y"},
        {"COM2:", "y", 19200, 2, "COM2:", "Y"},
        {"COM2:", "38400", 38400, 0, "COM2:", "38400"},
        {"COM2:", "fast", 0, 0, "COM0:", "0"},
        {"COM0:", "38400", 0, 0, "COM0:", "0"},
        {"COM0:", "Y", 0, 2, "COM0:", "Y"},
    };
    for (const auto& c : cases) {
        control.reset();
        std::string f = with_line(with_line(file, 1, c.line1), 5, c.line5);
        // 2400 differs from the 19200 that Y gives, so the result shows which of the two lines was
        // used.
        f = with_line(f, 2, "2400");
        ASSERT_TRUE(read(f)) << c.line5;
        EXPECT_EQ(control.baud, c.baud) << c.line1 << " " << c.line5;
        EXPECT_EQ(dropfile_state.door_sys_speed_flag, c.flag) << c.line5;
        auto back = split_lines(written());
        EXPECT_EQ(back.at(0), c.line1_back) << c.line1 << " " << c.line5;
        EXPECT_EQ(back.at(4), c.line5_back) << c.line1 << " " << c.line5;
    }
}

TEST_F(DoorSysTest, GraphicsLine) {
    // RIP counts as a whole word in either case and brings ANSI with it, so RIPPED gives nothing.
    // The writer uses its own spelling: g comes back as GR, and 7E as NG.
    const struct {
        const char* line;
        int rip, ansi;
        const char* back;
    } cases[] = {
        {"rip", 1, 1, "RIP"}, {"GR", 0, 1, "GR"}, {"g", 0, 1, "GR"},
        {"NG", 0, 0, "NG"},   {"7E", 0, 0, "NG"}, {"RIPPED", 0, 0, "NG"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(read(with_line(file, 20, c.line)));
        EXPECT_EQ(control.rip_mode, c.rip) << c.line;
        EXPECT_EQ(control.ansi_mode, c.ansi) << c.line;
        EXPECT_EQ(split_lines(written()).at(19), c.back) << c.line;
    }
}

TEST_F(DoorSysTest, TimeLeftGoesBackInSecondsAndMinutes) {
    ASSERT_TRUE(read(file));
    control.minutes_left = 1440;  // a whole day: more seconds than 16 bits hold
    auto back = split_lines(written());
    EXPECT_EQ(back.at(17), "86400");
    EXPECT_EQ(back.at(18), "1440");
}

TEST_F(DoorSysTest, AnOverlongLine23IsCutToOneLine) {
    std::string f = with_line(file, 23, std::string(300, 'x'));
    ASSERT_TRUE(read(f));
    EXPECT_EQ(std::string(raw_line(9)), std::string(78, 'x') + "\n");
    EXPECT_STREQ(raw_line(10), "7\n");
    EXPECT_STREQ(control.caller_subscription_date, "12/31/99");
    EXPECT_EQ(control.drop_file_kind, kind_door_sys_52);

    // Exactly 79 characters: the line end is one past the raw line's limit.
    ASSERT_TRUE(read(with_line(file, 23, std::string(79, 'y'))));
    // 79 characters and a line end would need 80 places, so the last y gives way to the line end.
    EXPECT_EQ(std::string(raw_line(9)), std::string(78, 'y') + "\n");
    EXPECT_STREQ(raw_line(10), "7\n");
}

TEST_F(DoorSysTest, Line24IsReadAgainWhileItHoldsAComma) {
    auto l = lines;
    l[23] = "1,2";
    l.insert(l.begin() + 24, {"3,4", "last"});
    ASSERT_TRUE(read(join_lines(l)));
    EXPECT_STREQ(raw_line(10), "last\n");
    EXPECT_STREQ(control.caller_subscription_date, "12/31/99");
    EXPECT_EQ(control.drop_file_kind, kind_door_sys_52);

    // The file now ends on another line with a comma, so the repeated reading has to stop at the
    // end of the file and refuse it.
    l.resize(26);
    l[25] = "5,6";
    EXPECT_FALSE(read(join_lines(l)));
}

TEST_F(DoorSysTest, JunkNumbersGiveZero) {
    std::string f = with_line(file, 15, "lots");
    f = with_line(f, 19, "-");
    // An empty node line gives 0 here, whereas DOOR32.SYS keeps the node that was set before.
    f = with_line(f, 4, "");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.security_level, 0);
    EXPECT_EQ(control.minutes_left, 0);
    EXPECT_EQ(control.node_number, 0);
}

class DoorSysShortTest : public DoorSysTest {
protected:
    // The inherited file and lines still hold the 52-line form, so tests of the short form have to
    // start from this text.
    std::string short_file = fixture("DOORSHRT.SYS");
};

TEST_F(DoorSysShortTest, ReadsAndWritesTheFiveLines) {
    ASSERT_TRUE(read(short_file));
    EXPECT_EQ(control.drop_file_kind, kind_door_sys_short);
    EXPECT_STREQ(control.caller_name, "John Smith");
    EXPECT_EQ(control.port_number, 1);
    EXPECT_EQ(control.baud, 2400u);
    EXPECT_EQ(control.minutes_left, 30);
    EXPECT_EQ(control.ansi_mode, 1);
    EXPECT_EQ(written(), short_file);

    auto l = split_lines(short_file);
    // Each of the five lines is needed, as a file cut after any earlier line is refused.
    for (std::size_t n = 0; n < l.size(); ++n) EXPECT_FALSE(read(join_lines(l, n))) << n << " lines";
}

TEST_F(DoorSysShortTest, ALocalCallerGoesBackWithPortMinusOne) {
    std::string f = with_line(with_line(short_file, 2, "0"), 5, "M");
    ASSERT_TRUE(read(f));
    EXPECT_EQ(control.port_number, -1);
    EXPECT_EQ(control.baud, 0u);
    EXPECT_EQ(control.ansi_mode, 0);
    auto back = split_lines(written());
    EXPECT_EQ(back.at(1), "-1");
    EXPECT_EQ(back.at(2), "0");
    EXPECT_EQ(back.at(4), "M");
}

TEST_F(DoorSysShortTest, AnOverlongNameIsCut) {
    ASSERT_TRUE(read(with_line(short_file, 1, std::string(200, 'Q'))));
    // The name is cut at 35 characters, one capital and 34 small letters.
    EXPECT_EQ(std::string(control.caller_name), "Q" + std::string(34, 'q'));
}

}  // namespace
}  // namespace dk::dropfile
