#include <gtest/gtest.h>

#include <string>

#include "door/dialogs.h"
#include "kit/screen/local_screen.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

// 15 June 1993, noon UTC (the fake clock's local time).
constexpr std::int64_t june_15_1993 = 740145600;

class Dialogs : public DoorTest {
protected:
    Dialogs() {
        set_clock(june_15_1993);
        open_node_log();
    }
    std::string start_date() const {
        return std::string(selection.start_month) + "-" + selection.start_day + "-" + selection.start_year;
    }
    // The local screen's row that holds the cursor, trailing blanks dropped.
    static std::string cursor_row_text() {
        auto& s = dk::screen::local_screen();
        std::string row(s.row_text(s.cursor_row()));
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
    void areas(int n) {
        std::vector<AreaFields> list;
        for (int i = 1; i <= n; ++i) list.push_back(area("Area " + std::to_string(i), "A\\"));
        catalogue(list);
    }
};

TEST_F(Dialogs, EnterFirstTakesToday) {
    fake.line.type("\r");
    EXPECT_EQ(ask_start_date(), DateAnswer::accepted);
    EXPECT_EQ(start_date(), "06-15-93");
    EXPECT_TRUE(selection.new_files_only);
    EXPECT_NE(caller_saw().find("Enter Date to Start Check [061593]:  "), std::string::npos);
    EXPECT_NE(node_log().find("               Creating list of New files.\r\n"
                              "               Checking New Files From 06-15-93.\r\n"),
              std::string::npos);
}

TEST_F(Dialogs, TodayAfter2000HasATwoDigitYear) {
    set_clock(1046779200);   // 4 March 2003
    fake.line.type("\n");
    EXPECT_EQ(ask_start_date(), DateAnswer::accepted);
    EXPECT_EQ(start_date(), "03-04-03");
}

TEST_F(Dialogs, EachPositionTakesOnlyItsKeys) {
    const struct { const char* typed; const char* date; } cases[] = {
        {"061593\r", "06-15-93"},
        {"1x3 2" "3" "9" "99\r", "12-39-99"},   // 13 refused, so 12; day 39 is allowed
        {"00" "50" "0" "100\r", "05-01-00"},    // month 00 and day 00 refused
        {"2" "0" "9" "31" "00\r", "09-31-00"},  // the month starts with 0 or 1 only
    };
    for (const auto& c : cases) {
        dk::flush_keys();
        fake.line.input.clear();
        fake.line.type(c.typed);
        EXPECT_EQ(ask_start_date(), DateAnswer::accepted) << c.typed;
        EXPECT_EQ(start_date(), c.date) << c.typed;
    }
}

TEST_F(Dialogs, BackspaceErasesWhatThePositionBeforeEchoed) {
    // At the confirm position it takes back the year's last digit.
    fake.line.type("061593\b4\r");
    EXPECT_EQ(ask_start_date(), DateAnswer::accepted);
    EXPECT_EQ(start_date(), "06-15-94");
    EXPECT_EQ(cursor_row_text(), "Enter Date to Start Check [061593]:  06-15-94");

    // At the day tens position it takes the month's units digit and its dash.
    fake.line.type("06\b");
    fake.clock.on_wait = [this, done = false]() mutable {
        if (done) return;
        done = true;
        EXPECT_EQ(cursor_row_text(), "Enter Date to Start Check [061593]:  0");
        EXPECT_EQ(dk::screen::local_screen().cursor_col(), 39);
        fake.line.type("7-01-01\r");   // the dash is no digit and is ignored
    };
    EXPECT_EQ(ask_start_date(), DateAnswer::accepted);
    EXPECT_EQ(start_date(), "07-01-01");
}

TEST_F(Dialogs, QuitCancelsAnywhere) {
    for (const char* typed : {"Q", "q", "06q", "061593Q"}) {
        dk::flush_keys();
        fake.line.input.clear();
        selection.new_files_only = false;
        fake.line.type(typed);
        EXPECT_EQ(ask_start_date(), DateAnswer::cancelled) << typed;
        EXPECT_TRUE(selection.new_files_only);
    }
    EXPECT_EQ(node_log().find("Checking New Files"), std::string::npos);
}

TEST_F(Dialogs, NumberFieldLengthFollowsTheAreaCount) {
    const struct { int count; const char* typed; std::uint16_t number; } cases[] = {
        {9, "12", 12},      // one digit more than 9 has
        {50, "120", 120},   // full after three digits: ends by itself
        {50, "12\b\r", 1},
        {50, "007", 7},
        {0, "34", 34},
    };
    for (const auto& c : cases) {
        areas(c.count);
        dk::flush_keys();
        fake.line.input.clear();
        fake.line.type(c.typed);
        fake.line.type("9");   // left over if the field ended by itself
        auto n = ask_area_number();
        ASSERT_TRUE(n.has_value()) << c.typed;
        EXPECT_EQ(*n, c.number) << c.typed;
    }
}

TEST_F(Dialogs, NumberFieldFirstKeyAndQuit) {
    areas(50);
    fake.line.type("\r\b" "Q");   // Enter and backspace are not taken as the first key
    EXPECT_FALSE(ask_area_number().has_value());
    fake.line.type("0\r");
    selection.area_by_area = false;
    EXPECT_EQ(ask_area_number(), std::optional<std::uint16_t>(0));
    EXPECT_TRUE(selection.area_by_area);
}

TEST_F(Dialogs, NumbersAboveSixteenBitsAreHeld) {
    areas(0);
    // A catalogue of 10,000 areas or more has a field of five digits.
    dir.write("SFFAREA.DAT", std::string(10000 * 256, '\0'));
    open_area_catalogue();
    fake.line.type("99999");
    EXPECT_EQ(ask_area_number(), std::optional<std::uint16_t>(65535));
}

TEST_F(Dialogs, AreaRangeSetsTheRange) {
    areas(10);
    fake.line.type("N7\r9\r");
    EXPECT_EQ(ask_area_range(), RangeAnswer::build);
    EXPECT_EQ(selection.list_first_area, 6);
    EXPECT_EQ(selection.list_end_area, 9);
    EXPECT_FALSE(selection.new_files_only);
    std::string saw = caller_saw();
    EXPECT_NE(saw.find("Enter Starting Area [0-10] "), std::string::npos);
    EXPECT_NE(saw.find("  Enter Ending Area [1-10] "), std::string::npos);
    EXPECT_NE(node_log().find("Selecting file areas to create file list."), std::string::npos);
}

TEST_F(Dialogs, AreaRangeRefusals) {
    areas(50);
    const struct { const char* typed; } cases[] = {
        {"Q"}, {"YQ"}, {"NQ"}, {"N1\rQ"},
        {"N1\r120"},   // above the count: back without a word
    };
    for (const auto& c : cases) {
        dk::flush_keys();
        fake.line.input.clear();
        fake.line.type(c.typed);
        EXPECT_EQ(ask_area_range(), RangeAnswer::no_build) << c.typed;
    }
}

TEST_F(Dialogs, AreaRangeWithADateAsksForItFirst) {
    areas(10);
    fake.line.type("Y\r" "1\r10\r");
    EXPECT_EQ(ask_area_range(), RangeAnswer::build);
    EXPECT_TRUE(selection.new_files_only);
    EXPECT_EQ(start_date(), "06-15-93");
    EXPECT_EQ(selection.list_end_area, 10);
}

TEST_F(Dialogs, EndingAreaZeroIsAreaByAreaOverNothing) {
    areas(10);
    fake.line.type("N5\r0\r");
    EXPECT_EQ(ask_area_range(), RangeAnswer::build);
    EXPECT_TRUE(selection.area_by_area);
    EXPECT_EQ(selection.list_first_area, 4);
    EXPECT_EQ(selection.list_end_area, 0);
}

TEST_F(Dialogs, StartingAreaZeroBuildsAreaByAreaAtOnce) {
    areas(2);   // no listings: the build asks twice and finds nothing
    fake.line.type("N0\r" "YY" "x");
    EXPECT_EQ(ask_area_range(), RangeAnswer::no_build);
    EXPECT_EQ(count_of(caller_saw(), "Select this Conference"), 2);
    EXPECT_NE(caller_saw().find("NO files found"), std::string::npos);
    EXPECT_EQ(caller_saw().find("Enter Ending Area"), std::string::npos);
}

}  // namespace
}  // namespace tavlen::testing
