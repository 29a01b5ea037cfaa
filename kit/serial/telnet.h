// The telnet layer of the caller's line. What a telnet peer sends is taken
// apart into the data it carries, the answers its option negotiation is
// owed and the window size it reports; data going the other way has every
// 0xFF doubled. Pure and incremental, like the key decoder: fed one byte at
// a time as reads bring them (a command split across reads at any byte is
// whole at the end), no I/O, no clock.
//
// Negotiation keeps, for each option and each side, whether it is off, on,
// or asked for by us and not yet answered, and answers by the loop-free
// rules: agree to what we support, refuse the rest, and never answer a
// request that changes nothing (nor the answer to a request of our own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dk::serial {

namespace telnet {
inline constexpr std::uint8_t se = 240;
inline constexpr std::uint8_t nop = 241;
inline constexpr std::uint8_t ga = 249;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t iac = 255;

inline constexpr std::uint8_t binary = 0;
inline constexpr std::uint8_t echo = 1;
inline constexpr std::uint8_t sga = 3;     // suppress go-ahead
inline constexpr std::uint8_t naws = 31;   // negotiate about window size
}  // namespace telnet

class TelnetSession {
public:
    // One byte from the peer: the data byte it carries, or -1 when it was
    // (part of) a command.
    int feed(std::uint8_t byte);

    // What a BBS-facing server offers at the start, so that a client goes
    // to character mode by itself: WILL ECHO, WILL SGA, DO SGA, DO NAWS,
    // and BINARY both ways. Appended to replies().
    void offer();

    // Bytes owed to the peer, to be sent as they are (never doubled). The
    // line takes them out.
    std::string& replies() { return replies_; }
    // True while an offer of ours has had no answer.
    bool awaiting_answers() const;
    // True between commands: bytes other than 0xFF are data as they stand.
    bool between_commands() const { return state_ == State::data; }

    // The window size the peer last reported (NAWS); 0 before it has.
    std::uint16_t window_width() const { return width_; }
    std::uint16_t window_height() const { return height_; }
    // The peer has agreed to report its window size, and has done so.
    bool peer_reports_window() const { return peers_[telnet::naws] == Side::on; }
    bool window_reported() const { return window_reported_; }
    // Whether the peer sends binary (no CR NUL stuffing) and we may.
    bool peer_binary() const { return peers_[telnet::binary] == Side::on; }
    bool our_binary() const { return ours_[telnet::binary] == Side::on; }

    // The state machine's states, for its transition table.
    enum class State : std::uint8_t { data, command, option, sub_option, sub_data, sub_command };

private:
    enum class Side : std::uint8_t { off, on, asked };

    void negotiate(std::uint8_t option);
    void answer(std::uint8_t verb, std::uint8_t option);
    void sub_begin(std::uint8_t option);
    void sub_byte(std::uint8_t byte);
    void sub_end();

    State state_ = State::data;
    std::uint8_t verb_ = 0;                  // WILL, WONT, DO or DONT awaiting its option
    std::array<Side, 256> ours_{};           // options on our side (WILL/WONT)
    std::array<Side, 256> peers_{};          // options on the peer's side (DO/DONT)
    std::uint8_t sub_option_ = 0;
    std::array<std::uint8_t, 8> sub_{};      // the start of a subnegotiation's data
    std::size_t sub_length_ = 0;             // its length, counted past what is kept
    std::uint16_t width_ = 0, height_ = 0;
    bool window_reported_ = false;
    std::string replies_;
};

// Appends data to out with every 0xFF doubled, as telnet carries it.
void append_telnet_data(std::string& out, const std::uint8_t* data, std::size_t n);

}  // namespace dk::serial
