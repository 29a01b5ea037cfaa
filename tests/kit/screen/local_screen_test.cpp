/*
 * Exercises an in-memory text screen of 25 rows by 80 columns, counted from 1, whose cells hold a
 * character and a colour attribute. Text sent through write() follows a cursor that stays inside a
 * window, by default rows 1 to 23, and scrolls only there. put_cell(), put_text(), fill() and the
 * box calls address the grid directly and can reach the rows below the window. Boxes and snapshots
 * store earlier contents and cursor state for a later restore, and a version counter tells when
 * something changed. The last test compares text written in large pieces with the same bytes drawn
 * one at a time.
 */
#include "kit/screen/local_screen.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

namespace dk::screen {
namespace {

// Gives a row without its trailing blanks. For a blank row find_last_not_of() returns npos, and
// npos + 1 wraps round to 0, so the whole string is erased.
std::string trimmed(const LocalScreen& s, int row) {
    std::string t(s.row_text(row));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// The expected cursor position is the one after the whole text, and row1 and row2 are the first
// two rows without trailing blanks.
struct ControlCase {
    const char* name;
    std::string text;
    int row, col;
    std::string row1, row2;
};

TEST(LocalScreen, ControlCharacters) {
    // Tab stops lie at columns 1, 9, 17 and so on. In "a\tb" the b lands in column 9 and the
    // cursor ends in 10; after eight digits the cursor already stands on stop 9, so the tab goes
    // on to 17. Backspace only moves: in "abc\b\bX" the cursor goes from 4 to 2, X replaces the b
    // and the c stays.
    const ControlCase cases[] = {
        {"cr", "abc\rX", 1, 2, "Xbc", ""},
        {"lf keeps column", "abc\nX", 2, 5, "abc", "   X"},
        {"crlf", "abc\r\nX", 2, 2, "abc", "X"},
        {"bs", "abc\b\bX", 1, 3, "aXc", ""},
        {"bs stops at left", "\b\b\bX", 1, 2, "X", ""},
        {"bel draws nothing", "a\ab", 1, 3, "ab", ""},
        {"tab", "a\tb", 1, 10, "a       b", ""},
        {"tab from a stop", "12345678\tb", 1, 18, "12345678        b", ""},
        {"ff clears and homes", "abc\r\ndef\fX", 1, 2, "X", ""},
        {"other controls are glyphs", "\x01\x1b", 1, 3, "\x01\x1b", ""},
    };
    for (const auto& c : cases) {
        LocalScreen s;
        s.write(c.text);
        EXPECT_EQ(s.cursor_row(), c.row) << c.name;
        EXPECT_EQ(s.cursor_col(), c.col) << c.name;
        EXPECT_EQ(trimmed(s, 1), c.row1) << c.name;
        EXPECT_EQ(trimmed(s, 2), c.row2) << c.name;
    }
}

// The attribute is stored with each cell as it is written, so the untouched neighbour keeps the
// default 0x07.
TEST(LocalScreen, WritesInTheCurrentAttribute) {
    LocalScreen s;
    s.set_attribute(0x1E);
    s.write("A");
    EXPECT_EQ(s.cell(1, 1), (Cell{'A', 0x1E}));
    EXPECT_EQ(s.cell(1, 2), (Cell{' ', 0x07}));
}

TEST(LocalScreen, FullWidthLineWrapsOnlyOnTheNextCharacter) {
    LocalScreen s;
    s.write(std::string(80, 'x'));
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cursor_col(), 80);
    // The cursor rests on column 80 with the wrap still to come. Had it wrapped at once, this CR
    // LF would have moved on to row 3 and left row 2 empty.
    s.write("\r\nnext");
    EXPECT_EQ(trimmed(s, 2), "next");

    LocalScreen t;
    t.write(std::string(80, 'x') + "yz");
    // Here the y sets off the held wrap and goes to row 2, column 1, and the z follows it.
    EXPECT_EQ(trimmed(t, 2), "yz");
    EXPECT_EQ(t.cursor_col(), 3);
}

TEST(LocalScreen, ScrollsTheWindowOnlyAndKeepsTheStatusRows) {
    LocalScreen s;
    // put_text() takes no notice of the window, which is how the status rows 24 and 25 get their
    // text.
    s.put_text(24, 1, "status one", 0x70);
    s.put_text(25, 1, "status two", 0x70);
    for (int i = 1; i <= 23; ++i) s.write("line " + std::to_string(i) + (i < 23 ? "\r\n" : ""));
    EXPECT_EQ(trimmed(s, 1), "line 1");
    s.set_attribute(0x1F);
    s.write("\r\nline 24");
    EXPECT_EQ(trimmed(s, 1), "line 2");
    EXPECT_EQ(trimmed(s, 22), "line 23");
    EXPECT_EQ(trimmed(s, 23), "line 24");
    EXPECT_EQ(s.cell(23, 80).attr, 0x1F);  // the new row is blank in the current colour
    EXPECT_EQ(trimmed(s, 24), "status one");
    EXPECT_EQ(trimmed(s, 25), "status two");
    EXPECT_EQ(s.cursor_row(), 23);
}

TEST(LocalScreen, SmallWindowWrapsScrollsAndClearsInsideItself) {
    LocalScreen s;
    s.fill(1, 1, 25, 80, Cell{'.', 0x07});
    s.set_window(5, 11, 6, 15);
    // go_to() takes grid coordinates, not ones relative to the window, so 1,1 is pulled to the
    // window's corner at 5,11.
    s.go_to(1, 1);
    EXPECT_EQ(s.cursor_row(), 5);
    EXPECT_EQ(s.cursor_col(), 11);
    s.write("abcdefghijklm");  // 5 columns: abcde / fghij, then scroll for klm
    // Index 9 is column 10, so the slice shows the five window columns, 11 to 15, with one outside
    // column on either side. Those dots must survive the scroll and the clearing.
    EXPECT_EQ(s.row_text(5).substr(9, 7), ".fghij.");
    EXPECT_EQ(s.row_text(6).substr(9, 7), ".klm  .");
    s.clear_window();
    EXPECT_EQ(s.row_text(5).substr(9, 7), ".     .");
    EXPECT_EQ(s.row_text(4), std::string(80, '.'));
    EXPECT_EQ(s.row_text(7), std::string(80, '.'));
}

// Each coordinate is limited separately: -50,200 becomes 1,80, and row 24 becomes 23 because the
// default window ends there.
TEST(LocalScreen, CursorIsHeldInsideTheWindow) {
    const struct {
        int row, col, want_row, want_col;
    } cases[] = {
        {5, 7, 5, 7}, {0, 0, 1, 1}, {-50, 200, 1, 80}, {24, 1, 23, 1}, {9999, 9999, 23, 80},
    };
    for (const auto& c : cases) {
        LocalScreen s;
        s.go_to(c.row, c.col);
        EXPECT_EQ(s.cursor_row(), c.want_row) << c.row << "," << c.col;
        EXPECT_EQ(s.cursor_col(), c.want_col) << c.row << "," << c.col;
    }
    LocalScreen s;
    // After clipping the window covers rows 1 to 25 and columns 1 to 80, so the cursor can now
    // reach the last cell, which the default window keeps it from.
    s.set_window(0, -3, 99, 200);  // clipped to the grid
    s.go_to(25, 80);
    EXPECT_EQ(s.cursor_row(), 25);
    EXPECT_EQ(s.cursor_col(), 80);
}

TEST(LocalScreen, WritesOffTheGridAreClipped) {
    LocalScreen s;
    s.put_cell(0, 1, Cell{'x', 7});
    s.put_cell(26, 1, Cell{'x', 7});
    s.put_cell(1, 81, Cell{'x', 7});
    // From column 75 only six of the ten digits fit. The later fill from 24,79 then overwrites
    // columns 79 and 80, which leaves 0123##.
    s.put_text(25, 75, "0123456789", 0x70);
    // Characters left of the grid still use up their columns: a, b and c fall on -2, -1 and 0, so
    // d is the first to show, in column 1.
    s.put_text(3, -2, "abcdef", 0x07);
    s.fill(-5, -5, 2, 2, Cell{'#', 0x07});
    s.fill(24, 79, 99, 99, Cell{'#', 0x07});
    EXPECT_EQ(s.row_text(25).substr(74), "0123##");
    EXPECT_EQ(s.cell(25, 80).ch, '#');
    EXPECT_EQ(trimmed(s, 3), "def");
    EXPECT_EQ(trimmed(s, 1), "##");
    // Reads off the grid are allowed as well: a cell comes back as a default Cell and a row as
    // empty text.
    EXPECT_EQ(s.cell(0, 0), Cell{});
    EXPECT_TRUE(s.row_text(26).empty());
}

TEST(LocalScreen, ClearsToEndOfLineAndWindow) {
    LocalScreen s;
    for (int r = 1; r <= 25; ++r) s.put_text(r, 1, std::string(80, 'x'), 0x07);
    // Clearing includes the cursor's own cell: from column 41 on, 40 characters remain. Clearing
    // to the end of the window does the same from 10,11 and stops after row 23, so row 24 keeps
    // its text.
    s.go_to(3, 41);
    s.clear_to_end_of_line();
    EXPECT_EQ(trimmed(s, 3), std::string(40, 'x'));
    EXPECT_EQ(trimmed(s, 4), std::string(80, 'x'));
    s.go_to(10, 11);
    s.clear_to_end_of_window();
    EXPECT_EQ(trimmed(s, 10), std::string(10, 'x'));
    EXPECT_EQ(trimmed(s, 23), "");
    EXPECT_EQ(trimmed(s, 24), std::string(80, 'x'));
}

TEST(LocalScreen, BoxDrawsFrameAndTitleAndPutsBackWhatItCovered) {
    LocalScreen s;
    s.write("under the box, on row one");
    s.go_to(11, 30);
    s.show_cursor(true);
    // A full copy taken just before the box opens, with the cursor at 11,30 and visible, is the
    // reference for what closing must bring back.
    LocalScreen before = s;

    int h = s.open_box(10, 29, 14, 52, 0x19, "\xb4 Sending RIP File \xc3");
    ASSERT_GE(h, 0);
    // The frame uses the CP437 single-line characters: four corners, 0xB3 for the sides and 0xC4
    // along the top. The inside is blanked in the box's attribute.
    EXPECT_EQ(s.cell(10, 29), (Cell{0xDA, 0x19}));
    EXPECT_EQ(s.cell(10, 52), (Cell{0xBF, 0x19}));
    EXPECT_EQ(s.cell(14, 29), (Cell{0xC0, 0x19}));
    EXPECT_EQ(s.cell(14, 52), (Cell{0xD9, 0x19}));
    EXPECT_EQ(s.cell(12, 29), (Cell{0xB3, 0x19}));
    EXPECT_EQ(s.cell(12, 40), (Cell{' ', 0x19}));
    // The 20-character title centred in the 22 inner columns.
    EXPECT_EQ(s.row_text(10).substr(28, 24), "\xda\xc4\xb4 Sending RIP File \xc3\xc4\xbf");

    // Drawing in the box, hiding the cursor and moving it are all undone by close_box(), which
    // puts back the covered cells together with the cursor's place and visibility from the time of
    // opening.
    s.put_text(12, 31, "3.RIP", 0x19);
    s.show_cursor(false);
    s.go_to(1, 1);
    s.close_box(h);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.cell(r, c), before.cell(r, c)) << r << "," << c;
    EXPECT_EQ(s.cursor_row(), 11);
    EXPECT_EQ(s.cursor_col(), 30);
    EXPECT_TRUE(s.cursor_visible());
    s.close_box(h);  // twice, or a bad handle: nothing happens
    s.close_box(-1);
    s.close_box(77);
    EXPECT_EQ(s.cell(10, 29), before.cell(10, 29));
}

// Box b overlaps the right part of a, so what b saves includes some of a's frame and inside. That
// is why b has to be closed first.
TEST(LocalScreen, NestedBoxesCloseInReverse) {
    LocalScreen s;
    s.fill(1, 1, 25, 80, Cell{'.', 0x07});
    int a = s.open_box(5, 5, 15, 40, 0x1F);
    int b = s.open_box(8, 20, 12, 60, 0x4F, "a title far too long to fit inside the frame at all");
    EXPECT_NE(a, b);
    EXPECT_EQ(s.cell(8, 20).ch, 0xDA);
    EXPECT_EQ(s.cell(8, 60).ch, 0xBF);  // the title is cut to the inner width
    s.close_box(b);
    // Column 41 was covered by b alone and shows the background again, while column 40 shows a's
    // right side, which b had hidden.
    EXPECT_EQ(s.cell(8, 41).ch, '.');
    EXPECT_EQ(s.cell(8, 40).ch, 0xB3);
    s.close_box(a);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.row_text(r), std::string(80, '.'));
}

TEST(LocalScreen, BoxThatDoesNotFitIsRefused) {
    // The values are top, left, bottom, right. The first four boxes leave the grid on one side
    // each, the next two have no height or no width between their edges, and the last one is
    // upside down.
    const int boxes[][4] = {{0, 1, 5, 10}, {1, 0, 5, 10}, {20, 1, 26, 10}, {1, 70, 5, 81},
                            {5, 5, 5, 10}, {5, 5, 10, 5}, {9, 5, 4, 10}};
    for (const auto& b : boxes) {
        LocalScreen s;
        std::uint64_t v = s.version();
        EXPECT_EQ(s.open_box(b[0], b[1], b[2], b[3], 0x19), -1);
        // A refused box leaves the version alone, so code that watches it sees no change.
        EXPECT_EQ(s.version(), v);
    }
    LocalScreen s;
    EXPECT_GE(s.open_box(1, 1, 25, 80, 0x19), 0);  // the whole screen fits
}

TEST(LocalScreen, SaveAndRestoreTheWholeScreen) {
    LocalScreen s;
    s.set_window(2, 3, 20, 70);
    s.set_attribute(0x4E);
    s.go_to(7, 9);
    s.write("kept");
    s.show_cursor(false);
    // The snapshot holds the window, attribute, cursor position and visibility as well as the
    // cells. The four letters written from column 9 leave the cursor in column 13.
    Snapshot snap = s.save();

    s.reset();
    s.write("child program output");
    s.restore(snap);
    EXPECT_EQ(s.row_text(7).substr(8, 4), "kept");
    EXPECT_EQ(s.cell(7, 9).attr, 0x4E);
    EXPECT_EQ(s.cursor_row(), 7);
    EXPECT_EQ(s.cursor_col(), 13);
    EXPECT_EQ(s.attribute(), 0x4E);
    EXPECT_FALSE(s.cursor_visible());
    EXPECT_EQ(s.window_top(), 2);
    EXPECT_EQ(s.window_right(), 70);

    Snapshot junk = snap;  // a damaged snapshot still leaves a sane screen
    // Row 30 is outside the grid, so restoring falls back to the default window, rows 1 to 23, and
    // the cursor row of -4 is then held at 1.
    junk.win_top = 30;
    junk.row = -4;
    s.restore(junk);
    EXPECT_EQ(s.window_top(), 1);
    EXPECT_EQ(s.window_bottom(), 23);
    EXPECT_EQ(s.cursor_row(), 1);
}

TEST(LocalScreen, EveryChangeMovesTheVersion) {
    LocalScreen s;
    // Runs one change and tells whether the version differs afterwards. It does not ask for a
    // particular step, so a call may count more than once.
    auto changes = [&](auto&& change) {
        std::uint64_t v = s.version();
        change();
        return s.version() != v;
    };
    EXPECT_TRUE(changes([&] { s.put_char('a'); }));
    EXPECT_TRUE(changes([&] { s.put_cell(3, 3, Cell{'b', 7}); }));
    EXPECT_TRUE(changes([&] { s.put_text(24, 1, "x", 7); }));
    EXPECT_TRUE(changes([&] { s.go_to(5, 5); }));
    EXPECT_TRUE(changes([&] { s.show_cursor(false); }));
    EXPECT_TRUE(changes([&] { s.clear_window(); }));
    EXPECT_TRUE(changes([&] { s.scroll_up(1); }));
    // The cells end as they began, but the version must still differ, since it tracks changes and
    // does not compare contents.
    EXPECT_TRUE(changes([&] { s.close_box(s.open_box(2, 2, 6, 6, 7)); }));
    EXPECT_TRUE(changes([&] { s.reset(); }));
    // Reading and saving must not count as changes, or whoever watches the version would see news
    // after just looking.
    EXPECT_FALSE(changes([&] { s.cell(1, 1); s.row_text(1); s.save(); }));
}

}  // namespace
}  // namespace dk::screen

namespace dk::screen {
namespace {

// Plain text is kept back and cut down to its last screenful; whatever the
// window, the cursor, the mix of line ends and backspaces and the colours
// between, the screen then reads as if every byte had been drawn at once
// (put_char draws at once).
TEST(LocalScreen, TextKeptBackReadsAsIfDrawnAtOnce) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(11);
    const char* const pieces[] = {"\r\n", "\n\r", "\n", "\r", "word ", "A longer piece of a listing line ",
                                  "x", "\xb3\xc4", "                                        ", "\b",
                                  "\b\b\b\b\b\b\b\b\b\b\b\b"};
    for (int round = 0; round < 40; ++round) {
        LocalScreen kept, drawn;
        const int top = 1 + static_cast<int>(rng() % 5);
        // The bottom row lies between top + 1 and 23, so the window has at least two rows: with
        // top at 5 it is 6 plus 0 to 17.
        const int bottom = top + 1 + static_cast<int>(rng() % (23 - top));
        const int left = 1 + static_cast<int>(rng() % 3);
        const int right = 78 + static_cast<int>(rng() % 3);
        const auto attr = static_cast<std::uint8_t>(rng() % 256);
        const int row = top + static_cast<int>(rng() % (bottom - top + 1));
        // The start column is at most left + 39, well inside the right edge of 78 or more.
        const int col = left + static_cast<int>(rng() % 40);
        for (LocalScreen* s : {&kept, &drawn}) {
            s->set_window(top, left, bottom, right);
            s->set_attribute(attr);
            s->go_to(row, col);
        }
        const int chunks = 1 + static_cast<int>(rng() % 400);
        for (int c = 0; c < chunks; ++c) {
            std::string text;
            for (int n = 1 + static_cast<int>(rng() % 30); n > 0; --n) text += pieces[rng() % std::size(pieces)];
            // The whole text goes to one screen in a single call and to the other byte by byte, so
            // any difference comes from the way write() handles it.
            kept.write(text);
            for (char ch : text) drawn.put_char(static_cast<std::uint8_t>(ch));
            // Colours change often, now and then, or hardly ever.
            if (rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 60 : 600) == 0) {
                const auto colour = static_cast<std::uint8_t>(rng() % 256);
                kept.set_attribute(colour);
                drawn.set_attribute(colour);
                // The new attribute must be reported at once, even while text in the old one may
                // still be held back.
                ASSERT_EQ(kept.attribute(), colour);
            }
        }
        // The cursor is asked for first, so its answer has to take account of held text before a
        // cell has been read.
        ASSERT_EQ(kept.cursor_row(), drawn.cursor_row()) << "round " << round;
        ASSERT_EQ(kept.cursor_col(), drawn.cursor_col()) << "round " << round;
        for (int r = 1; r <= screen_height; ++r)
            for (int col = 1; col <= screen_width; ++col)
                ASSERT_EQ(kept.cell(r, col), drawn.cell(r, col)) << "round " << round << " at " << r << "," << col;
        // What follows the text lands where it would have.
        kept.put_char('!');
        drawn.put_char('!');
        // Comparing the saved cells covers the whole grid once more, including the cell the
        // exclamation mark landed in and any scrolling it caused.
        ASSERT_EQ(kept.save().cells, drawn.save().cells) << "round " << round;
    }
}

}  // namespace
}  // namespace dk::screen
