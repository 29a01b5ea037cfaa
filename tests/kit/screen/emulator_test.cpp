/*
 * Feeds ANSI and AVATAR byte sequences to an Emulator and checks the LocalScreen it draws on. Most
 * tests are tables of Case entries that run_cases plays on fresh screens, so each entry starts at
 * the top left in attribute 0x07. check then compares the cursor, the attribute and the listed
 * rows. The tests after the tables drive one emulator directly, where state has to carry over
 * between feeds: the longest pattern, reset, a smaller window and a long random stream.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kit/screen/emulator.h"
#include "kit/screen/local_screen.h"

namespace dk::screen {
namespace {

using namespace std::string_literals;

std::string trimmed(const LocalScreen& s, int row) {
    std::string t(s.row_text(row));
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the row reads as empty.
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// Rows and columns count from 1, which leaves 0 free to mean "not checked". Attributes can be 0,
// so there the mark is -1.
struct Case {
    const char* name;
    std::string input;
    int row, col;      // the cursor afterwards (0: not checked)
    int attr;          // the current attribute afterwards (-1: not checked)
    std::vector<std::pair<int, std::string>> rows;  // rows as they read, trailing blanks cut
};

void check(const Case& c, const LocalScreen& s, const char* how) {
    if (c.row) {
        EXPECT_EQ(s.cursor_row(), c.row) << c.name << how;
    }
    if (c.col) {
        EXPECT_EQ(s.cursor_col(), c.col) << c.name << how;
    }
    if (c.attr >= 0) {
        EXPECT_EQ(s.attribute(), c.attr) << c.name << how;
    }
    for (const auto& [row, text] : c.rows) EXPECT_EQ(trimmed(s, row), text) << c.name << how;
}

// Each case runs twice: fed whole, and fed one byte per call.
void run_cases(const std::vector<Case>& cases) {
    // The second run cuts a sequence at every possible place, so parser state that got lost
    // between two calls would show. Comparing whole screens also covers cells and attributes that
    // the case does not list. The ASSERT leaves only this helper: a mismatch skips the remaining
    // cases of the table, but not the rest of the calling test.
    for (const Case& c : cases) {
        LocalScreen whole;
        Emulator a(whole);
        a.feed(c.input);
        check(c, whole, " (whole)");

        LocalScreen split;
        Emulator b(split);
        for (char ch : c.input) b.feed(static_cast<std::uint8_t>(ch));
        check(c, split, " (byte by byte)");
        for (int r = 1; r <= screen_height; ++r)
            for (int col = 1; col <= screen_width; ++col)
                ASSERT_EQ(whole.cell(r, col), split.cell(r, col)) << c.name;
    }
}

TEST(Emulator, AnsiCursorMoves) {
    // The default window is 23 rows by 80 columns, so positions and moves that go too far end at
    // row 23, not on row 24. Relative moves subtract or add from the current place: from 10,10
    // three up and two back give 7,8.
    run_cases({
        {"position", "\x1b[5;10H", 5, 10, -1, {}},
        {"f positions too", "\x1b[7;3f", 7, 3, -1, {}},
        {"missing params are 1", "\x1b[5;5H\x1b[H", 1, 1, -1, {}},
        {"missing row", "\x1b[;7H", 1, 7, -1, {}},
        {"missing column", "\x1b[4;H", 4, 1, -1, {}},
        {"up and back", "\x1b[10;10H\x1b[3A\x1b[2D", 7, 8, -1, {}},
        {"down and forward", "\x1b[B\x1b[C", 2, 2, -1, {}},
        {"zero counts as one", "\x1b[0B\x1b[0C", 2, 2, -1, {}},
        {"far off is held in the window", "\x1b[9999;9999H", 23, 80, -1, {}},
        {"huge numbers are capped", "\x1b[99999999999999999999;5H", 23, 5, -1, {}},
        {"moves stop at the edges", "\x1b[500A\x1b[500D", 1, 1, -1, {}},
        {"down stops at the window foot", "\x1b[500B\x1b[500C", 23, 80, -1, {}},
        {"save and restore", "\x1b[5;6H\x1b[s\x1b[20;20H\x1b[u", 5, 6, -1, {}},
        {"text follows the cursor", "\x1b[3;4Hhi", 3, 6, -1, {{3, "   hi"}}},
    });
}

TEST(Emulator, AnsiErase) {
    const std::string three = "aaaaa\r\nbbbbb\r\nccccc";
    // The cell under the cursor is part of what is erased in both directions: at 2,3 K leaves
    // "bb", while 1K blanks columns 1 to 3 and leaves "   bb". Only 2J moves the cursor.
    run_cases({
        {"2J clears and homes", three + "\x1b[2J", 1, 1, -1, {{1, ""}, {3, ""}}},
        {"J from cursor", three + "\x1b[2;3H\x1b[J", 2, 3, -1, {{1, "aaaaa"}, {2, "bb"}, {3, ""}}},
        {"1J to cursor", three + "\x1b[2;3H\x1b[1J", 2, 3, -1,
         {{1, ""}, {2, "   bb"}, {3, "ccccc"}}},
        {"K to end of line", three + "\x1b[2;3H\x1b[K", 2, 3, -1, {{2, "bb"}, {3, "ccccc"}}},
        {"1K to cursor", three + "\x1b[2;3H\x1b[1K", 2, 3, -1, {{2, "   bb"}}},
        {"2K whole line", three + "\x1b[2;3H\x1b[2K", 2, 3, -1, {{1, "aaaaa"}, {2, ""}}},
        {"unknown J and K kinds do nothing", three + "\x1b[2;3H\x1b[7J\x1b[9K", 2, 3, -1,
         {{2, "bbbbb"}}},
    });
}

TEST(Emulator, AnsiColours) {
    // An attribute holds the foreground in the low four bits, bright being 0x08, the background in
    // the next three and blink in 0x80. ANSI and PC numbers swap red and blue: 44 becomes
    // background 1 and 33 becomes foreground 6, which with blink gives 0x96. Reverse swaps the
    // three colour bits and leaves bright in place, so 0x1E turns into 0x69. Concealed copies the
    // background to the foreground and drops bright, so 0x1E turns into 0x11.
    run_cases({
        {"bright red", "\x1b[1;31m", 0, 0, 0x0C, {}},
        {"pc colour mapping", "\x1b[0;5;44;33m", 0, 0, 0x96, {}},
        {"green on black bright", "\x1b[32;40;1m", 0, 0, 0x0A, {}},
        {"cyan on red", "\x1b[36;41m", 0, 0, 0x43, {}},
        {"empty is reset", "\x1b[1;31m\x1b[m", 0, 0, 0x07, {}},
        {"reverse", "\x1b[1;33;44m\x1b[7m", 0, 0, 0x69, {}},
        {"concealed", "\x1b[1;33;44m\x1b[8m", 0, 0, 0x11, {}},
        {"bright foreground 90s", "\x1b[93m", 0, 0, 0x0E, {}},
        {"unknown SGR values are skipped", "\x1b[4;38;2;31m", 0, 0, 0x04, {}},
        {"more than 16 params: the rest dropped",
         "\x1b[1;2;3;4;6;9;10;11;12;13;14;15;16;17;18;19;31mZ", 1, 2, 0x0F, {{1, "Z"}}},
    });
    LocalScreen s;
    Emulator e(s);
    // The table checks the current attribute; this checks that a drawn cell stores it along with
    // the character.
    e.feed("\x1b[1;37;44mA");
    EXPECT_EQ(s.cell(1, 1), (Cell{'A', 0x1F}));
}

TEST(Emulator, AnsiGarbageReturnsToGround) {
    // The trailing X shows where the parser got back to plain text: at column 1 if the sequence
    // had no effect, at column 3 if the restarted "2C" was obeyed. Inputs with a NUL need the s
    // suffix, because a plain literal would be cut at the first zero byte.
    run_cases({
        {"modes are ignored", "\x1b[?7hA\x1b[=7lB\x1b[4hC", 1, 4, 0x07, {{1, "ABC"}}},
        {"private marker on other finals", "\x1b[?5;5HX", 1, 2, -1, {{1, "X"}}},
        {"unknown final dropped", "\x1b[5zX", 1, 2, -1, {{1, "X"}}},
        {"esc and a stray byte", "\x1bQX", 1, 2, -1, {{1, "X"}}},
        {"control inside a sequence aborts it", "\x1b[5\x01X", 1, 2, -1, {{1, "X"}}},
        {"high byte inside a sequence aborts it", "\x1b[5\xb0X", 1, 2, -1, {{1, "X"}}},
        {"esc restarts a sequence", "\x1b[3\x1b[2CX", 1, 4, -1, {{1, "  X"}}},
        {"esc esc", "\x1b\x1b[2CX", 1, 4, -1, {{1, "  X"}}},
        {"intermediates are taken", "\x1b[1 qX", 1, 2, -1, {{1, "X"}}},
        {"nul is not drawn", "A\0B"s, 1, 3, -1, {{1, "AB"}}},
        {"endless separators", "\x1b[" + std::string(5000, ';') + "HX", 1, 2, -1, {{1, "X"}}},
    });
}

TEST(Emulator, AvatarCodes) {
    const std::string xs = "xxxxx\r\nxxxxx\r\nxxxxx";
    const std::string nums = "111\r\n222\r\n333";
    // Arguments are raw bytes, row before column, and an area scroll takes lines, top, left,
    // bottom, right. So 01 01 02 03 02 shifts only column 2 up by one, and 111/222/333 becomes
    // 121/232/3 3. A pattern is its length, its bytes and a count. Some literals are split, as in
    // "\x1f" "A", because the next letter is a hex digit and would join the escape.
    run_cases({
        {"attribute", "\x16\x01\x1f" "A", 1, 2, 0x1F, {{1, "A"}}},
        {"attribute masks blink", "\x16\x01\xff", 0, 0, 0x7F, {}},
        {"blink on", "\x16\x01\x1f\x16\x02", 0, 0, 0x9F, {}},
        {"ctrl-l clears in cyan", "abc\x16\x01\x4f\x0c", 1, 1, 0x03, {{1, ""}}},
        {"repeat", "\x19Z\x05", 1, 6, -1, {{1, "ZZZZZ"}}},
        {"repeat zero times", "\x19Z\x00" "A"s, 1, 2, -1, {{1, "A"}}},
        {"repeat 255 wraps", "\x19-\xff", 4, 16, -1,
         {{1, std::string(80, '-')}, {3, std::string(80, '-')}, {4, std::string(15, '-')}}},
        {"repeat of an introducer is a plain byte", "\x19\x16\x03", 1, 4, -1,
         {{1, "\x16\x16\x16"}}},
        {"position", "\x16\x08\x05\x0aX", 5, 11, -1, {{5, "         X"}}},
        {"position zero", "\x16\x08\x05\x05\x16\x08\x00\x00"s, 1, 1, -1, {}},
        {"position far off", "\x16\x08\xff\xff", 23, 80, -1, {}},
        {"up down left right", "\x16\x08\x05\x05\x16\x03\x16\x03\x16\x04\x16\x05\x16\x06\x16\x06",
         4, 6, -1, {}},
        {"moves stop at the edges", "\x16\x03\x16\x05", 1, 1, -1, {}},
        {"clear to end of line", "abcdef\x16\x08\x01\x03\x16\x07", 1, 3, -1, {{1, "ab"}}},
        {"insert mode", "abc\x16\x08\x01\x01\x16\x09XY", 1, 3, -1, {{1, "XYabc"}}},
        {"another command ends insert mode", "abc\x16\x08\x01\x01\x16\x09X\x16\x06Y", 1, 4, -1,
         {{1, "XaYc"}}},
        {"delete character", "abcd\x16\x08\x01\x02\x16\x0e", 1, 2, -1, {{1, "acd"}}},
        {"clear area", xs + "\x16\x08\x01\x02\x16\x0c\x1e\x02\x03", 1, 2, 0x1E,
         {{1, "x   x"}, {2, "x   x"}, {3, "xxxxx"}}},
        {"fill area", "\x16\x0d\x4f#\x02\x03", 1, 1, 0x4F, {{1, "###"}, {2, "###"}, {3, ""}}},
        {"fill area held in the window", "\x16\x08\x17\x4f\x16\x0d\x07#\xff\xff", 23, 79, -1,
         {{23, std::string(78, ' ') + "##"}, {24, ""}}},
        {"scroll area up", nums + "\x16\x0a\x01\x01\x01\x03\x03", 0, 0, -1,
         {{1, "222"}, {2, "333"}, {3, ""}}},
        {"scroll area down", nums + "\x16\x0b\x01\x01\x01\x03\x03", 0, 0, -1,
         {{1, ""}, {2, "111"}, {3, "222"}}},
        {"scroll part of the rows", nums + "\x16\x0a\x01\x01\x02\x03\x02", 0, 0, -1,
         {{1, "121"}, {2, "232"}, {3, "3 3"}}},
        {"scroll more lines than the area", nums + "\x16\x0a\x63\x01\x01\x03\x03", 0, 0, -1,
         {{1, ""}, {2, ""}, {3, ""}}},
        {"scroll area off the screen", nums + "\x16\x0a\x01\x00\x00\xff\xff"s, 0, 0, -1,
         {{1, "222"}, {2, "333"}}},
        {"repeat pattern", "\x16\x19\x02" "ab\x03", 1, 7, -1, {{1, "ababab"}}},
        {"empty pattern", "\x16\x19\x00\x05X"s, 1, 2, -1, {{1, "X"}}},
        {"pattern bytes are not commands", "\x16\x19\x02\x16\x01\x02", 1, 5, 0x07,
         {{1, "\x16\x01\x16\x01"}}},
        {"unknown command", "\x16\x63X", 1, 2, -1, {{1, "X"}}},
    });
}

TEST(Emulator, LongestPatternStaysInsideTheBuffer) {
    LocalScreen s;
    Emulator e(s);
    // 0xff is the largest value a length byte or a count byte can hold, so this is the biggest
    // pattern the format can express.
    std::string seq = "\x16\x19\xff";
    for (int i = 0; i < 255; ++i) seq += static_cast<char>('A' + i % 26);
    seq += '\xff';
    e.feed(seq);
    e.feed("Q");  // back in the ground state
    // 255 x 255 characters scrolled through a 23 x 80 window.
    int written = 255 * 255;
    // 65025 characters fill 812 rows of 80 and leave 65 over. Q therefore lands in column 66 and
    // the cursor stops at 67, which is last_row_len + 2.
    int last_row_len = written % 80;
    EXPECT_EQ(s.cursor_row(), 23);
    EXPECT_EQ(s.cursor_col(), last_row_len + 2);
    EXPECT_EQ(s.cell(23, last_row_len + 1).ch, 'Q');
}

TEST(Emulator, ResetDropsAPendingSequence) {
    LocalScreen s;
    Emulator e(s);
    // The second sequence stops after its parameter. Without the reset, the C fed next would
    // complete it as a cursor move of five columns and not be drawn.
    e.feed("\x1b[1;31m\x1b[5");
    e.reset();
    EXPECT_EQ(s.attribute(), 0x07);
    e.feed("C");
    EXPECT_EQ(trimmed(s, 1), "C");
    // Here the position command has its row but still waits for the column, and D would be taken
    // as that byte. Reading "CD" also shows that reset leaves the text and the cursor where they
    // were.
    e.feed("\x16\x08\x05");
    e.reset();
    e.feed("D");
    EXPECT_EQ(trimmed(s, 1), "CD");
}

TEST(Emulator, SmallWindowPositionsAreWindowRelative) {
    LocalScreen s;
    // The arguments are top, left, bottom, right. Position 2;3 counts from that corner: row 5 + 1
    // = 6 and column 11 + 2 = 13. 99;99 is held at the far corner, 10,30, and clearing homes to
    // 5,11.
    s.set_window(5, 11, 10, 30);
    Emulator e(s);
    e.feed("\x1b[2;3HA\x16\x08\x01\x01" "B\x1b[99;99HC");
    EXPECT_EQ(s.cell(6, 13).ch, 'A');
    EXPECT_EQ(s.cell(5, 11).ch, 'B');
    EXPECT_EQ(s.cell(10, 30).ch, 'C');
    e.feed("\x1b[2J");
    EXPECT_EQ(s.cell(6, 13).ch, ' ');
    EXPECT_EQ(s.cursor_row(), 5);
    EXPECT_EQ(s.cursor_col(), 11);
}

TEST(Emulator, RandomBytesNeverLeaveTheWindow) {
    // The fixed seed yields the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Weighted toward the introducers so that real sequences get built.
    const std::uint8_t hot[] = {0x1B, '[', ';', '0', '9', 'H', 'm', 'J', 'K', 0x16, 0x19, 0x0C,
                                0x08, 0x0A, 0x0D, 0xFF, 1, 8, 10, 12, 13, 25};
    LocalScreen s;
    // Row 24 lies below the default window, so this text must survive whatever clears, fills and
    // scrolls the stream happens to build.
    s.put_text(24, 1, "status", 0x70);
    Emulator e(s);
    for (int i = 0; i < 100000; ++i) {
        // About one byte in three is arbitrary and the rest come from the table. The bounds are
        // checked after every byte, so a failure stops at the byte that moved the cursor out.
        std::uint8_t b = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng())
                                          : hot[rng() % std::size(hot)];
        e.feed(b);
        ASSERT_GE(s.cursor_row(), s.window_top());
        ASSERT_LE(s.cursor_row(), s.window_bottom());
        ASSERT_GE(s.cursor_col(), s.window_left());
        ASSERT_LE(s.cursor_col(), s.window_right());
    }
    EXPECT_EQ(trimmed(s, 24), "status");
}

}  // namespace
}  // namespace dk::screen
