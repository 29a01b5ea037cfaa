// The listing writer's lines, byte for byte, and what it makes of names
// and descriptions a Linux file base holds.
#include "areas/listing_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tavlen::areas {
namespace {

class ListingFormat : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

constexpr std::int64_t may_1995 = 799977600;    // 05-09-95 (UTC)
constexpr std::int64_t jan_2024 = 1704153600;   // 01-02-24

TEST_F(ListingFormat, EntriesByteForByte) {
    const std::string n12 = "ABCDEFGH.ZIP";
    const std::string n13 = "ABCDEFGHI.ZIP";
    const std::string n200 = std::string(196, 'L') + ".ISO";
    struct Case {
        std::string name;
        std::uint64_t size;
        std::int64_t mtime;
        std::string line;
    };
    const Case cases[] = {
        // Standard columns: commas where they fit with a blank before the date.
        {"A", 0, may_1995, "A                    0 05-09-95"},
        {n12, 534627, jan_2024, "ABCDEFGH.ZIP   534,627 01-02-24"},
        {n12, 99999999, jan_2024, "ABCDEFGH.ZIP99,999,999 01-02-24"},
        // Beyond the commas' room, the plain digits, still in columns 12-22.
        {n12, 2147483648ull, may_1995, "ABCDEFGH.ZIP2147483648 05-09-95"},
        {n12, 4294967296ull, jan_2024, "ABCDEFGH.ZIP4294967296 01-02-24"},
        {n12, 99999999999ull, jan_2024, "ABCDEFGH.ZIP9999999999901-02-24"},
        // Wide entries: a size of 12 digits, a name of 13 or more.
        {n12, 100000000000ull, jan_2024, "ABCDEFGH.ZIP 100000000000 01-02-24"},
        {"A", 100000000000ull, may_1995, "A 100000000000 05-09-95"},
        {n13, 0, may_1995, "ABCDEFGHI.ZIP 0 05-09-95"},
        {n13, 4294967296ull, jan_2024, "ABCDEFGHI.ZIP 4294967296 01-02-24"},
        {n200, 100000000000ull, jan_2024, n200 + " 100000000000 01-02-24"},
    };
    for (const auto& c : cases) {
        Entry e{c.name, c.size, c.mtime, {}, 0};
        EXPECT_EQ(format_entry(e), c.line + "\r\n") << c.name << " " << c.size;
        // A standard entry: the date in columns 23-30, as the door reads it.
        if (c.line.size() == 31) {
            EXPECT_EQ(c.line.substr(23, 8), listing_date(c.mtime)) << c.line;
        }
    }
}

TEST_F(ListingFormat, DescriptionFollowsTheDateAndGoesOnInContinuationLines) {
    Entry e{"PROG.ZIP", 1234, jan_2024, {"First line", "Second", "", "Fourth"}, 0};
    EXPECT_EQ(format_entry(e),
              "PROG.ZIP         1,234 01-02-24 First line\r\n\x02Second\r\n\x02\r\n\x02" "Fourth\r\n");
    Entry wide{"A_LONG_NAME.TAR.GZ", 7, may_1995, {"Packed sources"}, 0};
    EXPECT_EQ(format_entry(wide), "A_LONG_NAME.TAR.GZ 7 05-09-95 Packed sources\r\n");
}

TEST_F(ListingFormat, NoLineLongerThanTheDoorReadsAtOnce) {
    const std::string long_text(400, 'x');
    Entry e{std::string(200, 'N'), 5, jan_2024, {long_text, long_text}, 0};
    const std::string out = format_entry(e);
    std::size_t start = 0;
    int lines = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, max_line_bytes);
        start = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    // A name so long that even its size and date do not fit is no entry.
    Entry too_long{std::string(250, 'N'), 5, jan_2024, {}, 0};
    EXPECT_EQ(format_entry(too_long), "");
}

TEST_F(ListingFormat, NamesAsAListingCanCarryThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"README.TXT", "README.TXT"},
        {"two words.txt", "two_words.txt"},
        {"tab\there", "tab_here"},
        {"new\nline", "new_line"},
        {"esc\x1b[1m", "esc_[1m"},
        {"\x81" "ber.txt", "_ber.txt"},                  // CP437 u-umlaut first: the door would drop the line
        {"caf\xc3\xa9.zip", "caf\xc3\xa9.zip"},       // UTF-8 inside is kept
        {"na\x84me.arj", "na\x84me.arj"},             // CP437 inside is kept
        {"[draft].doc", "_draft].doc"},
        {"-dash", "-dash"},
    };
    for (const auto& [name, listed] : cases) EXPECT_EQ(listing_name(name), listed) << name;
}

TEST_F(ListingFormat, DescriptionLinesAreCleanAndAtMostTen) {
    EXPECT_EQ(description_lines("\r\n\r\n  Title\tline  \r\nsecond\x02part\x1a\r\n\r\n"),
              (std::vector<std::string>{"  Title line", "second part"}));
    EXPECT_EQ(description_lines("\xb0\xb1\xb2 CP437 art \x1b[0m"),
              (std::vector<std::string>{"\xb0\xb1\xb2 CP437 art \x1b[0m"}));
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
    const auto lines = description_lines(twelve);
    ASSERT_EQ(lines.size(), max_description_lines);
    EXPECT_EQ(lines.back(), "line 10");
    EXPECT_TRUE(description_lines(" \r\n\t\n").empty());
}

TEST_F(ListingFormat, Orders) {
    std::vector<Entry> entries = {
        {"b.zip", 1, 300, {}, 2}, {"A.ZIP", 1, 100, {}, static_cast<std::size_t>(-1)}, {"c.zip", 1, 200, {}, 0}};
    auto names = [&] {
        std::string s;
        for (const auto& e : entries) s += e.name + " ";
        return s;
    };
    sort_entries(entries, EntryOrder::name);
    EXPECT_EQ(names(), "A.ZIP b.zip c.zip ");
    sort_entries(entries, EntryOrder::date);
    EXPECT_EQ(names(), "b.zip c.zip A.ZIP ");
    sort_entries(entries, EntryOrder::files_bbs);
    EXPECT_EQ(names(), "c.zip b.zip A.ZIP ");
}

}  // namespace
}  // namespace tavlen::areas
