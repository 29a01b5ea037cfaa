// The local ANSI X3.64 / AVATAR/0+ emulation, as a table-driven state
// machine: each state is a list of byte ranges, each with the handler that
// takes the byte and the state that follows. The first matching range wins.
//
// Both languages are understood at once (a display file is one or the
// other, and their introducers do not clash). Every cursor move goes
// through LocalScreen::go_to, which holds it inside the window, and every
// write through the screen's clipped calls, so no sequence can reach
// outside the grid. ANSI positions count from the window's top left corner.
#include "kit/screen/emulator.h"

#include <algorithm>

#include "kit/screen/ansi_colour.h"
#include "kit/textutil/avatar_codes.h"
#include "kit/textutil/text_scan.h"

namespace dk::screen {

namespace {

// Turns a byte stream into calls on LocalScreen, with whatever half of a sequence has been read
// kept in the Emulator, so a sequence may be split between feeds at any byte. feed passes plain
// runs straight to the screen and the rest to step, which picks the table of the current state.
// ANSI parameters gather in params_ until a final byte acts on them, AVATAR arguments in avt_buf_
// until avt_need_ of them have come. The enumerators index tables, so both must keep the same
// order, with state_count last.
enum State : int {
    ground,
    escape,
    csi,
    avt_repeat_char,
    avt_repeat_count,
    avt_command,
    avt_args,
    state_count
};

constexpr int keep = -1;          // the handler has set the state itself
// Parameters are clamped at each digit, so the largest value ever computed is 9999 * 10 + 9 and a
// long run of digits cannot overflow an int.
constexpr int param_limit = 9999;
// params_ must hold at least this many entries. param_count_ may go one higher, to 17, which marks
// that further parameters are being dropped.
constexpr int max_params = 16;

}  // namespace

struct EmulatorTables {
    using Handler = void (*)(Emulator&, std::uint8_t);
    // Both ends are inclusive. As the first match wins, special bytes must stand before a
    // catch-all of 0x00 to 0xFF.
    struct Range {
        std::uint8_t lo, hi;
        Handler handle;
        int next;
    };
    struct StateTable {
        const Range* ranges;
        std::size_t count;
    };

    // --- helpers ---------------------------------------------------------
    static int param(const Emulator& e, int i, int missing) {
        if (i >= std::min(e.param_count_, max_params)) return missing;
        return e.params_[static_cast<std::size_t>(i)];
    }
    // A count parameter: missing or 0 means 1.
    static int count(const Emulator& e, int i) { return std::max(param(e, i, 1), 1); }

    static void print(Emulator& e, std::uint8_t c) {
        LocalScreen& s = e.screen_;
        // Form feed is listed although the ground table takes it first: the AVATAR repeats call
        // print directly with whatever byte they hold.
        bool printable = c >= 0x20 || (c != '\r' && c != '\n' && c != '\b' && c != '\a' &&
                                       c != '\t' && c != '\f');
        if (e.insert_mode_ && printable) {
            int row = s.cursor_row();
            // Works from the right edge back to the cursor, so each cell is read before it is
            // overwritten; the last cell of the row falls off. Going the other way would smear one
            // cell along the row.
            for (int col = s.window_right(); col > s.cursor_col(); --col)
                s.put_cell(row, col, s.cell(row, col - 1));
        }
        s.put_char(c);
    }
    static void move(Emulator& e, int drow, int dcol) {
        LocalScreen& s = e.screen_;
        s.go_to(s.cursor_row() + drow, s.cursor_col() + dcol);
    }
    // Window-relative position, as both languages give it.
    static void place(Emulator& e, int row, int col) {
        LocalScreen& s = e.screen_;
        s.go_to(s.window_top() + std::max(row, 1) - 1, s.window_left() + std::max(col, 1) - 1);
    }
    // Takes screen coordinates, unlike place, and trims them to the window.
    static void blank(Emulator& e, int top, int left, int bottom, int right, std::uint8_t attr) {
        LocalScreen& s = e.screen_;
        s.fill(std::max(top, s.window_top()), std::max(left, s.window_left()),
               std::min(bottom, s.window_bottom()), std::min(right, s.window_right()),
               Cell{' ', attr});
    }

    // --- ground ----------------------------------------------------------
    static void ignore(Emulator&, std::uint8_t) {}
    static void clear_avatar(Emulator& e, std::uint8_t) {
        e.insert_mode_ = false;
        e.screen_.set_attribute(0x03);
        e.screen_.clear_window();
    }

    // --- ANSI --------------------------------------------------------------
    static void csi_start(Emulator& e, std::uint8_t) {
        // The zeros matter: csi_digit adds onto what the entry holds, and csi_separator opens an
        // entry without writing to it.
        e.params_.fill(0);
        e.param_count_ = 0;
        e.csi_private_ = false;
    }
    static void csi_digit(Emulator& e, std::uint8_t c) {
        if (e.param_count_ == 0) e.param_count_ = 1;
        // Digits after the sixteenth parameter are swallowed here; otherwise they would index past
        // the limit.
        if (e.param_count_ > max_params) return;
        int& p = e.params_[static_cast<std::size_t>(e.param_count_ - 1)];
        p = std::min(p * 10 + (c - '0'), param_limit);
    }
    static void csi_separator(Emulator& e, std::uint8_t) {
        if (e.param_count_ == 0) e.param_count_ = 1;  // ";5" leaves the first missing
        // Stops at 17 rather than 16, so that the digits of a seventeenth parameter are not
        // appended to the sixteenth.
        if (e.param_count_ <= max_params) ++e.param_count_;
    }
    static void csi_private(Emulator& e, std::uint8_t) { e.csi_private_ = true; }

    static void sgr(Emulator& e) {
        LocalScreen& s = e.screen_;
        std::uint8_t a = s.attribute();
        // At least one round, so that a bare ESC[m acts as ESC[0m and resets the colours.
        int n = std::max(std::min(e.param_count_, max_params), 1);
        // Bits 0-2 of the attribute are the foreground, 3 bright, 4-6 the background, 7 blink.
        // Codes apply left to right on the copy, each keeping the bits it does not own: from 0x07,
        // "1;33;44" gives 0x0F, then 0x0E (ANSI 3 is PC 6), then 0x1E. Code 7 would turn that into
        // 0x69, swapping the two colours but leaving bright and blink in place.
        for (int i = 0; i < n; ++i) {
            int p = param(e, i, 0);
            if (p == 0)
                a = 0x07;
            else if (p == 1)
                a |= 0x08;
            else if (p == 5)
                a |= 0x80;
            else if (p == 7)
                a = static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
            else if (p == 8)
                a = static_cast<std::uint8_t>((a & 0xF0) | ((a >> 4) & 0x07));
            else if (p >= 30 && p <= 37)
                a = static_cast<std::uint8_t>((a & 0xF8) | pc_colour(p - 30));
            else if (p >= 40 && p <= 47)
                a = static_cast<std::uint8_t>((a & 0x8F) | (pc_colour(p - 40) << 4));
            else if (p >= 90 && p <= 97)
                a = static_cast<std::uint8_t>((a & 0xF0) | 0x08 | pc_colour(p - 90));
        }
        s.set_attribute(a);
    }

    static void csi_final(Emulator& e, std::uint8_t c) {
        LocalScreen& s = e.screen_;
        // step has already moved to ground by now, so returning here drops the whole sequence.
        if (e.csi_private_) return;  // only modes take markers, and modes are ignored
        switch (c) {
        case 'A': move(e, -count(e, 0), 0); break;
        case 'B': move(e, count(e, 0), 0); break;
        case 'C': move(e, 0, count(e, 0)); break;
        case 'D': move(e, 0, -count(e, 0)); break;
        case 'H':
        case 'f': place(e, count(e, 0), count(e, 1)); break;
        case 'J':
            switch (param(e, 0, 0)) {
            case 0: s.clear_to_end_of_window(); break;
            case 1:
                // Whole rows above the cursor first, then the cursor's own row up to and including
                // its cell. On the window's top row the first rectangle is empty, its bottom one
                // above its top.
                blank(e, s.window_top(), s.window_left(), s.cursor_row() - 1, s.window_right(),
                      s.attribute());
                blank(e, s.cursor_row(), s.window_left(), s.cursor_row(), s.cursor_col(),
                      s.attribute());
                break;
            case 2: s.clear_window(); break;
            default: break;
            }
            break;
        case 'K':
            switch (param(e, 0, 0)) {
            case 0: s.clear_to_end_of_line(); break;
            case 1:
                blank(e, s.cursor_row(), s.window_left(), s.cursor_row(), s.cursor_col(),
                      s.attribute());
                break;
            case 2:
                blank(e, s.cursor_row(), s.window_left(), s.cursor_row(), s.window_right(),
                      s.attribute());
                break;
            default: break;
            }
            break;
        case 'm': sgr(e); break;
        case 's':
            // Saved as screen coordinates, not relative to the window as H takes them; on restore
            // go_to holds them inside the window of that moment.
            e.saved_row_ = s.cursor_row();
            e.saved_col_ = s.cursor_col();
            break;
        case 'u': s.go_to(e.saved_row_, e.saved_col_); break;
        default: break;  // h, l and everything unknown
        }
    }

    // --- AVATAR ------------------------------------------------------------
    static void repeat_char(Emulator& e, std::uint8_t c) { e.avt_buf_[0] = c; }
    static void repeat_count(Emulator& e, std::uint8_t n) {
        // Goes to print, not step, so a repeated ESC or Ctrl-V is handed to the screen as a
        // character and starts no sequence. A count of 0 prints nothing, and insert mode, if on,
        // shifts the row for each printable copy.
        for (int i = 0; i < n; ++i) print(e, e.avt_buf_[0]);
    }

    // ^V^Y once its length byte is read: the pattern and the count follow.
    static constexpr std::uint8_t pattern_ready = 0x80 | avatar::repeat_pattern;

    static void avt_command_byte(Emulator& e, std::uint8_t cmd) {
        int need = avatar::argument_bytes(cmd);
        if (need < 0) {
            e.state_ = ground;
            return;
        }
        if (cmd != avatar::insert_on) e.insert_mode_ = false;
        e.avt_cmd_ = cmd;
        e.avt_len_ = 0;
        e.avt_need_ = need;
        if (need == 0) {
            run_avatar(e);
            e.state_ = ground;
        } else {
            e.state_ = avt_args;
        }
    }

    static void avt_arg(Emulator& e, std::uint8_t b) {
        if (e.avt_len_ < static_cast<int>(e.avt_buf_.size()))
            e.avt_buf_[static_cast<std::size_t>(e.avt_len_++)] = b;
        if (e.avt_cmd_ == avatar::repeat_pattern && e.avt_need_ == 1 && e.avt_len_ == 1) {
            // The length byte read: now the pattern itself and its count,
            // which fit the buffer exactly (255 + 1 bytes).
            e.avt_need_ = std::min<int>(b + 1, static_cast<int>(e.avt_buf_.size()));
            e.avt_len_ = 0;
            e.avt_cmd_ = pattern_ready;
            return;
        }
        if (e.avt_len_ >= e.avt_need_) {
            run_avatar(e);
            e.state_ = ground;
        }
    }

    // Scrolls rows top..bottom, columns left..right up (lines > 0) or down.
    static void scroll_area(Emulator& e, int lines, int top, int left, int bottom, int right,
                            bool up) {
        LocalScreen& s = e.screen_;
        // The corners arrive counted from 1 within the window; from here on they are screen
        // coordinates trimmed to it.
        top = std::max(s.window_top() + top - 1, s.window_top());
        left = std::max(s.window_left() + left - 1, s.window_left());
        bottom = std::min(s.window_top() + bottom - 1, s.window_bottom());
        right = std::min(s.window_left() + right - 1, s.window_right());
        if (top > bottom || left > right || lines <= 0) return;
        int height = bottom - top + 1;
        // A scroll by the full height or more moves no rows, and the fill below then blanks the
        // whole area.
        lines = std::min(lines, height);
        // The order of rows follows the direction, so no row is overwritten before it is copied.
        // With rows 3 to 7 and 2 lines, up copies 5 to 3, 6 to 4 and 7 to 5, then blanks 6 and 7;
        // down copies 5 to 7, 4 to 6 and 3 to 5, then blanks 3 and 4.
        for (int i = 0; i < height - lines; ++i) {
            int to = up ? top + i : bottom - i;
            int from = up ? to + lines : to - lines;
            for (int c = left; c <= right; ++c) s.put_cell(to, c, s.cell(from, c));
        }
        if (up)
            s.fill(bottom - lines + 1, left, bottom, right, Cell{' ', s.attribute()});
        else
            s.fill(top, left, top + lines - 1, right, Cell{' ', s.attribute()});
    }

    static void run_avatar(Emulator& e) {
        LocalScreen& s = e.screen_;
        const auto& a = e.avt_buf_;
        switch (e.avt_cmd_) {
        case avatar::set_attribute: s.set_attribute(a[0] & 0x7F); break;
        case avatar::blink_on: s.set_attribute(s.attribute() | 0x80); break;
        case avatar::cursor_up: move(e, -1, 0); break;
        case avatar::cursor_down: move(e, 1, 0); break;
        case avatar::cursor_left: move(e, 0, -1); break;
        case avatar::cursor_right: move(e, 0, 1); break;
        case avatar::clear_to_end_of_line: s.clear_to_end_of_line(); break;
        case avatar::move_cursor: place(e, a[0], a[1]); break;
        case avatar::insert_on: e.insert_mode_ = true; break;
        case avatar::scroll_up: scroll_area(e, a[0], a[1], a[2], a[3], a[4], true); break;
        case avatar::scroll_down: scroll_area(e, a[0], a[1], a[2], a[3], a[4], false); break;
        case avatar::clear_area:
        case avatar::fill_area: {
            std::uint8_t attr = a[0] & 0x7F;
            std::uint8_t ch = e.avt_cmd_ == avatar::clear_area ? ' ' : a[1];
            int rows = e.avt_cmd_ == avatar::clear_area ? a[1] : a[2];
            int cols = e.avt_cmd_ == avatar::clear_area ? a[2] : a[3];
            s.set_attribute(attr);
            if (rows > 0 && cols > 0)
                s.fill(s.cursor_row(), s.cursor_col(),
                       std::min(s.cursor_row() + rows - 1, s.window_bottom()),
                       std::min(s.cursor_col() + cols - 1, s.window_right()), Cell{ch, attr});
            break;
        }
        case avatar::delete_character: {
            int row = s.cursor_row();
            for (int c = s.cursor_col(); c < s.window_right(); ++c)
                s.put_cell(row, c, s.cell(row, c + 1));
            s.put_cell(row, s.window_right(), Cell{' ', s.attribute()});
            break;
        }
        case pattern_ready: {
            int length = e.avt_need_ - 1;
            int times = a[static_cast<std::size_t>(length)];
            for (int t = 0; t < times; ++t)
                for (int i = 0; i < length; ++i) print(e, a[static_cast<std::size_t>(i)]);
            break;
        }
        default: break;
        }
    }

    // --- the tables --------------------------------------------------------
    static constexpr Range ground_ranges[] = {
        {0x00, 0x00, ignore, ground},
        {avatar::clear_screen, avatar::clear_screen, clear_avatar, ground},
        {avatar::lead, avatar::lead, ignore, avt_command},
        {avatar::repeat, avatar::repeat, ignore, avt_repeat_char},
        {0x1B, 0x1B, ignore, escape},
        {0x00, 0xFF, print, ground},
    };
    // A second ESC starts afresh. Any other byte than '[' is swallowed together with the ESC.
    static constexpr Range escape_ranges[] = {
        {'[', '[', csi_start, csi},
        {0x1B, 0x1B, ignore, escape},
        {0x00, 0xFF, ignore, ground},
    };
    // A byte that fits nowhere ends the sequence, and the rest of it is printed as text: in
    // ESC[4:3m the colon ends it and "3m" appears on the screen.
    static constexpr Range csi_ranges[] = {
        {'0', '9', csi_digit, csi},
        {';', ';', csi_separator, csi},
        {'<', '?', csi_private, csi},
        {0x20, 0x2F, ignore, csi},  // intermediates: taken, no meaning here
        {0x40, 0x7E, csi_final, ground},
        {0x1B, 0x1B, ignore, escape},
        {0x00, 0xFF, ignore, ground},  // garbage: the sequence is dropped
    };
    // In the AVATAR states every byte is data, ESC and Ctrl-V included, so nothing can break off a
    // sequence halfway.
    static constexpr Range repeat_char_ranges[] = {{0x00, 0xFF, repeat_char, avt_repeat_count}};
    static constexpr Range repeat_count_ranges[] = {{0x00, 0xFF, repeat_count, ground}};
    static constexpr Range command_ranges[] = {{0x00, 0xFF, avt_command_byte, keep}};
    static constexpr Range args_ranges[] = {{0x00, 0xFF, avt_arg, keep}};

    // Indexed by State: a new state needs its row here at the same place as in the enum.
    static constexpr StateTable tables[state_count] = {
        {ground_ranges, std::size(ground_ranges)},
        {escape_ranges, std::size(escape_ranges)},
        {csi_ranges, std::size(csi_ranges)},
        {repeat_char_ranges, std::size(repeat_char_ranges)},
        {repeat_count_ranges, std::size(repeat_count_ranges)},
        {command_ranges, std::size(command_ranges)},
        {args_ranges, std::size(args_ranges)},
    };

    static void step(Emulator& e, std::uint8_t byte) {
        if (e.state_ < 0 || e.state_ >= state_count) e.state_ = ground;
        const StateTable& t = tables[e.state_];
        for (std::size_t i = 0; i < t.count; ++i) {
            const Range& r = t.ranges[i];
            if (byte < r.lo || byte > r.hi) continue;
            // The state moves on before the handler runs; with keep, the handler alone decides
            // where to go.
            if (r.next != keep) e.state_ = r.next;
            r.handle(e, byte);
            return;
        }
        // Reached only if a table has no range for the byte. The tables above each end in, or
        // consist of, a range that takes all bytes.
        e.state_ = ground;
    }
};

// Forgets a half-read sequence and puts the attribute back to 0x07; the screen's text, the cursor
// and the saved position stay. avt_buf_ needs no clearing, since its bytes are written before a
// command reads them.
void Emulator::reset() {
    state_ = ground;
    params_.fill(0);
    param_count_ = 0;
    insert_mode_ = false;
    avt_len_ = 0;
    avt_need_ = 0;
    avt_cmd_ = 0;
    csi_private_ = false;
    screen_.set_attribute(0x07);
}

void Emulator::feed(std::uint8_t byte) { EmulatorTables::step(*this, byte); }

// In the ground state a run of bytes from 0x20 up, CRs and LFs is plain
// text for the screen (no introducer lies there), so it goes in one write.
void Emulator::feed(std::string_view bytes) {
    auto plain = [](std::uint8_t c) { return c >= 0x20 || c == '\r' || c == '\n'; };
    // Read as unsigned, so that characters from 0x80 up count as plain; as signed chars they would
    // be negative and fail the test against 0x20.
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Insert mode needs the slow path because print does the shifting of the row, which
        // write_plain is not asked to do.
        if (state_ != ground || insert_mode_ || !plain(*p)) {
            EmulatorTables::step(*this, *p++);
            continue;
        }
        const auto* run = p;
        // control_offset must accept every byte that `plain` accepts, CR and LF included: if it
        // returned 0 here, p would not advance and the loop would never end.
        p += text_scan::control_offset(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        screen_.write_plain(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    }
}

}  // namespace dk::screen
