#include "kit/serial/line_codec.h"

#include <algorithm>
#include <string>

#include "kit/textutil/avatar_codes.h"
#include "kit/textutil/cp437.h"

namespace dk::serial {

namespace {

constexpr std::uint8_t form_feed = 0x0C;
constexpr const char* ansi_clear = "\x1b[2J\x1b[H";
static_assert(std::char_traits<char>::length(ansi_clear) <= longest_wire_form);

}  // namespace

int Utf8Reader::feed(std::uint8_t byte) {
    if (needed_ > 0) {
        if (byte >= low_ && byte <= high_) {
            // Each continuation byte adds six bits: E2 96 88 gives 0x2, then 0x96, then 0x2588.
            code_point_ = code_point_ << 6 | (byte & 0x3F);
            // Only the byte right after the lead can have a narrowed range, so the full one is put
            // back here.
            low_ = 0x80;
            high_ = 0xBF;
            if (--needed_ > 0) return -1;
            return cp437_high_byte(code_point_);
        }
        needed_ = 0;  // cut short: what came so far is dropped
    }
    if (byte < 0x80) return byte;
    low_ = 0x80;
    high_ = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
        code_point_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed_ = 2;
        code_point_ = byte & 0x0F;
        if (byte == 0xE0) low_ = 0xA0;   // no overlong forms
        if (byte == 0xED) high_ = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed_ = 3;
        code_point_ = byte & 0x07;
        if (byte == 0xF0) low_ = 0x90;
        if (byte == 0xF4) high_ = 0x8F;  // nothing past U+10FFFF
    }
    return -1;  // a lead byte, or one that cannot start a character
}

void Utf8Writer::write(const std::uint8_t* text, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = text[i];
        switch (state_) {
        case State::text:
            if (avatar_ && c == avatar::lead) {
                state_ = State::avatar_command;
                out += static_cast<char>(c);
            } else if (avatar_ && c == avatar::repeat) {
                state_ = State::raw;
                raw_left_ = 2;
                out += static_cast<char>(c);
            } else if (c == form_feed && ansi_) {
                out += ansi_clear;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                append_cp437_utf8(out, c);
            }
            break;
        case State::avatar_command:
            out += static_cast<char>(c);
            // A command it does not know takes nothing after it here.
            raw_left_ = std::max(0, avatar::argument_bytes(c));
            state_ = c == avatar::repeat_pattern ? State::pattern_length
                     : raw_left_ > 0            ? State::raw
                                                : State::text;
            break;
        case State::pattern_length:
            out += static_cast<char>(c);
            raw_left_ = c + 1;  // the pattern, then the count
            state_ = State::raw;
            break;
        case State::raw:
            out += static_cast<char>(c);
            if (--raw_left_ <= 0) state_ = State::text;
            break;
        }
    }
}

void LineCodec::configure(const LineLayers& layers) {
    layers_ = layers;
    // Only the flags change here; a code begun in an earlier write keeps its state.
    utf8_out_.configure(layers.ansi, layers.avatar);
}

std::size_t LineCodec::decode(std::uint8_t* bytes, std::size_t n) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // An int, so that -1 stays distinct from the data byte 0xFF.
        int b = bytes[i];
        if (layers_.telnet && (b = telnet_.feed(static_cast<std::uint8_t>(b))) < 0) continue;
        if ((b = enter_.feed(static_cast<std::uint8_t>(b))) < 0) continue;
        if (layers_.utf8 && (b = utf8_in_.feed(static_cast<std::uint8_t>(b))) < 0) continue;
        // Writing in place works because kept never passes i.
        bytes[kept++] = static_cast<std::uint8_t>(b);
    }
    return kept;
}

void LineCodec::encode(const std::uint8_t* text, std::size_t n, std::string& out) {
    // Without UTF-8 the ansi and avatar flags have no effect, and a form feed goes out as it is.
    if (!layers_.utf8) {
        if (layers_.telnet) append_telnet_data(out, text, n);
        else out.append(reinterpret_cast<const char*>(text), n);
        return;
    }
    if (!layers_.telnet) {
        utf8_out_.write(text, n, out);
        return;
    }
    // Doubling has to follow the conversion, since raw AVATAR parameters can still put a 0xFF into
    // the converted text.
    scratch_.clear();
    utf8_out_.write(text, n, scratch_);
    append_telnet_data(out, reinterpret_cast<const std::uint8_t*>(scratch_.data()), scratch_.size());
}

}  // namespace dk::serial
