// The diff renderer. The terminal's cursor and colours are tracked so that
// a frame carries only the moves and colour changes it needs; after a
// write into column 80 the cursor is taken as unknown (terminals differ
// in how they hold a pending wrap).
#include "kit/screen/renderer.h"

#include "kit/screen/ansi_colour.h"
#include "kit/textutil/cp437.h"

namespace dk::screen {

namespace {

// Unchanged cells this close on the row are rewritten rather than skipped
// with a cursor move, which costs more bytes.
constexpr int max_rewrite_gap = 4;

void append_number(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

void Renderer::set_attr(std::string& out, std::uint8_t attr) {
    if (term_attr_ == attr) return;
    int fg = ansi_colour(attr);
    int bg = ansi_colour(attr >> 4);
    out += "\x1b[0;";
    append_number(out, (attr & 0x08 ? 90 : 30) + fg);
    out += ';';
    append_number(out, 40 + bg);
    if (attr & 0x80) out += ";5";
    out += 'm';
    term_attr_ = attr;
}

void Renderer::move_to(std::string& out, const LocalScreen& screen, int row, int col) {
    if (term_row_ == row && term_col_ == col) return;
    if (term_row_ == row && term_col_ > 0 && col > term_col_ && col - term_col_ <= max_rewrite_gap) {
        bool same_colours = true;
        for (int c = term_col_; c < col; ++c)
            if (screen.cell(row, c).attr != term_attr_) same_colours = false;
        if (same_colours) {
            for (int c = term_col_; c < col; ++c) append_cp437_utf8(out, screen.cell(row, c).ch);
            term_col_ = col;
            return;
        }
    }
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, col);
    out += 'H';
    term_row_ = row;
    term_col_ = col;
}

std::string Renderer::frame(const LocalScreen& screen) {
    std::string out;
    bool full = !valid_;
    if (full) {
        out += "\x1b[?25l\x1b[0m\x1b[2J";
        term_attr_ = -1;
        term_row_ = term_col_ = 0;
    }
    for (int row = 1; row <= screen_height; ++row) {
        for (int col = 1; col <= screen_width; ++col) {
            Cell cell = screen.cell(row, col);
            Cell& shown = shown_[(row - 1) * screen_width + (col - 1)];
            if (!full && cell == shown) continue;
            move_to(out, screen, row, col);
            set_attr(out, cell.attr);
            append_cp437_utf8(out, cell.ch);
            shown = cell;
            if (col < screen_width) {
                term_col_ = col + 1;
            } else {
                term_row_ = term_col_ = 0;
            }
        }
    }
    bool visible = screen.cursor_visible();
    if (visible) move_to(out, screen, screen.cursor_row(), screen.cursor_col());
    if (full || visible != cursor_shown_) out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = visible;
    valid_ = true;
    if (bells_known_ && screen.bells() != bells_seen_) out += '\a';
    bells_seen_ = screen.bells();
    bells_known_ = true;
    return out;
}

}  // namespace dk::screen
