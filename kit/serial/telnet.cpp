// The telnet state machine as one table: each state a list of byte ranges,
// each with an action and the next state. A command byte that cuts a
// subnegotiation off (IAC WILL inside IAC SB ... without its IAC SE) ends
// the subnegotiation and is read again as the command it is, so a stream
// cut in the middle of one finds its footing at the next command.
#include "kit/serial/telnet.h"

#include <cstring>
#include <span>

namespace dk::serial {

namespace {

using State = TelnetSession::State;
namespace t = telnet;

enum class Action : std::uint8_t {
    none,         // the byte is consumed
    emit,         // the byte is data
    verb,         // WILL, WONT, DO or DONT: its option follows
    negotiate,    // the option of the verb
    sub_begin,    // the option of a subnegotiation
    sub_byte,     // a byte of its data (IAC IAC inside it is one 0xFF)
    sub_end,      // IAC SE
    sub_cut,      // IAC and a byte that cannot stand there: the subnegotiation is dropped
    sub_recut,    // ... and the byte is read again as a command
};

struct Transition {
    std::uint8_t first, last;
    Action action;
    State next;
};

constexpr Transition data_state[] = {
    {0x00, 0xFE, Action::emit, State::data},
    {t::iac, t::iac, Action::none, State::command},
};
constexpr Transition command_state[] = {
    {0x00, t::se - 1, Action::none, State::data},       // no command: both bytes dropped
    {t::se, t::ga, Action::none, State::data},          // SE out of place, NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
    {t::sb, t::sb, Action::none, State::sub_option},
    {t::will, t::dont, Action::verb, State::option},
    {t::iac, t::iac, Action::emit, State::data},        // IAC IAC: a 0xFF data byte
};
constexpr Transition option_state[] = {
    {0x00, 0xFF, Action::negotiate, State::data},
};
constexpr Transition sub_option_state[] = {
    {0x00, 0xFF, Action::sub_begin, State::sub_data},
};
constexpr Transition sub_data_state[] = {
    {0x00, 0xFE, Action::sub_byte, State::sub_data},
    {t::iac, t::iac, Action::none, State::sub_command},
};
constexpr Transition sub_command_state[] = {
    {0x00, t::se - 1, Action::sub_cut, State::data},
    {t::se, t::se, Action::sub_end, State::data},
    {t::nop, t::dont, Action::sub_recut, State::command},
    {t::iac, t::iac, Action::sub_byte, State::sub_data},
};

constexpr std::span<const Transition> table[] = {
    data_state, command_state, option_state, sub_option_state, sub_data_state, sub_command_state,
};

const Transition& transition(State state, std::uint8_t byte) {
    for (const Transition& tr : table[static_cast<int>(state)])
        if (byte >= tr.first && byte <= tr.last) return tr;
    return table[0][0];  // the tables cover every byte
}

// What we do ourselves when asked (WILL), and let the peer do (DO).
bool we_agree_to(std::uint8_t option) {
    return option == t::binary || option == t::echo || option == t::sga;
}
bool peer_may(std::uint8_t option) {
    return option == t::binary || option == t::sga || option == t::naws;
}

}  // namespace

int TelnetSession::feed(std::uint8_t byte) {
    const Transition& tr = transition(state_, byte);
    state_ = tr.next;
    switch (tr.action) {
    case Action::none: break;
    case Action::emit: return byte;
    case Action::verb: verb_ = byte; break;
    case Action::negotiate: negotiate(byte); break;
    case Action::sub_begin: sub_begin(byte); break;
    case Action::sub_byte: sub_byte(byte); break;
    case Action::sub_end: sub_end(); break;
    case Action::sub_cut: break;
    case Action::sub_recut: return feed(byte);
    }
    return -1;
}

void TelnetSession::answer(std::uint8_t verb, std::uint8_t option) {
    replies_ += static_cast<char>(t::iac);
    replies_ += static_cast<char>(verb);
    replies_ += static_cast<char>(option);
}

// WILL and WONT are about the peer's side, DO and DONT about ours. A
// request is granted or refused once; one that matches the state is
// silence, and so is the answer to an offer of ours.
void TelnetSession::negotiate(std::uint8_t option) {
    const bool about_peer = verb_ == t::will || verb_ == t::wont;
    const bool enable = verb_ == t::will || verb_ == t::do_;
    Side& side = about_peer ? peers_[option] : ours_[option];
    const std::uint8_t yes = about_peer ? t::do_ : t::will;
    const std::uint8_t no = about_peer ? t::dont : t::wont;
    const bool supported = about_peer ? peer_may(option) : we_agree_to(option);

    if (side == Side::asked) {
        side = enable ? Side::on : Side::off;
        return;
    }
    if (enable && side == Side::off) {
        if (supported) {
            side = Side::on;
            answer(yes, option);
        } else {
            answer(no, option);
        }
    } else if (!enable && side == Side::on) {
        side = Side::off;
        answer(no, option);
    }
}

void TelnetSession::offer() {
    const struct {
        std::uint8_t verb, option;
    } offers[] = {
        {t::will, t::echo}, {t::will, t::sga},    {t::do_, t::sga},
        {t::do_, t::naws},  {t::will, t::binary}, {t::do_, t::binary},
    };
    for (const auto& o : offers) {
        Side& side = o.verb == t::will ? ours_[o.option] : peers_[o.option];
        if (side != Side::off) continue;
        side = Side::asked;
        answer(o.verb, o.option);
    }
}

bool TelnetSession::awaiting_answers() const {
    for (std::size_t i = 0; i < ours_.size(); ++i)
        if (ours_[i] == Side::asked || peers_[i] == Side::asked) return true;
    return false;
}

void TelnetSession::sub_begin(std::uint8_t option) {
    sub_option_ = option;
    sub_length_ = 0;
}

void TelnetSession::sub_byte(std::uint8_t byte) {
    if (sub_length_ < sub_.size()) sub_[sub_length_] = byte;
    if (sub_length_ <= sub_.size()) ++sub_length_;  // past the kept part only "too long" counts
}

void TelnetSession::sub_end() {
    if (sub_option_ == t::naws && sub_length_ == 4) {
        width_ = static_cast<std::uint16_t>(sub_[0] << 8 | sub_[1]);
        height_ = static_cast<std::uint16_t>(sub_[2] << 8 | sub_[3]);
        window_reported_ = true;
    }
}

void append_telnet_data(std::string& out, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const void* hit = std::memchr(data, t::iac, n);
        const std::size_t run =
            hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) + 1 : n;
        out.append(reinterpret_cast<const char*>(data), run);
        if (hit) out += static_cast<char>(t::iac);
        data += run;
        n -= run;
    }
}

}  // namespace dk::serial
