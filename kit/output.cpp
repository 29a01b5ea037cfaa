// The kit's output layer: every byte for the caller and the sysop's screen
// passes through here, and the menus read their keys here.
//
// The caller's terminal decides how colour and cursor moves travel: AVATAR
// control codes win over ANSI sequences; a plain-text terminal gets neither
// and the local screen keeps its colour. Colour changes send only what
// differs from the attribute the caller last got.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/output.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/ansi_colour.h"
#include "kit/screen/local_screen.h"
#include "kit/textutil/avatar_codes.h"
#include "kit/textutil/text_format.h"
#include "kit/textutil/letter_case.h"

namespace dk {

namespace {

// Turns text, colour codes, cursor moves and clears into bytes for the caller's line and matching
// changes on the local screen, and hands out queued keys. Coded text is formatted into one kept
// buffer and split at its codes: plain runs go through send_run, while each code becomes an
// attribute through parse_colour or a raw byte and then reaches set_attribute. Everything sent
// ends in send_bytes, which polls before and after, so a call here may end the door. output_state
// carries the last attribute, the key queue and the remembered colour codes between calls; bad
// arguments are reported in control.error_code.
constexpr std::size_t print_buffer_size = 512;
constexpr std::size_t colour_word_size = 40;

// The position in this table is the slot number, shared with control.colour_names, slot_colour and
// the two slot constants below, so the order must stay the same in all of them. YELLOW and BROWN
// both give colour 6, WHITE and GREY both give 7; the bright variants need the word BRIGHT as
// well.
const char* const default_colour_names[colour_name_count] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};
// The PC colour each of the first ten slots stands for.
constexpr std::uint8_t slot_colour[10] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
// Slots 10 and 11 switch a bit on and name no colour. slot_colour has only ten entries, so these
// two must be tested before it is indexed.
constexpr int slot_bright = 10;
constexpr int slot_flashing = 11;

void ensure_started() {
    if (!kit_started()) start();
}

// The caller's half of a send: waits (serving the background duties, never
// spinning) while the transmit buffer is full. A line that has lost its
// carrier takes nothing more; the rest is dropped so a message sent from
// inside the background duties cannot hang on a dead line.
void send_to_line(const std::uint8_t* data, std::size_t length) {
    auto& platform = platform::current();
    platform::Line* line = platform.line;
    if (line == nullptr) return;
    while (length > 0) {
        std::size_t taken = line->send(data, length);
        // Keeps the subtraction below from wrapping around should the line report more than it was
        // given.
        if (taken > length) taken = length;
        data += taken;
        length -= taken;
        // A single accepted byte ends the stall. dk::leave measures from this time to decide
        // whether the caller has stopped reading, and -1 means no stall is running.
        if (taken > 0) output_state.stalled_since_ms = -1;
        if (length == 0) break;
        if (taken == 0) {
            output_state.send_waited = true;
            // Both a lost carrier and a false from wait_for_line_room give up the rest of the
            // data, with no error code. The callers are not told how much went out.
            if (!line->carrier() || !wait_for_line_room()) return;
        }
    }
}

// A baud of 0 is a local call, so nothing goes to the line and only the echo is seen. The echo
// shows the full text even when the line dropped part of it.
void send_bytes(const std::uint8_t* data, std::size_t length, bool echo) {
    ensure_started();
    poll();
    if (control.baud != 0 && length > 0) send_to_line(data, length);
    if (echo) {
        screen::local_screen().write(std::string_view(reinterpret_cast<const char*>(data), length));
    }
    poll();
}

// For bytes the local screen must not print, such as control sequences, or text the caller has
// already drawn there itself. Whoever uses it updates the local screen separately.
void send_raw(const char* data, std::size_t length) {
    send_bytes(reinterpret_cast<const std::uint8_t*>(data), length, false);
}

// A run of plain text goes out whole, with local echo.
void send_run(const char* data, std::size_t length) {
    // Two codes side by side leave an empty run between them; returning here spares it the two
    // polls of send_bytes.
    if (length == 0) return;
    send_bytes(reinterpret_cast<const std::uint8_t*>(data), length, true);
}

}  // namespace

OutputState output_state;

// An attribute of -1 means the colour on the caller's terminal is unknown, so the next colour
// change is sent in full.
void reset_output_state() {
    output_state.current_attribute = -1;
    output_state.keys = KeyQueue{};
    output_state.send_waited = false;
    output_state.stalled_since_ms = -1;
    output_state.print_buffer.reset();
    output_state.read_codes = ReadCodes{};
    detail::quiet_key_checks = 0;
}

bool queue_key(std::uint8_t key) {
    // The queue is made on the first key, with 256 slots when no size is configured, which hold
    // 255 keys. If key_queue_size changes later, the next key reallocates the queue and the keys
    // still in it are lost.
    std::size_t size = control.key_queue_size ? control.key_queue_size : 256;
    if (output_state.keys.slots() != size) output_state.keys.allocate(size);
    if (!output_state.keys.push(key)) return false;
    // Without this, wait_key could go on answering "none" from its remaining quiet checks while
    // this key lies in the queue.
    detail::quiet_key_checks = 0;
    return true;
}

void end_quiet_key_checks() { detail::quiet_key_checks = 0; }

bool key_queued() { return !output_state.keys.empty(); }

void clear_key_queue() { output_state.keys.clear(); }

void allocate_key_queue(std::size_t slots) { output_state.keys.allocate(slots); }

std::int16_t current_attribute() { return output_state.current_attribute; }

bool take_send_waited() { return std::exchange(output_state.send_waited, false); }

std::int64_t output_stalled_since_ms() { return output_state.stalled_since_ms; }

std::int64_t note_output_stalled(std::int64_t now_ms) {
    if (output_state.stalled_since_ms < 0) output_state.stalled_since_ms = now_ms;
    return output_state.stalled_since_ms;
}

void note_output_moving() { output_state.stalled_since_ms = -1; }

void print_coded(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprint_coded(format, args);
    va_end(args);
}

void vprint_coded(const char* format, std::va_list args) {
    ensure_started();
    if (format == nullptr) {
        control.error_code = error_bad_argument;
        return;
    }
    // The buffer is allocated once and kept for later calls. Failure to get it is reported as an
    // error code and nothing is printed.
    std::unique_ptr<char[]>& print_buffer = output_state.print_buffer;
    if (!print_buffer) {
        print_buffer.reset(new (std::nothrow) char[print_buffer_size]);
        if (!print_buffer) {
            control.error_code = error_no_memory;
            return;
        }
    }
    char* buf = print_buffer.get();
    int formatted = format_text(buf, print_buffer_size, format, args);
    // Longer text is cut to what the buffer holds: 511 characters. The
    // length, not the first NUL, ends the text, so "@%c" with 0 is the
    // raw attribute 0x00.
    std::size_t length = formatted < 0 ? 0 : static_cast<std::size_t>(formatted);
    if (length > print_buffer_size - 1) length = print_buffer_size - 1;
    if (formatted < 0) buf[0] = '\0';

    const char delimiter = control.colour_delimiter;
    const char raw = control.colour_char;
    // With both code characters switched off, the text cannot contain a code and goes out as one
    // run.
    if (delimiter == 0 && raw == 0) {
        send_run(buf, length);
        return;
    }

    // The next delimiter or raw code from i on, or the end.
    auto next_code = [&](std::size_t i) {
        const std::string_view rest(buf + i, length - i);
        const std::size_t d = delimiter != 0 ? rest.find(delimiter) : std::string_view::npos;
        // The raw character is looked for only in front of the delimiter found, so any hit is the
        // nearer one. If the delimiter is 7 places on and the raw character 3, the result is i +
        // 3. When both settings are the same character, the delimiter wins.
        const std::size_t r = raw != 0 ? rest.substr(0, d).find(raw) : std::string_view::npos;
        return r != std::string_view::npos ? i + r : d != std::string_view::npos ? i + d : length;
    };
    // Text from run up to i has been scanned but not sent yet. Each code sends that stretch and
    // then moves both past itself.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < length) {
        i = next_code(i);
        if (i >= length) break;
        char c = buf[i];
        if (delimiter != 0 && c == delimiter) {
            // The text before the code must leave first, while the old colour still applies.
            send_run(buf + run, i - run);
            if (i + 1 >= length) return;
            std::size_t stopped = 0;
            std::string_view code(buf + i + 1, length - (i + 1));
            // An empty code, two delimiters in a row, reads as 0x07 and so returns to the plain
            // colour.
            std::uint8_t attribute = parse_colour(code, delimiter, &stopped);
            set_attribute(attribute);
            // The rest of the text was then read as colour words. The colour is set, but none of
            // that text is printed.
            if (stopped >= code.size()) return;  // no closing delimiter
            // Steps over the opening delimiter, the words and the closing one. With the delimiter
            // at 5 and "RED" after it, stopped is 3 and i becomes 5 + 1 + 3 + 1 = 10, the first
            // character behind the code.
            i = i + 1 + stopped + 1;
            run = i;
        } else if (raw != 0 && c == raw) {
            send_run(buf + run, i - run);
            if (i + 1 >= length) return;
            // The cast keeps bytes from 0x80 up positive where char is signed. Without it 0xFF
            // would arrive as -1, which set_attribute takes as "no change", and the others as out
            // of range.
            set_attribute(static_cast<std::uint8_t>(buf[i + 1]));
            // The byte after the raw character is always its attribute, so it is skipped even when
            // it equals the delimiter.
            i += 2;
            run = i;
        }
    }
    send_run(buf + run, length - run);
}

namespace {

// Builds the attribute from 0x07 word by word: the first colour is the foreground, a later one the
// background, and a further one replaces that background. "BRIGHT WHITE BLUE" goes 0x0F, 0x0F,
// 0x1F. Unknown words are ignored. parse_colour has already cut the text at the stop character, so
// it passes 0 for stop.
std::uint8_t read_colour_words(std::string_view text, char stop, std::size_t* end_pos) {
    std::uint8_t attribute = 0x07;
    bool foreground_next = true;
    char word[colour_word_size];
    std::size_t i = 0;
    while (i < text.size() && !(stop != 0 && text[i] == stop)) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && !(stop != 0 && text[i] == stop))
            ++i;
        std::size_t length = i - start;
        if (length > colour_word_size - 1) length = colour_word_size - 1;
        // The word is raised to upper case but the configured names are not, so a name in
        // control.colour_names matches only if it is stored in upper case.
        for (std::size_t k = 0; k < length; ++k) word[k] = upper_case(text[start + k]);
        word[length] = '\0';

        for (int slot = 0; slot < colour_name_count; ++slot) {
            // A slot not yet filled at start compares as its default word.
            const char* name = control.colour_names[slot][0] != '\0' ? control.colour_names[slot]
                                                                     : default_colour_names[slot];
            // Nearly every slot differs in its first letter.
            if (name[0] != word[0] || std::strcmp(word, name) != 0) continue;
            if (slot == slot_bright) {
                attribute |= 0x08;
            } else if (slot == slot_flashing) {
                attribute |= 0x80;
            } else if (foreground_next) {
                // Only the three foreground bits are replaced, so BRIGHT and FLASHING work before
                // or after the colours.
                attribute = static_cast<std::uint8_t>((attribute & ~0x07) | slot_colour[slot]);
                foreground_next = false;
            } else {
                attribute = static_cast<std::uint8_t>((attribute & ~0x70) | (slot_colour[slot] << 4));
            }
            break;
        }
    }
    if (end_pos != nullptr) *end_pos = i;
    return attribute;
}

}  // namespace

static_assert(ReadCodes::text_size == colour_word_size);

// Looks up a code read before, to save comparing its words with every slot again. An entry holds
// only for the colour names it was read with, so a changed name table empties the whole store.
// This also brings names_ up to date, which is why parse_colour calls it before remember.
bool ReadCodes::find(std::string_view text, std::uint8_t* attribute) {
    if (std::memcmp(names_, control.colour_names, sizeof names_) != 0) {
        std::memcpy(names_, control.colour_names, sizeof names_);
        used_ = next_ = 0;
        return false;
    }
    for (std::size_t k = 0; k < used_; ++k) {
        const Code& c = codes_[k];
        if (c.length == text.size() && std::memcmp(c.text, text.data(), text.size()) == 0) {
            *attribute = c.attribute;
            return true;
        }
    }
    return false;
}

void ReadCodes::remember(std::string_view text, std::uint8_t attribute) {
    // A code too long for an entry is simply not kept and is read anew each time.
    if (text.size() > sizeof(Code::text)) return;
    Code& c = codes_[next_];
    std::memcpy(c.text, text.data(), text.size());
    c.length = static_cast<std::uint8_t>(text.size());
    c.attribute = attribute;
    // The entries are filled in a ring: once all are used, the next code overwrites the oldest.
    // used_ stops at the number of entries, so find looks only at filled ones.
    next_ = (next_ + 1) % codes_.size();
    if (used_ < codes_.size()) ++used_;
}

std::uint8_t parse_colour(std::string_view text, char stop, std::size_t* end_pos) {
    // Reading stops at the first stop character, or at the end.
    const std::size_t end = stop != 0 ? std::min(text.find(stop), text.size()) : text.size();
    // Stored before the lookup, because a remembered code returns early and the caller still needs
    // the offset.
    if (end_pos != nullptr) *end_pos = end;
    const std::string_view code = text.substr(0, end);
    std::uint8_t attribute;
    if (output_state.read_codes.find(code, &attribute)) return attribute;
    attribute = read_colour_words(code, 0, nullptr);
    output_state.read_codes.remember(code, attribute);
    return attribute;
}

void set_attribute(std::int16_t attribute) {
    ensure_started();
    if (attribute == -1) return;
    if (attribute < 0 || attribute > 0xFF) {
        control.error_code = error_bad_argument;
        return;
    }
    const auto a = static_cast<std::uint8_t>(attribute);
    auto& screen = screen::local_screen();

    if (control.avatar_mode) {
        if (attribute == output_state.current_attribute) return;
        output_state.current_attribute = attribute;
        screen.set_attribute(a);
        const char avt[3] = {avatar::lead, avatar::set_attribute, static_cast<char>(a)};
        send_raw(avt, sizeof avt);
        return;
    }
    if (!control.ansi_mode) {
        control.error_code = error_no_graphics;
        return;
    }

    int current = output_state.current_attribute;
    int params[6];
    int count = 0;
    bool reset = current == -1 || ((current & 0x08) && !(a & 0x08)) ||
                 ((current & 0x80) && !(a & 0x80));
    if (reset) {
        current = -1;
        params[count++] = 0;
        if (a & 0x80) params[count++] = 5;
        if (a & 0x08) params[count++] = 1;
    } else {
        if ((a ^ current) & 0x80) params[count++] = 5;
        if ((a ^ current) & 0x08) params[count++] = 1;
    }
    if (current == -1 || (a & 0x07) != (current & 0x07)) params[count++] = 30 + screen::ansi_colour(a);
    if (current == -1 || (a & 0x70) != (current & 0x70))
        params[count++] = 40 + screen::ansi_colour(a >> 4);

    if (count > 0) {
        // Every parameter has one or two digits.
        char sequence[2 + 6 * 3 + 1];
        std::size_t n = 0;
        sequence[n++] = '\x1b';
        sequence[n++] = '[';
        for (int k = 0; k < count; ++k) {
            if (k) sequence[n++] = ';';
            if (params[k] >= 10) sequence[n++] = static_cast<char>('0' + params[k] / 10);
            sequence[n++] = static_cast<char>('0' + params[k] % 10);
        }
        sequence[n++] = 'm';
        send_raw(sequence, n);
    }
    output_state.current_attribute = attribute;
    screen.set_attribute(a);
}

void send_block(const void* bytes, std::uint16_t length, bool echo) {
    // A null pointer with length 0 is allowed and sends nothing, though the background duties
    // still run.
    if (bytes == nullptr && length > 0) {
        ensure_started();
        control.error_code = error_bad_argument;
        return;
    }
    send_bytes(static_cast<const std::uint8_t*>(bytes), length, echo);
}

// The text goes out as it is, with local echo; colour codes in it are not interpreted as
// print_coded would.
void send_string(const char* text) {
    if (text == nullptr) {
        ensure_started();
        control.error_code = error_bad_argument;
        return;
    }
    send_bytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text), true);
}

void clear_screen() {
    ensure_started();
    // A caller whose full record says "no clearing" keeps his screen.
    bool preference_known = control.extended_info != 0 || control.drop_file_kind == kind_custom;
    if (preference_known && !(control.caller_flags & 0x02)) return;

    if (control.rip_mode) {
        send_raw("!|*", 3);
        send_raw("!|w0000270M12", 13);
    }
    // ClearScreen ANSI: for an ANSI caller whose BBS passes the form feed
    // on to a terminal that ignores it (a UTF-8 one behind a translating BBS).
    if (config_ansi_clear() && control.ansi_mode) send_raw("\x1b[2J\x1b[H", 7);
    else send_raw("\x0c", 1);
    screen::local_screen().clear_window();

    std::int16_t saved = output_state.current_attribute;
    output_state.current_attribute = -1;
    set_attribute(saved);
}

void go_to(std::int16_t row, std::int16_t col) {
    ensure_started();
    if (row < 1 || col < 1) control.error_code = error_bad_argument;
    auto& screen = screen::local_screen();
    if (control.avatar_mode) {
        screen.go_to(row, col);
        const char avt[4] = {avatar::lead, avatar::move_cursor, static_cast<char>(row), static_cast<char>(col)};
        send_raw(avt, sizeof avt);
    } else if (control.ansi_mode) {
        char sequence[32];
        int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, col);
        if (n > 0) send_raw(sequence, static_cast<std::size_t>(n));
        screen.go_to(row, col);
    } else {
        control.error_code = error_no_graphics;
    }
}

void repeat_char(char c, std::uint8_t count) {
    ensure_started();
    if (count == 0) return;
    char copies[255];
    std::memset(copies, c, count);
    screen::local_screen().write(std::string_view(copies, count));
    if (control.avatar_mode) {
        const char avt[3] = {avatar::repeat, c, static_cast<char>(count)};
        send_raw(avt, sizeof avt);
    } else {
        send_raw(copies, count);
    }
}

namespace detail {

unsigned quiet_key_checks = 0;

std::uint8_t take_key(bool wait) {
    ensure_started();
    for (;;) {
        poll();
        if (const auto key = output_state.keys.pop()) return *key;
        if (!wait) {
            if (last_pass_quiet()) quiet_key_checks = quiet_key_check_run;
            return 0;
        }
        idle_wait();
    }
}

}  // namespace detail

char choose_key(const char* set) {
    ensure_started();
    if (set == nullptr || set[0] == '\0') {
        control.error_code = error_bad_argument;
        return 0;
    }
    // Other keys are ignored without a sound, and the loop ends only on a match or when a poll
    // ends the door.
    for (;;) {
        std::uint8_t key = wait_key(true);
        if (key == 0) {
            // A local extended key: its scan code was queued with the 0 and
            // is not a character (Home's 0x47 would read as G).
            (void)output_state.keys.pop();
            continue;
        }
        // Both sides are compared in lower case, but the result is the character as written in
        // set: with "Yn", a typed y returns Y and a typed N returns n. The first match wins.
        char k = lower_case(static_cast<char>(key));
        for (const char* p = set; *p; ++p)
            if (lower_case(*p) == k) return *p;
    }
}

void flush_keys() {
    ensure_started();
    // Keys already queued go first, then what still waits on the line, with no poll in between
    // that could move old input into the emptied queue. The poll at the end may queue keys that
    // arrive later.
    output_state.keys.clear();
    if (control.baud != 0) {
        platform::Line* line = platform::current().line;
        if (line != nullptr) line->discard_input();
    }
    poll();
}

}  // namespace dk
