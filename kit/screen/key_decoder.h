// Decodes the bytes of the sysop's terminal into PC key codes (scan code
// in the high byte, character in the low byte; extended keys have a low
// byte of 0). Pure and incremental: it is fed bytes as they arrive and
// told how much time has passed, and reads no clock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace dk::screen {

class KeyDecoder {
public:
    explicit KeyDecoder(int escape_timeout_ms = 50) : timeout_ms_(escape_timeout_ms) {}

    void feed(std::uint8_t byte);
    // Milliseconds since the last byte fed. An escape sequence left unfinished
    // that long is settled: a lone ESC is the Escape key.
    void elapsed(int ms);
    // Takes the next decoded key; false when none is ready.
    bool next(std::uint16_t& key);
    // True while bytes of an unfinished sequence are held.
    bool pending() const { return !sequence_.empty() || skipping_; }

private:
    void plain(std::uint8_t byte);
    void finish_sequence();
    void settle();

    int timeout_ms_;
    std::string sequence_;     // ESC and what followed it so far
    bool skipping_ = false;    // a too-long sequence: dropped up to its final byte
    std::deque<std::uint16_t> keys_;
};

}  // namespace dk::screen
