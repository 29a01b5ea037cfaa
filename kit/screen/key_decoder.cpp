// The sequences a terminal sends for the keys a sysop uses, as one table.
// A sequence starts at ESC; it ends at a final byte (CSI: 0x40-0x7E, after
// parameters 0x30-0x3F and intermediates 0x20-0x2F; SS3 "ESC O": the next
// byte; the Linux console's "ESC [ [": the next byte), and is then looked
// up. Sequences that are not in the table produce nothing.
#include "kit/screen/key_decoder.h"

#include <string_view>

namespace dk::screen {

namespace {

struct KeySequence {
    std::string_view bytes;  // after the ESC
    std::uint16_t key;
};

constexpr KeySequence sequences[] = {
    {"[A", 0x4800}, {"[B", 0x5000}, {"[C", 0x4D00}, {"[D", 0x4B00},
    {"OA", 0x4800}, {"OB", 0x5000}, {"OC", 0x4D00}, {"OD", 0x4B00},
    {"[H", 0x4700}, {"OH", 0x4700}, {"[1~", 0x4700}, {"[7~", 0x4700},
    {"[F", 0x4F00}, {"OF", 0x4F00}, {"[4~", 0x4F00}, {"[8~", 0x4F00},
    {"[2~", 0x5200}, {"[3~", 0x5300}, {"[5~", 0x4900}, {"[6~", 0x5100},
    {"OP", 0x3B00}, {"OQ", 0x3C00}, {"OR", 0x3D00}, {"OS", 0x3E00},
    {"[11~", 0x3B00}, {"[12~", 0x3C00}, {"[13~", 0x3D00}, {"[14~", 0x3E00},
    {"[15~", 0x3F00}, {"[17~", 0x4000}, {"[18~", 0x4100}, {"[19~", 0x4200},
    {"[20~", 0x4300}, {"[21~", 0x4400}, {"[23~", 0x8500}, {"[24~", 0x8600},
    {"[[A", 0x3B00}, {"[[B", 0x3C00}, {"[[C", 0x3D00}, {"[[D", 0x3E00},
    {"[[E", 0x3F00},
};

// Scan codes of the letters A to Z, for Alt and a letter.
constexpr std::uint8_t letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

constexpr std::uint16_t escape_key = 0x011B;
constexpr std::uint16_t backspace_key = 0x0E08;
constexpr std::uint16_t enter_key = 0x1C0D;
constexpr std::size_t max_sequence = 16;

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint16_t alt_letter(std::uint8_t c) {
    int i = (c >= 'a' ? c - 'a' : c - 'A');
    return static_cast<std::uint16_t>(letter_scan[i] << 8);
}

}  // namespace

void KeyDecoder::plain(std::uint8_t byte) {
    switch (byte) {
    case 0x00: return;  // would read as an extended key with no scan code
    case 0x08:
    case 0x7F: keys_.push_back(backspace_key); return;
    case '\r': keys_.push_back(enter_key); return;
    default: keys_.push_back(byte); return;
    }
}

void KeyDecoder::finish_sequence() {
    std::string_view body = std::string_view(sequence_).substr(1);
    for (const KeySequence& s : sequences) {
        if (s.bytes == body) {
            keys_.push_back(s.key);
            break;
        }
    }
    sequence_.clear();
}

void KeyDecoder::feed(std::uint8_t byte) {
    if (skipping_) {
        if (byte >= 0x40 && byte <= 0x7E) skipping_ = false;
        else if (byte < 0x20 || byte > 0x7E) {
            skipping_ = false;
            if (byte == 0x1B) sequence_.assign(1, '\x1b');
            else plain(byte);
        }
        return;
    }
    if (sequence_.empty()) {
        if (byte == 0x1B) sequence_.assign(1, '\x1b');
        else plain(byte);
        return;
    }

    // Inside a sequence: sequence_ holds ESC and maybe more.
    std::size_t n = sequence_.size();
    if (n == 1) {
        if (byte == '[' || byte == 'O') {
            sequence_ += static_cast<char>(byte);
        } else if (is_letter(byte)) {
            keys_.push_back(alt_letter(byte));
            sequence_.clear();
        } else if (byte == 0x1B) {
            keys_.push_back(escape_key);  // ESC ESC: the first was the key
        } else {
            sequence_.clear();  // ESC and a byte that names no key
        }
        return;
    }
    if (byte == 0x1B) {  // a new sequence cuts the unfinished one off
        sequence_.assign(1, '\x1b');
        return;
    }
    if (byte < 0x20 || byte > 0x7E) {  // not part of any sequence
        sequence_.clear();
        plain(byte);
        return;
    }
    bool one_byte_final = sequence_[1] == 'O' || (n == 3 && sequence_[2] == '[');
    if (n == 2 && sequence_[1] == '[' && byte == '[') {
        sequence_ += '[';
        return;
    }
    sequence_ += static_cast<char>(byte);
    if (one_byte_final || (byte >= 0x40 && byte <= 0x7E)) {
        finish_sequence();
    } else if (sequence_.size() >= max_sequence) {
        sequence_.clear();
        skipping_ = true;
    }
}

void KeyDecoder::settle() {
    if (sequence_ == "\x1b")
        keys_.push_back(escape_key);
    else if (sequence_ == "\x1bO")
        keys_.push_back(alt_letter('O'));
    else if (sequence_ == "\x1b[")
        keys_.push_back(escape_key), keys_.push_back('[');
    sequence_.clear();
    skipping_ = false;
}

void KeyDecoder::elapsed(int ms) {
    if (pending() && ms >= timeout_ms_) settle();
}

bool KeyDecoder::next(std::uint16_t& key) {
    if (keys_.empty()) return false;
    key = keys_.front();
    keys_.pop_front();
    return true;
}

}  // namespace dk::screen
