// What the caller's line does to the bytes between the wire and the kit,
// on every kind of line. Pure: no I/O, no clock.
//
// From the caller: telnet (when on) takes its commands out; every form of
// Enter (CR LF, CR NUL, a lone LF) becomes one CR, looking at the byte after
// a CR across reads; a UTF-8 terminal's characters become their CP437
// bytes (dropped when CP437 has none).
//
// To the caller: for a UTF-8 terminal every byte from 0x80 up goes as its
// UTF-8 character and a form feed to an ANSI terminal as "ESC [ 2 J ESC
// [ H" (such terminals do not clear on form feed); control bytes and the
// raw parameter bytes of AVATAR codes go as they are. Telnet then doubles
// every 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/serial/telnet.h"

namespace dk::serial {

// The most bytes one byte of text becomes on the wire: a form feed to an
// ANSI terminal in UTF-8 ("ESC [ 2 J ESC [ H").
inline constexpr std::size_t longest_wire_form = 7;

struct LineLayers {
    bool telnet = false;
    bool utf8 = false;    // the caller's terminal shows UTF-8
    bool ansi = false;    // ... and understands ANSI (form feed as ESC [ 2 J)
    bool avatar = false;  // AVATAR codes (their parameters are raw bytes)
};

// CR LF, CR NUL and a lone LF to one CR.
class EnterFolder {
public:
    // The key byte, or -1 when the byte was the second half of an Enter.
    int feed(std::uint8_t byte) {
        const bool second_half = after_cr_ && (byte == '\n' || byte == 0);
        after_cr_ = byte == '\r';
        if (second_half) return -1;
        return byte == '\n' ? '\r' : byte;
    }

private:
    bool after_cr_ = false;
};

// UTF-8 from a caller's terminal to CP437. Malformed input (a stray
// continuation byte, an overlong form, a surrogate, a cut sequence) is
// dropped, and the byte that showed it starts afresh.
class Utf8Reader {
public:
    // The CP437 byte, or -1 when none is complete (or it has none).
    int feed(std::uint8_t byte);

private:
    int needed_ = 0;         // continuation bytes still to come
    char32_t code_point_ = 0;
    std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range the next one must be in
};

// CP437 text to a UTF-8 terminal.
class Utf8Writer {
public:
    void configure(bool ansi, bool avatar) {
        ansi_ = ansi;
        avatar_ = avatar;
    }
    void write(const std::uint8_t* text, std::size_t n, std::string& out);

private:
    bool ansi_ = false, avatar_ = false;
    enum class State : std::uint8_t { text, avatar_command, raw, pattern_length };
    State state_ = State::text;
    int raw_left_ = 0;  // parameter bytes still to pass as they are
};

class LineCodec {
public:
    void configure(const LineLayers& layers);
    const LineLayers& layers() const { return layers_; }
    // True when text for the caller goes out other than as it is.
    bool changes_output() const { return layers_.telnet || layers_.utf8; }

    // Turns bytes from the caller into key bytes, in place; returns how
    // many there are. Telnet answers owed go to telnet().replies().
    std::size_t decode(std::uint8_t* bytes, std::size_t n);
    // Appends the wire form of text for the caller to out.
    void encode(const std::uint8_t* text, std::size_t n, std::string& out);

    TelnetSession& telnet() { return telnet_; }
    const TelnetSession& telnet() const { return telnet_; }

private:
    LineLayers layers_;
    TelnetSession telnet_;
    EnterFolder enter_;
    Utf8Reader utf8_in_;
    Utf8Writer utf8_out_;
    std::string scratch_;
};

}  // namespace dk::serial
