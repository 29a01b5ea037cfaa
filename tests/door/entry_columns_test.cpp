#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/entry_columns.h"
#include "door/list_builder.h"
#include "kit/control.h"
#include "tests/support/wide_entry_rules.h"

namespace tavlen::testing {
namespace {

// The size column read the plain way, from a copy: commas and spaces taken
// out, then the C library's atol (every digit fits: the column holds 11).
std::int64_t size_read_plainly(const std::string& column) {
    std::string kept;
    for (char c : column)
        if (c != ',' && c != ' ') kept += c;
    std::size_t i = 0;
    while (i < kept.size() && (kept[i] >= '\t' && kept[i] <= '\r')) ++i;
    bool negative = false;
    if (i < kept.size() && (kept[i] == '+' || kept[i] == '-')) negative = kept[i++] == '-';
    std::int64_t v = 0;
    for (; i < kept.size() && kept[i] >= '0' && kept[i] <= '9'; ++i) v = v * 10 + (kept[i] - '0');
    return negative ? -v : v;
}

// The columns of every shape: runs of digits of every length at every place,
// with and without commas, and random columns of digits, blanks, commas,
// signs and other bytes.
std::vector<std::string> size_columns() {
    std::vector<std::string> columns;
    for (std::size_t digits = 0; digits <= 11; ++digits)
        for (std::size_t at = 0; at + digits <= 11; ++at) {
            std::string c(11, ' ');
            for (std::size_t k = 0; k < digits; ++k) c[at + k] = static_cast<char>('0' + (at * 7 + k * 3 + digits) % 10);
            columns.push_back(c);
            if (digits > 0) c[at] = '0';
            columns.push_back(c);
            if (digits > 4) c[at + digits - 4] = ',';
            columns.push_back(c);
        }
    for (const char* c : {"  1,234,567", "99,999,999,", "99999999999", "-1234567890", "  -,12     ", "\t\t\t\t\t\t\t\t\t\t9"})
        columns.push_back(c);
    const char alphabet[] = "0123456789        ,,,  --+\tx\xe9";
    std::uint32_t seed = 7;
    for (int n = 0; n < 20000; ++n) {
        std::string c(11, ' ');
        for (char& ch : c) {
            seed = seed * 1103515245u + 12345u;
            ch = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        columns.push_back(c);
    }
    return columns;
}

// The fast reading and the reference agree with each other and with the
// reading done here, on every column, in lines long and short.
TEST(SizeColumn, FastReadingAgreesWithTheReference) {
    for (const std::string& column : size_columns()) {
        for (const std::string& rest : {std::string(" 06-15-93  A file for DOS"), std::string(""), std::string(" 06-1")}) {
            const std::string line = "FILE0001.ZIP" + column + rest;
            const std::int64_t expected = size_read_plainly(column);
            EXPECT_EQ(size_column(line.data(), line.size()), expected) << ::testing::PrintToString(line);
            EXPECT_EQ(size_column_plain(line.data(), line.size()), expected) << ::testing::PrintToString(line);
        }
        // A line that ends inside the column: the column ends with it.
        for (std::size_t cut = 12; cut < 23; ++cut) {
            const std::string line = ("FILE0001.ZIP" + column).substr(0, cut);
            const std::int64_t expected = size_read_plainly(column.substr(0, cut - 12));
            EXPECT_EQ(size_column(line.data(), line.size()), expected) << ::testing::PrintToString(line);
            EXPECT_EQ(size_column_plain(line.data(), line.size()), expected) << ::testing::PrintToString(line);
        }
    }
}

TEST(WideEntry, ReadOnlyWhenAllThreeRulesHold) {
    const std::string n12 = "ABCDEFGH.ZIP", n13 = "ABCDEFGHI.ZIP", n200 = std::string(196, 'L') + ".ISO";
    const struct {
        std::string line;
        bool wide;
        std::int64_t size;   // what entry_size reads, wide or not
    } cases[] = {
        {n13 + " 0 01-02-03 desc", true, 0},
        {n13 + " 2147483648 01-02-03 desc", true, INT64_C(2147483648)},
        {n13 + " 4294967296 01-02-03", true, INT64_C(4294967296)},
        {n200 + " 100000000000 12-31-99 a big one", true, INT64_C(100000000000)},
        {"BIG.ISO 999999999999 06-15-93 desc", true, INT64_C(999999999999)},   // short name, 12 digits
        {n13 + " 99999999999999999999 06-15-93", true, INT64_MAX},               // 20 digits: held
        {n13 + " 9223372036854775807 06-15-93", true, INT64_MAX},
        {n13 + " 9223372036854775808 06-15-93", true, INT64_MAX},
        {n13 + " 0000000000000000000000000000001 06-15-93", true, 1},             // leading zeros, read as digits
        {"NA\x01ME\xe9.Z\x7fIP.LONG 5 06-15-93", true, 5},   // any byte but a blank in a name
        // Almost wide: read by the standard columns.
        {n12 + " 12345678901 desc", false, 1234567890},      // column 12 blank
        {n12 + "  12345678901 desc", false, 123456789},
        {n12 + "12345678901 06-15-93", false, 12345678901},   // the size column full, no blank after the name
        {n12 + "12345678901" + "06-15-93 desc", false, 12345678901},
        {"ABCDEFGHIJK 123456789012", false, 12345678901},    // no date at all
        {"ABCDEFGHIJK 12345678901 06-15-93", false, 12345678901},   // 11 digits, name of 11: not wide
        {n13 + "  5 06-15-93 desc", false, 0},               // two blanks
        {n13 + " 5  06-15-93 desc", false, 0},
        {n13 + " +5 06-15-93", false, 0},
        {n13 + " 5 6-15-93 desc", false, 0},
        {n13 + " 5 06/15/93 desc", false, 0},
        {n13 + " 5 06-15-93x", false, 0},                     // no blank after the date
        {n13 + " 5 06-15-9", false, 0},
        {n13 + " 5", false, 0},
        {n13 + " 06-15-93 desc", false, 0},                   // no size
        {n13, false, 0},
        {"A.ZIP       99999999999 06-15-93", false, 99999999999},
        {" " + n13 + " 5 06-15-93", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        const WideByRules here = wide_by_rules(c.line);
        ASSERT_EQ(here.is_wide, c.wide) << "the case itself";
        WideEntry entry;
        ASSERT_EQ(read_wide_entry(c.line.data(), c.line.size(), &entry), c.wide);
        if (c.wide) {
            EXPECT_EQ(entry.size, here.size);
            EXPECT_EQ(entry.date_column, here.date_column);
        }
        for (const std::string& end : {std::string(""), std::string("\n")}) {
            const std::string line = c.line + end;
            EXPECT_EQ(entry_size(line.data(), line.size()), c.size);
        }
    }
}

TEST(WideEntry, DateReadFromWhereItStands) {
    auto start = [](const char* month, const char* day, const char* year) {
        dk::set_text(selection.start_month, month);
        dk::set_text(selection.start_day, day);
        dk::set_text(selection.start_year, year);
        return start_date();
    };
    const std::string n13 = "LONGNAME1.ZIP", n200 = std::string(200, 'n');
    const struct {
        std::string line;
        StartDate from;
        bool older;
    } cases[] = {
        {n13 + " 1 12-31-99 desc\n", start("01", "01", "00"), true},
        {n13 + " 1 01-01-00 desc\n", start("01", "01", "00"), false},
        {n13 + " 1 06-15-93\n", start("06", "15", "93"), false},
        {n13 + " 1 06-14-93\n", start("06", "15", "93"), true},
        {n200 + " 4294967296 03-01-26 x\n", start("03", "01", "26"), false},
        {n200 + " 4294967296 02-28-26 x\n", start("03", "01", "26"), true},
        {"SHORT.ISO 123456789012 01-01-01\n", start("12", "31", "99"), false},
        // Not wide: its date is read from columns 23 to 30 as ever.
        {n13 + "  1 12-31-99 desc\n", start("01", "01", "80"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_older_than_start(c.line.data(), c.line.size(), c.from), c.older) << c.line;
}

}  // namespace
}  // namespace tavlen::testing
