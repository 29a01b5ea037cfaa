// The local screen kept in memory. All coordinates are checked here, so
// no caller (the kit, the emulator, a status-line style) can write outside
// the grid whatever values it passes.
#include "kit/screen/local_screen.h"

#include <algorithm>
#include <cstring>

#include "kit/textutil/text_scan.h"

namespace dk::screen {

namespace {

constexpr std::uint8_t frame_top_left = 0xDA;
constexpr std::uint8_t frame_horizontal = 0xC4;
constexpr std::uint8_t frame_top_right = 0xBF;
constexpr std::uint8_t frame_vertical = 0xB3;
constexpr std::uint8_t frame_bottom_left = 0xC0;
constexpr std::uint8_t frame_bottom_right = 0xD9;

// Plain text: what may be kept back while nobody watches.
bool is_plain(std::uint8_t c) { return c >= 0x20 || c == '\r' || c == '\n' || c == '\b'; }

bool all_plain(std::string_view text) {
    namespace block = text_scan::block;
    return text_scan::first_flagged(
               text.data(), text.size(),
               [](block::bytes v) {
                   return block::below(v, 0x20) &
                          ~(block::equal(v, '\r') | block::equal(v, '\n') | block::equal(v, '\b'));
               },
               [](unsigned char c) { return !is_plain(c); }) == text.size();
}

// An attribute change in the text kept back: a NUL (never plain text) and
// the attribute's two halves in bytes from 0x40 to 0x4F, so that no CR or
// LF stands in it.
constexpr char attribute_mark = '\0';
constexpr std::size_t attribute_mark_size = 3;
std::uint8_t marked_attribute(const char* mark) {
    return static_cast<std::uint8_t>((mark[1] & 0x0F) << 4 | (mark[2] & 0x0F));
}

// Kept-back text is cut down once it is this long, and drawn once no cut
// keeps it under the second size.
constexpr std::size_t pending_trim_size = 32 * 1024;
constexpr std::size_t pending_most = 256 * 1024;

bool on_grid(int row, int col) {
    return row >= 1 && row <= screen_height && col >= 1 && col <= screen_width;
}

}  // namespace

LocalScreen::LocalScreen() { reset(); }

Cell LocalScreen::cell(int row, int col) const {
    settle();
    if (!on_grid(row, col)) return Cell{};
    return cells_[(row - 1) * screen_width + (col - 1)];
}

std::string_view LocalScreen::row_text(int row) const {
    settle();
    if (row < 1 || row > screen_height) return {};
    char* text = text_.data() + (row - 1) * screen_width;
    for (int c = 0; c < screen_width; ++c)
        text[c] = static_cast<char>(cells_[(row - 1) * screen_width + c].ch);
    return {text, static_cast<std::size_t>(screen_width)};
}

void LocalScreen::put_cell(int row, int col, Cell c) {
    settle();
    if (!on_grid(row, col)) return;
    at(row, col) = c;
    ++version_;
}

void LocalScreen::put_text(int row, int col, std::string_view text, std::uint8_t attr) {
    settle();
    for (char ch : text) {
        if (on_grid(row, col)) at(row, col) = Cell{static_cast<std::uint8_t>(ch), attr};
        if (++col > screen_width) break;
    }
    ++version_;
}

void LocalScreen::fill(int top, int left, int bottom, int right, Cell c) {
    settle();
    top = std::max(top, 1);
    left = std::max(left, 1);
    bottom = std::min(bottom, screen_height);
    right = std::min(right, screen_width);
    if (left <= right)
        for (int r = top; r <= bottom; ++r) std::fill(place(r, left), place(r, right) + 1, c);
    ++version_;
}

void LocalScreen::set_window(int top, int left, int bottom, int right) {
    settle();
    top = std::clamp(top, 1, screen_height);
    bottom = std::clamp(bottom, 1, screen_height);
    left = std::clamp(left, 1, screen_width);
    right = std::clamp(right, 1, screen_width);
    if (top > bottom || left > right) return;
    win_top_ = top;
    win_left_ = left;
    win_bottom_ = bottom;
    win_right_ = right;
    clamp_cursor();
    ++version_;
}

void LocalScreen::clamp_cursor() {
    row_ = std::clamp(row_, win_top_, win_bottom_);
    col_ = std::clamp(col_, win_left_, win_right_);
    wrap_pending_ = false;
}

void LocalScreen::line_feed() {
    if (row_ < win_bottom_)
        ++row_;
    else
        scroll_up(1);
}

void LocalScreen::put_char(std::uint8_t c) {
    settle();
    put_byte(c);
    ++version_;
}

void LocalScreen::put_byte(std::uint8_t c) {
    switch (c) {
    case '\r':
        col_ = win_left_;
        wrap_pending_ = false;
        break;
    case '\n':
        line_feed();
        wrap_pending_ = false;
        break;
    case '\b':
        if (col_ > win_left_) --col_;
        wrap_pending_ = false;
        break;
    case '\a':
        ++bells_;
        break;
    case '\t': {
        if (wrap_pending_) break;
        int stop = win_left_ + ((col_ - win_left_) / 8 + 1) * 8;
        col_ = std::min(stop, win_right_);
        break;
    }
    case '\f':
        clear_window();
        break;
    default:
        if (wrap_pending_) {
            col_ = win_left_;
            line_feed();
            wrap_pending_ = false;
        }
        at(row_, col_) = Cell{c, attr_};
        if (col_ < win_right_)
            ++col_;
        else
            wrap_pending_ = true;
        break;
    }
}

void LocalScreen::write(std::string_view text) {
    if (all_plain(text)) {
        write_plain(text);
        return;
    }
    settle();
    write_now(text);
}

void LocalScreen::write_plain(std::string_view text) {
    // A long text (a listing going by) that holds the window's worth of
    // lines itself cuts what is held back at once, as trim_pending would
    // later: what lies before the cut is never copied.
    if (text.size() >= pending_trim_size) {
        const std::size_t cut = cut_point(text);
        if (cut > 0 && std::memchr(text.data(), attribute_mark, cut) == nullptr) {
            attr_ = next_attr_;
            pending_.assign(text.substr(cut));
            next_trim_ = pending_.size() + pending_trim_size;
            return;
        }
    }
    pending_.append(text);
    if (pending_.size() >= next_trim_) trim_pending();
}

// Where text held back may be cut: after the last CR that twice the
// window's height of line feeds follow; 0 where there is none.
std::size_t LocalScreen::cut_point(std::string_view text) const {
    const std::size_t needed = 2 * static_cast<std::size_t>(win_bottom_ - win_top_ + 1);
    std::size_t feeds = 0;
    std::size_t i = text.size();
    while (i > 0 && feeds < needed) {
        const void* lf = ::memrchr(text.data(), '\n', i);
        if (lf == nullptr) return 0;
        i = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
        ++feeds;
    }
    if (feeds < needed) return 0;
    const void* cr = i > 0 ? ::memrchr(text.data(), '\r', i) : nullptr;
    return cr == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) + 1;
}

void LocalScreen::set_attribute(std::uint8_t attr) {
    if (pending_.empty()) {
        attr_ = next_attr_ = attr;
        return;
    }
    if (attr == next_attr_) return;
    const char mark[attribute_mark_size] = {attribute_mark, static_cast<char>(0x40 | attr >> 4),
                                            static_cast<char>(0x40 | (attr & 0x0F))};
    pending_.append(mark, sizeof mark);
    next_attr_ = attr;
}

// Keeps of the text held back only what decides the window: from the last
// CR that twice the window's height of line feeds follow.
void LocalScreen::trim_pending() {
    const std::size_t i = cut_point(pending_);
    if (i > 0) {
        // What is cut leaves only the attribute it ended in.
        const std::string_view cut(pending_.data(), i);
        for (std::size_t k = cut.find(attribute_mark); k != std::string_view::npos;
             k = cut.find(attribute_mark, k + attribute_mark_size))
            attr_ = marked_attribute(cut.data() + k);
        pending_.erase(0, i);
    } else if (pending_.size() >= pending_most) {
        draw_pending();  // no place to cut (lines without CR): drawn, never grown without end
    }
    // Text that could not be cut is looked at again only once as much
    // again has come: each byte is looked at a few times, not at every write.
    next_trim_ = pending_.size() + pending_trim_size;
}

void LocalScreen::draw_pending() {
    // Drawn from a string of its own (the drawing may look at the screen
    // again), which keeps its memory for the next time.
    drawing_.swap(pending_);
    std::string_view text = drawing_;
    for (;;) {
        const std::size_t mark = text.find(attribute_mark);
        write_now(text.substr(0, mark));
        if (mark == std::string_view::npos) break;
        attr_ = marked_attribute(text.data() + mark);
        text.remove_prefix(mark + attribute_mark_size);
    }
    attr_ = next_attr_;
    drawing_.clear();
    next_trim_ = pending_trim_size;
}

// Text goes a row's run at a time: the bytes up to the next control or the
// window's edge are stored in one loop, and the version moves once.
void LocalScreen::write_now(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (wrap_pending_ || *p < ' ') {
            put_byte(*p++);
            continue;
        }
        Cell* cell = place(row_, col_);
        const std::uint8_t attr = attr_;
        int room = win_right_ - col_ + 1;
        while (p < end && room > 0 && *p >= ' ') {
            *cell++ = Cell{*p++, attr};
            --room;
        }
        col_ = win_right_ - room + 1;
        if (col_ > win_right_) {
            col_ = win_right_;
            wrap_pending_ = true;
        }
    }
    ++version_;
}

void LocalScreen::clear_window() {
    settle();
    fill(win_top_, win_left_, win_bottom_, win_right_, Cell{' ', attr_});
    row_ = win_top_;
    col_ = win_left_;
    wrap_pending_ = false;
}

void LocalScreen::clear_to_end_of_line() {
    settle();
    fill(row_, col_, row_, win_right_, Cell{' ', attr_});
}

void LocalScreen::clear_to_end_of_window() {
    clear_to_end_of_line();
    if (row_ < win_bottom_) fill(row_ + 1, win_left_, win_bottom_, win_right_, Cell{' ', attr_});
}

void LocalScreen::scroll_up(int lines) {
    settle();
    if (lines <= 0) return;
    int height = win_bottom_ - win_top_ + 1;
    lines = std::min(lines, height);
    const int width = win_right_ - win_left_ + 1;
    if (width == screen_width) {
        // Full-width rows lie one after the other: one block move.
        std::copy(place(win_top_ + lines, 1), place(win_bottom_ + 1, 1), place(win_top_, 1));
    } else {
        for (int r = win_top_; r + lines <= win_bottom_; ++r)
            std::copy(place(r + lines, win_left_), place(r + lines, win_right_) + 1, place(r, win_left_));
    }
    fill(win_bottom_ - lines + 1, win_left_, win_bottom_, win_right_, Cell{' ', attr_});
}

void LocalScreen::go_to(int row, int col) {
    settle();
    row_ = row;
    col_ = col;
    clamp_cursor();
    ++version_;
}

int LocalScreen::open_box(int top, int left, int bottom, int right, std::uint8_t attr,
                          std::string_view title) {
    settle();
    if (top < 1 || left < 1 || bottom > screen_height || right > screen_width) return -1;
    if (bottom - top < 1 || right - left < 1) return -1;

    Box box{top, left, bottom, right, {}, row_, col_, cursor_visible_, true};
    box.under.reserve(static_cast<std::size_t>((bottom - top + 1) * (right - left + 1)));
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) box.under.push_back(at(r, c));

    fill(top + 1, left + 1, bottom - 1, right - 1, Cell{' ', attr});
    for (int c = left + 1; c < right; ++c) {
        at(top, c) = Cell{frame_horizontal, attr};
        at(bottom, c) = Cell{frame_horizontal, attr};
    }
    for (int r = top + 1; r < bottom; ++r) {
        at(r, left) = Cell{frame_vertical, attr};
        at(r, right) = Cell{frame_vertical, attr};
    }
    at(top, left) = Cell{frame_top_left, attr};
    at(top, right) = Cell{frame_top_right, attr};
    at(bottom, left) = Cell{frame_bottom_left, attr};
    at(bottom, right) = Cell{frame_bottom_right, attr};

    int inner = right - left - 1;
    if (!title.empty() && inner > 0) {
        std::string_view shown = title.substr(0, static_cast<std::size_t>(inner));
        int start = left + 1 + (inner - static_cast<int>(shown.size())) / 2;
        put_text(top, start, shown, attr);
    }
    ++version_;

    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if (!boxes_[i].open) {
            boxes_[i] = std::move(box);
            return static_cast<int>(i);
        }
    }
    boxes_.push_back(std::move(box));
    return static_cast<int>(boxes_.size() - 1);
}

void LocalScreen::close_box(int handle) {
    settle();
    if (handle < 0 || handle >= static_cast<int>(boxes_.size())) return;
    Box& box = boxes_[static_cast<std::size_t>(handle)];
    if (!box.open) return;
    std::size_t i = 0;
    for (int r = box.top; r <= box.bottom; ++r)
        for (int c = box.left; c <= box.right; ++c) at(r, c) = box.under[i++];
    row_ = box.row;
    col_ = box.col;
    clamp_cursor();
    cursor_visible_ = box.cursor_visible;
    box.open = false;
    box.under.clear();
    box.under.shrink_to_fit();
    while (!boxes_.empty() && !boxes_.back().open) boxes_.pop_back();
    ++version_;
}

Snapshot LocalScreen::save() const {
    settle();
    Snapshot s;
    s.cells = cells_;
    s.row = row_;
    s.col = col_;
    s.attr = attr_;
    s.cursor_visible = cursor_visible_;
    s.win_top = win_top_;
    s.win_left = win_left_;
    s.win_bottom = win_bottom_;
    s.win_right = win_right_;
    return s;
}

void LocalScreen::restore(const Snapshot& s) {
    settle();
    cells_ = s.cells;
    attr_ = next_attr_ = s.attr;
    cursor_visible_ = s.cursor_visible;
    win_top_ = 1;
    win_left_ = 1;
    win_bottom_ = 23;
    win_right_ = screen_width;
    set_window(s.win_top, s.win_left, s.win_bottom, s.win_right);
    go_to(s.row, s.col);
}

void LocalScreen::reset() {
    pending_.clear();
    next_trim_ = pending_trim_size;
    cells_.fill(Cell{});
    attr_ = next_attr_ = 0x07;
    cursor_visible_ = true;
    win_top_ = 1;
    win_left_ = 1;
    win_bottom_ = 23;
    win_right_ = screen_width;
    row_ = 1;
    col_ = 1;
    wrap_pending_ = false;
    boxes_.clear();
    ++version_;
}

LocalScreen& local_screen() {
    static LocalScreen screen;
    return screen;
}

}  // namespace dk::screen
