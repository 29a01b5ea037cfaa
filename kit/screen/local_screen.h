// The sysop's local screen: an 80 x 25 grid of CP437 bytes with PC text
// attributes, kept in memory and drawn onto a terminal by the console.
//
// Rows and columns are counted from 1. The output window (rows 1 to 23 by
// default) is where text goes; rows 24 and 25 hold the status line. Every
// write is clipped to the grid: nothing can land outside the 80 x 25 cells.
//
// Plain text (printable bytes, CR, LF and BS) and the attributes it is
// written in are kept back instead of drawn until somebody looks, and of a
// long run of it only the end is kept: from a CR followed by twice the
// window's height of line feeds on, the window's rows and the cursor come
// out the same whatever came before (the attribute in force at the cut is
// kept with it). Every other call, and every look at the screen (a
// console's draw), first draws what was kept back, so no caller can tell
// the difference; a list scrolling by while nobody watches costs little
// more than its copying.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dk::screen {

constexpr int screen_width = 80;
constexpr int screen_height = 25;

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// The whole grid with the cursor, as saved and restored around child runs.
struct Snapshot {
    std::array<Cell, screen_width * screen_height> cells{};
    int row = 1, col = 1;
    std::uint8_t attr = 0x07;
    bool cursor_visible = true;
    int win_top = 1, win_left = 1, win_bottom = 23, win_right = 80;
};

class LocalScreen {
public:
    LocalScreen();

    // --- the grid ---------------------------------------------------------
    Cell cell(int row, int col) const;            // blank cell when off the grid
    std::string_view row_text(int row) const;     // the 80 characters of a row
    void put_cell(int row, int col, Cell c);      // ignored when off the grid
    // Writes text at a place without moving the cursor (status rows).
    void put_text(int row, int col, std::string_view text, std::uint8_t attr);
    void fill(int top, int left, int bottom, int right, Cell c);

    // --- the output window and its cursor --------------------------------
    void set_window(int top, int left, int bottom, int right);
    int window_top() const { return win_top_; }
    int window_left() const { return win_left_; }
    int window_bottom() const { return win_bottom_; }
    int window_right() const { return win_right_; }
    // Writes a byte at the cursor in the current attribute. CR, LF, BS,
    // BEL, TAB and FF act as controls; the window scrolls at its foot.
    void put_char(std::uint8_t c);
    void write(std::string_view text);
    // The same for text known to hold only bytes from 0x20 up, CR, LF and BS.
    void write_plain(std::string_view text);
    void set_attribute(std::uint8_t attr);
    std::uint8_t attribute() const { return next_attr_; }
    void clear_window();                          // in the current attribute
    void clear_to_end_of_line();
    void clear_to_end_of_window();
    void scroll_up(int lines);
    // Places the cursor in screen coordinates, held inside the window.
    void go_to(int row, int col);
    int cursor_row() const {
        settle();
        return row_;
    }
    int cursor_col() const {
        settle();
        return col_;
    }
    void show_cursor(bool on) {
        settle();
        cursor_visible_ = on;
        ++version_;
    }
    bool cursor_visible() const { return cursor_visible_; }

    // --- framed windows ---------------------------------------------------
    // Opens a box with a single-line frame, saving what it covers; returns
    // its handle, or -1 when the box does not fit on the screen.
    int open_box(int top, int left, int bottom, int right, std::uint8_t attr,
                 std::string_view title = {});
    // Puts back what the box covered (and the cursor as it was).
    void close_box(int handle);

    // --- the whole screen -------------------------------------------------
    Snapshot save() const;
    void restore(const Snapshot& s);
    void reset();                                 // blank 80 x 25, window 1-23

    // Bumped by every change; the console draws when it moves.
    std::uint64_t version() const {
        settle();
        return version_;
    }
    // Counts the bells written (BEL moves nothing on the grid); a console
    // sounds its terminal's bell when the count has moved.
    std::uint64_t bells() const { return bells_; }

private:
    // Draws the text kept back, if any.
    void settle() const {
        if (!pending_.empty()) const_cast<LocalScreen*>(this)->draw_pending();
    }
    void draw_pending();
    std::size_t cut_point(std::string_view text) const;
    void trim_pending();
    void write_now(std::string_view text);
    void put_byte(std::uint8_t c);                // put_char without the version
    void line_feed();
    void clamp_cursor();
    Cell& at(int row, int col) { return cells_[(row - 1) * screen_width + (col - 1)]; }
    // The cell's address; row 26 column 1 is the end of the grid.
    Cell* place(int row, int col) { return cells_.data() + (row - 1) * screen_width + (col - 1); }

    std::array<Cell, screen_width * screen_height> cells_{};
    int row_ = 1, col_ = 1;
    std::uint8_t attr_ = 0x07;          // what drawing uses
    std::uint8_t next_attr_ = 0x07;     // what the next text gets: attr_ once all is drawn
    bool cursor_visible_ = true;
    int win_top_ = 1, win_left_ = 1, win_bottom_ = 23, win_right_ = 80;
    std::uint64_t version_ = 0;
    std::uint64_t bells_ = 0;
    // Set after a write into the window's last column: the next printable
    // byte wraps first, so a full-width line followed by CR LF takes one row.
    bool wrap_pending_ = false;
    mutable std::array<char, screen_width * screen_height> text_{};  // row_text
    std::string pending_;                        // plain text kept back, attribute changes in it
    std::string drawing_;                        // kept-back text being drawn
    std::size_t next_trim_ = 32 * 1024;          // the length at which pending_ is cut down next
    struct Box {
        int top, left, bottom, right;
        std::vector<Cell> under;
        int row, col;
        bool cursor_visible;
        bool open;
    };
    std::vector<Box> boxes_;
};

// The local screen shown to the sysop: one per process.
LocalScreen& local_screen();

}  // namespace dk::screen
