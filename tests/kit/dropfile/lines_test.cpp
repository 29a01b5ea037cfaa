/*
 * Checks the text helpers and the LineReader that line-based drop files are read with, then sends
 * random junk through several readers and writers. LineReader takes text from an open DosFile and
 * puts it into a caller's buffer, a work string or the shared raw line buffers, each with its own
 * length limit. A line beyond the limit comes out in pieces, and the next call goes on where the
 * last one stopped, whichever of the three targets it uses.
 */
#include <cstring>
#include <random>
#include <string>

#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using testing::KitTest;
using testing::TempDir;

// A capital follows the start, a blank, a tab, a hyphen or a full stop, but not an apostrophe.
// Other letters become small, and a line feed at the end is dropped.
TEST(ProperCase, PutsNamesInNameCase) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"McDONALD-SMITH, JOHN", "Mcdonald-Smith, John"},
        {"JOHN\n", "John"},
        {"o'brien-smith", "O'brien-Smith"},
        {"j.r.r. tolkien", "J.R.R. Tolkien"},
        {"ann\tlee", "Ann\tLee"},
        {"  two  blanks", "  Two  Blanks"},
        {"\n", ""},
        {"", ""},
        {"x", "X"},
        {"caf\x82 ole", "Caf\x82 Ole"},  // code-page letters stay as they are
    };
    for (const auto& c : cases) {
        char buf[64];
        // proper_case changes the text in place, so it must work on a copy and not on the literal.
        std::strcpy(buf, c.in);
        dk::proper_case(buf);
        EXPECT_STREQ(buf, c.out) << "from \"" << c.in << "\"";
    }
}

// Values are cut to the low bits: 40000 - 65536 = -25536 in 16 bits. The long row of nines is one
// less than a multiple of 2^32, so both widths give -1. A blank between sign and digit ends the
// number before it starts, giving 0.
TEST(LeadingNumber, ReadsSignAndDigitsAndWraps) {
    const struct {
        const char* in;
        std::int16_t n16;
        std::int32_t n32;
    } cases[] = {
        {"42", 42, 42},
        {"   3600.00", 3600, 3600},
        {"\t-7 minutes", -7, -7},
        {"+15", 15, 15},
        {"19200 BAUD", 19200, 19200},
        {"40000", -25536, 40000},
        {"65536", 0, 65536},
        {"-32769", 32767, -32769},
        {"4294967297", 1, 1},
        {"KB", 0, 0},
        {"- 5", 0, 0},
        {"", 0, 0},
        {"99999999999999999999999999999999999999", static_cast<std::int16_t>(-1),
         static_cast<std::int32_t>(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leading_number16(c.in), c.n16) << c.in;
        EXPECT_EQ(leading_number32(c.in), c.n32) << c.in;
    }
    EXPECT_EQ(leading_number32(nullptr), 0);
}

TEST(StripLineFeed, RemovesOneTrailingLineFeed) {
    char a[] = "text\n\n";
    strip_line_feed(a);
    EXPECT_STREQ(a, "text\n");
    char b[] = "text";
    strip_line_feed(b);
    EXPECT_STREQ(b, "text");
}

class LineReaderTest : public KitTest {
protected:
    TempDir dir;
};

TEST_F(LineReaderTest, SplitsLinesLongerThanTheLimit) {
    dir.write("f", "abcdef\r\nxy\r\nlast");
    DosFile file;
    ASSERT_TRUE(file.open(dir.file("f"), "r"));
    LineReader lines(file);
    // A limit of 3 counts characters without the closing NUL, so the buffer needs 4 bytes.
    char buf[4];
    const struct {
        const char* text;
        // True when the piece reaches the end of its line. The end of the file counts too, as the
        // final "t" has no line feed.
        bool complete;
    } expected[] = {{"abc", false}, {"def", false}, {"\n", true}, {"xy\n", true}, {"las", false}, {"t", true}};
    for (const auto& e : expected) {
        ASSERT_TRUE(lines.next(buf, 3));
        EXPECT_STREQ(buf, e.text);
        EXPECT_EQ(lines.line_complete(), e.complete) << e.text;
    }
    EXPECT_FALSE(lines.next(buf, 3));
    EXPECT_STREQ(buf, "");
}

TEST_F(LineReaderTest, WorkAndRawLinesKeepTheirLimits) {
    std::string huge(1000, 'w');
    dir.write("f", huge + "\r\n" + std::string(100, 'r') + "\r\n");
    DosFile file;
    ASSERT_TRUE(file.open(dir.file("f"), "r"));
    LineReader lines(file);
    std::string line;
    ASSERT_TRUE(lines.next_work(line));
    EXPECT_EQ(line, std::string(254, 'w'));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lines.next_work(line));
    // Three pieces of 254 take 762 of the 1000 characters, so the fourth holds the other 238 and
    // the line feed.
    EXPECT_EQ(line, std::string(1000 - 3 * 254, 'w') + "\n");

    ASSERT_TRUE(dropfile_state.raw_lines.empty());
    ASSERT_TRUE(lines.next_raw(24));  // the buffers come into being on first use
    ASSERT_EQ(dropfile_state.raw_lines.size(), 25u);
    EXPECT_STREQ(raw_line(24), std::string(79, 'r').c_str());
    ASSERT_TRUE(lines.next_raw(0));
    // The raw limit is 79, so the second piece has 100 - 79 = 21 characters. It goes to buffer 0,
    // since the index chooses the target and not the line of the file.
    EXPECT_STREQ(raw_line(0), (std::string(21, 'r') + "\n").c_str());
    EXPECT_FALSE(lines.next_raw(25));
    EXPECT_STREQ(raw_line(25), "");
    EXPECT_STREQ(raw_line(-1), "");
}

TEST_F(LineReaderTest, TextModeDropsCarriageReturnsAndStopsAtCtrlZ) {
    // The carriage return inside "two" is dropped like those at the line ends, and Ctrl-Z ends the
    // file although more bytes follow.
    dir.write("f", "one\r\ntw\ro\r\n\x1aghost\r\n");
    DosFile file;
    ASSERT_TRUE(file.open(dir.file("f"), "r"));
    LineReader lines(file);
    std::string line;
    ASSERT_TRUE(lines.next_work(line));
    EXPECT_EQ(line, "one\n");
    ASSERT_TRUE(lines.next_work(line));
    EXPECT_EQ(line, "two\n");
    EXPECT_FALSE(lines.next_work(line));
}

// Junk of every kind (NUL bytes, lone CRs, Ctrl-Z, endless lines) through
// every reader and writer: each field stays within its width.
TEST_F(LineReaderTest, JunkFilesStayWithinEveryField) {
    // The fixed seed makes the same junk on every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    const char alphabet[] = {'\0', '\r', '\n', '\n', '\x1a', ',', 'N', 'Y', 'C', 'O', 'M', ':', '1', '-', ' ', 'x'};
    for (int round = 0; round < 300; ++round) {
        control.reset();
        reset_kit_for_tests();
        std::string bytes(rng() % 3000, ' ');
        // About two thirds of the bytes come from the alphabet, where the line feed stands twice
        // to give more line ends; the others can have any value.
        for (char& c : bytes) c = (rng() % 3) ? alphabet[rng() % sizeof alphabet] : static_cast<char>(rng());
        if (round % 2) bytes.insert(0, "COM1:\r\n");
        dir.write("junk", bytes);
        std::string path = dir.file("junk");
        // Results are ignored because junk may be refused. The control record is not reset between
        // these calls, so the writers work on whatever the readers left.
        read_dorinfo(path);
        read_chain_txt(path);
        write_chain_txt(dir.file("out"));
        read_sfdoors_dat(path);
        write_sfdoors_dat(dir.file("out"));
        read_door_sys(path);
        write_door_sys(dir.file("out"));
        read_callinfo_bbs(path);
        // strnlen stops at the width of the array, so a field without its NUL fails the check
        // instead of being read past its end.
        auto ends_within = [](const auto& field) { return ::strnlen(field, sizeof field) < sizeof field; };
        EXPECT_TRUE(ends_within(control.caller_name));
        EXPECT_TRUE(ends_within(control.caller_alias));
        EXPECT_TRUE(ends_within(control.caller_location));
        EXPECT_TRUE(ends_within(control.sysop_name));
        EXPECT_TRUE(ends_within(control.bbs_name));
        EXPECT_TRUE(ends_within(control.caller_comment));
        EXPECT_TRUE(ends_within(control.login_time));
        EXPECT_TRUE(ends_within(control.caller_password));
        EXPECT_TRUE(ends_within(control.caller_callsign));
        EXPECT_TRUE(ends_within(control.caller_birth_date));
        for (int i = 0; i < raw_line_count; ++i) EXPECT_LT(std::strlen(raw_line(i)), 80u);
    }
}

}  // namespace
}  // namespace dk::dropfile
