/*
 * Checks the renderer by playing its output on a small model terminal and comparing the result
 * with the LocalScreen it was made from. Renderer::frame() returns the bytes that bring a terminal
 * from the previous frame to the current screen, Terminal::feed() interprets them, and
 * expect_same() compares cells and cursor. Since a frame builds on the ones before it, one
 * Terminal has to receive the frames in order, unless invalidate() has asked for a full redraw.
 * Bells and the CP437 to Unicode mapping are checked as well.
 */
#include "kit/screen/emulator.h"
#include "kit/screen/renderer.h"
#include "kit/textutil/cp437.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dk::screen {
namespace {

// A small terminal of its own, independent of the kit's emulator: it reads
// what the renderer sends the way an xterm would (UTF-8, CUP, SGR, ED,
// cursor visibility, pending wrap at the right margin).
class Terminal {
public:
    // Holds a Unicode code point with a PC attribute byte, so a received glyph can be compared
    // with a Cell without converting colours back.
    struct Glyph {
        char32_t ch = U' ';
        std::uint8_t attr = 0x07;
    };

    Terminal() { clear(); }

    // Accepts escape sequences, the bell and UTF-8 text. Another control byte is a failure: the
    // renderer has to place text with cursor sequences, not with CR or LF.
    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                i = csi(bytes, i);
                continue;
            }
            if (b == 0x07) {
                ++bells;
                ++i;
                continue;
            }
            ASSERT_GE(b, 0x20) << "raw control byte " << int(b) << " at " << i;
            char32_t u = b;
            int extra = 0;
            // The lead byte tells how many bytes follow and gives the top bits. For E2 94 80 the
            // value starts as 2, becomes 0x94 after the second byte and 0x2500 after the third.
            if (b >= 0xF0) u = b & 0x07, extra = 3;
            else if (b >= 0xE0) u = b & 0x0F, extra = 2;
            else if (b >= 0xC0) u = b & 0x1F, extra = 1;
            ++i;
            for (int k = 0; k < extra && i < bytes.size(); ++k, ++i)
                u = (u << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
            put(u);
        }
    }

    const Glyph& at(int row, int col) const { return grid_[(row - 1) * 80 + (col - 1)]; }
    int row = 1, col = 1;
    bool cursor_visible = true;
    int bells = 0;

private:
    // Blanks take the current attribute, as xterm erases in the current background colour. A clear
    // sent before a colour reset therefore shows up as a difference.
    void clear() {
        for (auto& g : grid_) g = Glyph{U' ', attr_};
    }
    void put(char32_t u) {
        // A glyph in column 80 leaves the cursor there, and only the next glyph moves to a new
        // row. The model does not scroll: on row 25 the wrap goes back to column 1 of the same
        // row.
        if (pending_wrap_) {
            pending_wrap_ = false;
            col = 1;
            if (row < 25) ++row;
        }
        grid_[(row - 1) * 80 + (col - 1)] = Glyph{u, attr_};
        if (col < 80) ++col;
        else pending_wrap_ = true;
    }
    // Takes the index of the ESC and returns the index just past the final byte, where feed()
    // carries on.
    std::size_t csi(const std::string& s, std::size_t i) {
        EXPECT_LT(i + 1, s.size());
        EXPECT_EQ(s[i + 1], '[');
        i += 2;
        bool priv = i < s.size() && s[i] == '?';
        if (priv) ++i;
        // Starting with one zero makes a missing parameter read as 0, which the H branch turns
        // into 1. So "[H" means 1,1 and "[10;40H" gives 10 and 40.
        std::vector<int> p{0};
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
            if (s[i] == ';') p.push_back(0);
            else p.back() = p.back() * 10 + (s[i] - '0');
            ++i;
        }
        if (i >= s.size()) {
            ADD_FAILURE() << "unfinished sequence";
            return i;
        }
        char final = s[i++];
        pending_wrap_ = false;
        // ANSI numbers colours with red as 1 and blue as 4, the PC attribute the other way round,
        // so 1 and 4 swap, as do 3 and 6.
        static const int to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        if (priv) {
            // Mode 25 is cursor visibility, the one private mode accepted here: h shows the cursor
            // and another final byte hides it.
            EXPECT_EQ(p[0], 25);
            cursor_visible = final == 'h';
        } else if (final == 'H') {
            row = std::max(p[0], 1);
            col = p.size() > 1 ? std::max(p[1], 1) : 1;
        } else if (final == 'J') {
            EXPECT_EQ(p[0], 2);
            clear();
        } else if (final == 'm') {
            // Parameters apply from left to right. For 0;5;93;44 the attribute goes 0x07, 0x87,
            // 0x8E, 0x9E: reset, blink bit, bright yellow in the low four bits, blue in bits 4 to
            // 6. A foreground code replaces the brightness bit too, so bright colours have to come
            // as 90 to 97.
            for (int v : p) {
                if (v == 0) attr_ = 0x07;
                else if (v == 5) attr_ |= 0x80;
                else if (v >= 30 && v <= 37) attr_ = (attr_ & 0xF0) | to_pc[v - 30];
                else if (v >= 90 && v <= 97) attr_ = (attr_ & 0xF0) | 0x08 | to_pc[v - 90];
                else if (v >= 40 && v <= 47) attr_ = (attr_ & 0x8F) | (to_pc[v - 40] << 4);
                else ADD_FAILURE() << "unexpected SGR " << v;
            }
        } else {
            ADD_FAILURE() << "unexpected final " << final;
        }
        return i;
    }

    std::array<Glyph, 80 * 25> grid_{};
    std::uint8_t attr_ = 0x07;
    bool pending_wrap_ = false;
};

// The cursor's place is compared only while it is visible, since a hidden one may be left
// anywhere.
void expect_same(const Terminal& t, const LocalScreen& s) {
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            Cell cell = s.cell(r, c);
            ASSERT_EQ(t.at(r, c).ch, cp437_code_point(cell.ch)) << r << "," << c;
            ASSERT_EQ(t.at(r, c).attr, cell.attr) << r << "," << c;
        }
    EXPECT_EQ(t.cursor_visible, s.cursor_visible());
    if (s.cursor_visible()) {
        EXPECT_EQ(t.row, s.cursor_row());
        EXPECT_EQ(t.col, s.cursor_col());
    }
}

TEST(Renderer, FullFrameShowsEveryCellCharacterAndColour) {
    LocalScreen s;
    // Rows 1 to 4 show each byte value as a character and rows 5 to 8 show each one as an
    // attribute. Value 255 lands in column 16 of rows 4 and 8.
    for (int i = 0; i < 256; ++i) {
        s.put_cell(1 + i / 80, 1 + i % 80, Cell{static_cast<std::uint8_t>(i), 0x07});
        s.put_cell(5 + i / 80, 1 + i % 80, Cell{'#', static_cast<std::uint8_t>(i)});
    }
    s.put_text(25, 1, std::string(80, '\xdb'), 0x4E);  // down to the last cell
    s.go_to(12, 34);
    Renderer r;
    Terminal t;
    t.feed(r.frame(s));
    expect_same(t, s);
}

TEST(Renderer, LaterFramesSendOnlyWhatChanged) {
    LocalScreen s;
    s.write("Welcome to the door");
    Renderer r;
    Terminal t;
    t.feed(r.frame(s));

    EXPECT_EQ(r.frame(s), "");  // nothing changed, nothing sent

    s.put_cell(10, 40, Cell{'X', 0x1F});
    std::string diff = r.frame(s);
    // Leaves room for cursor moves, a colour change and one glyph, but not for redrawing the rows
    // around it.
    EXPECT_LE(diff.size(), 40u) << diff;
    t.feed(diff);
    expect_same(t, s);

    s.write(" ok");
    diff = r.frame(s);
    EXPECT_LE(diff.size(), 30u) << diff;
    t.feed(diff);
    expect_same(t, s);

    s.show_cursor(false);
    diff = r.frame(s);
    EXPECT_EQ(diff, "\x1b[?25l");
    t.feed(diff);
    expect_same(t, s);
}

TEST(Renderer, InvalidateRedrawsEverything) {
    LocalScreen s;
    s.write("some text");
    Renderer r;
    std::string first = r.frame(s);
    r.invalidate();
    std::string again = r.frame(s);
    // After invalidate() the frame must not depend on what was sent earlier, so it equals the very
    // first one.
    EXPECT_EQ(again, first);
    Terminal t;
    // Puts stray text on the model and moves its cursor, so the redraw has to clear cells that are
    // blank on the screen.
    t.feed("garbage from a child program");
    t.feed(again);
    expect_same(t, s);
}

TEST(Renderer, RandomChangesReplayToTheSameScreen) {
    std::mt19937 rng(7);
    LocalScreen s;
    // The emulator draws on the same LocalScreen, so its colour sequences change the attribute
    // that later writes use.
    Emulator e(s);
    Renderer r;
    Terminal t;
    t.feed(r.frame(s));
    std::size_t diff_bytes = 0;
    for (int frame = 0; frame < 300; ++frame) {
        int changes = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < changes; ++k) {
            switch (rng() % 6) {
            case 0: {
                // The text may hold any byte value, so control characters, bells, wraps and
                // scrolls are mixed in.
                std::string text;
                for (int n = static_cast<int>(rng() % 100); n > 0; --n)
                    text += static_cast<char>(rng() % 256);
                s.write(text);
                break;
            }
            case 1: s.put_text(24 + rng() % 2, 1 + rng() % 80, "status", rng() % 256); break;
            case 2: s.go_to(1 + rng() % 25, 1 + rng() % 80); break;
            case 3: s.show_cursor(rng() % 2); break;
            case 4: e.feed("\x1b[" + std::to_string(30 + rng() % 8) + ";" +
                           std::to_string(40 + rng() % 8) + "m"); break;
            // A bottom row of 5 gives a box without height. open_box() then returns -1, which
            // close_box() ignores.
            case 5: s.close_box(s.open_box(5, 5, 5 + rng() % 15, 10 + rng() % 60, rng() % 256)); break;
            }
        }
        std::string diff = r.frame(s);
        diff_bytes += diff.size();
        t.feed(diff);
        // A fatal check inside expect_same() ends only that function, so this wrapper is needed to
        // stop the test at the first wrong frame.
        ASSERT_NO_FATAL_FAILURE(expect_same(t, s)) << "frame " << frame;
    }
    EXPECT_GT(diff_bytes, 0u);
}

// The bell moves nothing on the grid; the terminal rings once for the
// bells since the last frame, and a new terminal not for those before it.
TEST(Renderer, BellsRingOnceAFrameAndNotForTheirPast) {
    LocalScreen s;
    s.write("\a\a");
    Renderer r;
    Terminal t;
    t.feed(r.frame(s));
    EXPECT_EQ(t.bells, 0);
    s.write("ring\a");
    t.feed(r.frame(s));
    EXPECT_EQ(t.bells, 1);
    t.feed(r.frame(s));
    EXPECT_EQ(t.bells, 1);
    s.write("\a\a\a");
    // A redraw neither loses nor repeats bells: the three since the last frame ring once, which
    // takes the count from 1 to 2.
    r.invalidate();
    t.feed(r.frame(s));
    EXPECT_EQ(t.bells, 2);
    EXPECT_EQ(s.row_text(1).substr(0, 4), "ring");
}

TEST(Renderer, Cp437MapsToUnicode) {
    const struct {
        std::uint8_t in;
        const char* utf8;
    } cases[] = {
        {0x00, " "}, {'A', "A"}, {0x01, "\u263a"}, {0x0d, "\u266a"}, {0x1b, "\u2190"},
        {0x7f, "\u2302"}, {0x80, "\u00c7"}, {0xb3, "\u2502"}, {0xc4, "\u2500"},
        {0xda, "\u250c"}, {0xdb, "\u2588"}, {0xe1, "\u00df"}, {0xfe, "\u25a0"},
        {0xff, "\u00a0"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_cp437_utf8(out, c.in);
        EXPECT_EQ(out, c.utf8) << int(c.in);
    }
    std::set<char32_t> seen;
    // Two bytes with the same glyph would make the set smaller than 255. 0x00 is left out because
    // it maps to a space, as 0x20 does.
    for (int i = 1; i < 256; ++i) seen.insert(cp437_code_point(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(seen.size(), 255u);  // every byte but 0x00 has a glyph of its own
}

}  // namespace
}  // namespace dk::screen
