/*
 * Runs telnet streams through the layer and compares the data bytes that come out and the option
 * answers queued in replies(). decode() does this through a LineCodec in two reads, and the table
 * test tries every cut, so a command split between reads must end the same way. The offer test
 * drives a TelnetSession byte by byte through feed() instead and looks at its option state and
 * window size. Outbound doubling of 0xFF is checked on its own.
 */
#include "kit/serial/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/serial/line_codec.h"

namespace dk::serial {
namespace {

namespace t = telnet;

// Takes ints so that command codes, zeros and characters can stand in one list; a plain string
// literal would stop at the first 0.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

struct Decoded {
    std::string data;
    std::string replies;
};

// The stream through the telnet layer of a line in two reads, cut at `cut`.
Decoded decode(const std::string& stream, std::size_t cut, bool offered = false, LineCodec* keep = nullptr) {
    LineCodec local;
    // A caller that wants to look at the session afterwards passes its own codec; otherwise a new
    // one is used, so no option state carries over from one cut to the next.
    LineCodec& codec = keep ? *keep : local;
    codec.configure({true, false, false, false});
    if (offered) {
        // The offers are made and then taken out of the queue, which leaves the session waiting
        // for answers while replies holds just what the stream causes.
        codec.telnet().offer();
        codec.telnet().replies().clear();
    }
    Decoded out;
    for (const std::string& part : {stream.substr(0, cut), stream.substr(cut)}) {
        std::string buf = part;
        const std::size_t n = codec.decode(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
        out.data += buf.substr(0, n);
    }
    out.replies = codec.telnet().replies();
    return out;
}

// Each stream gives the same data and the same answers however it is cut
// into two reads.
TEST(TelnetLayer, StreamsToDataAndAnswersCutAnywhere) {
    // offered changes what a request means. After our offer, DO ECHO is the peer's answer and gets
    // none back; without it, DO ECHO is a request and gets WILL ECHO, once, even if repeated.
    // Answering the answers could keep two ends talking forever.
    const struct {
        const char* what;
        std::string in;
        std::string data;
        std::string replies;
        bool offered;
    } cases[] = {
        {"plain data", "abc", "abc", "", false},
        {"IAC IAC is a 0xFF data byte", bytes({'a', t::iac, t::iac, 'b'}), "a\xff" "b", "", false},
        {"the window size is no key (80 is P, 24 is Ctrl-X)",
         bytes({'1', t::iac, t::sb, t::naws, 0, 80, 0, 24, t::iac, t::se, '2'}), "12", "", false},
        {"a doubled 0xFF inside a subnegotiation",
         bytes({t::iac, t::sb, t::naws, 0, t::iac, t::iac, 0, 71, t::iac, t::se, 'k'}), "k", "", false},
        {"the other commands are consumed",
         bytes({'a', t::iac, t::nop, t::iac, 242, t::iac, 243, t::iac, 244, t::iac, 245, t::iac, 246,
                t::iac, 247, t::iac, 248, t::iac, t::ga, t::iac, t::se, 'b'}),
         "ab", "", false},
        {"requests we grant",
         bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::sga, t::iac, t::will, t::naws, t::iac, t::will,
                t::binary}),
         "",
         bytes({t::iac, t::will, t::echo, t::iac, t::will, t::sga, t::iac, t::do_, t::naws, t::iac, t::do_,
                t::binary}),
         false},
        {"requests we refuse (terminal type, the peer echoing, linemode)",
         bytes({t::iac, t::do_, 24, t::iac, t::will, t::echo, t::iac, t::will, 34}), "",
         bytes({t::iac, t::wont, 24, t::iac, t::dont, t::echo, t::iac, t::dont, 34}), false},
        {"requests that change nothing get no answer",
         bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::echo, t::iac, t::wont, 24, t::iac, t::dont, 24,
                t::iac, t::dont, t::echo, t::iac, t::dont, t::echo}),
         "", bytes({t::iac, t::will, t::echo, t::iac, t::wont, t::echo}), false},
        {"the answers to our offers are not answered",
         bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::sga, t::iac, t::will, t::sga, t::iac, t::will,
                t::naws, t::iac, t::sb, t::naws, 0, 80, 0, 25, t::iac, t::se, t::iac, t::do_, t::binary,
                t::iac, t::will, t::binary, 'x'}),
         "x", "", true},
        {"a refused offer is off, and granted when asked for later",
         bytes({t::iac, t::dont, t::echo, t::iac, t::do_, t::echo}), "", bytes({t::iac, t::will, t::echo}),
         true},
        {"a command cuts a subnegotiation off and is read as one",
         bytes({t::iac, t::sb, 24, 1, 2, t::iac, t::will, t::sga, 'x'}), "x", bytes({t::iac, t::do_, t::sga}),
         false},
        {"IAC and no command is dropped", bytes({'a', t::iac, 'Q', 'b'}), "ab", "", false},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            const Decoded got = decode(c.in, cut, c.offered);
            ASSERT_EQ(got.data, c.data) << c.what << ", cut at " << cut;
            ASSERT_EQ(got.replies, c.replies) << c.what << ", cut at " << cut;
        }
    }
}

TEST(TelnetLayer, OffersWhatABbsOffersAndLearnsTheWindow) {
    TelnetSession s;
    s.offer();
    // WILL offers something of ours and DO asks it of the peer, so SGA and binary go out twice,
    // once for each direction.
    EXPECT_EQ(s.replies(), bytes({t::iac, t::will, t::echo, t::iac, t::will, t::sga, t::iac, t::do_, t::sga,
                                  t::iac, t::do_, t::naws, t::iac, t::will, t::binary, t::iac, t::do_,
                                  t::binary}));
    EXPECT_TRUE(s.awaiting_answers());
    EXPECT_FALSE(s.peer_binary());
    s.replies().clear();
    // What inetutils telnet answers, with its window size.
    for (char b : bytes({t::iac, t::do_, t::echo, t::iac, t::do_, t::sga, t::iac, t::will, t::sga, t::iac,
                         t::will, t::naws, t::iac, t::sb, t::naws, 0, 132, 0, 50, t::iac, t::se, t::iac,
                         t::do_, t::binary, t::iac, t::will, t::binary}))
        EXPECT_EQ(s.feed(static_cast<std::uint8_t>(b)), -1);
    EXPECT_FALSE(s.awaiting_answers());
    EXPECT_TRUE(s.replies().empty());
    EXPECT_TRUE(s.peer_binary());
    EXPECT_TRUE(s.our_binary());
    EXPECT_TRUE(s.window_reported());
    // Each size is two bytes, high byte first: 0 132 is 132, and the later 1 44 is 1 * 256 + 44 =
    // 300.
    EXPECT_EQ(s.window_width(), 132);
    EXPECT_EQ(s.window_height(), 50);
    // A window made larger later is reported again.
    for (char b : bytes({t::iac, t::sb, t::naws, 0, 200, 1, 44, t::iac, t::se})) s.feed(static_cast<std::uint8_t>(b));
    EXPECT_EQ(s.window_height(), 300);
}

TEST(TelnetLayer, OutboundDoublesEvery0xFF) {
    const std::string in = "a\xff\xff" "b\xff";
    std::string out;
    append_telnet_data(out, reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
    // Five bytes become eight, as the three 0xFF are doubled one by one, neighbours included.
    EXPECT_EQ(out, "a\xff\xff\xff\xff" "b\xff\xff");
}

// Garbage never becomes keys, never grows memory, and the layer finds its
// footing again.
TEST(TelnetLayer, BadStreams) {
    // IAC and every byte value, then a 0 (an option, a subnegotiation's
    // option, or data), IAC SE and a key.
    for (int v = 0; v < 256; ++v) {
        const std::string in = bytes({t::iac, v, 0, t::iac, t::se, 'k'});
        std::string want = "k";
        // IAC IAC is one 0xFF of data, and the 0 after it is data too. A code below SB is complete
        // by itself, so again the 0 comes through; from SB up to DONT the 0 is taken as the option
        // and just the k is left.
        if (v == t::iac) want = std::string("\xff", 1) + '\0' + "k";
        else if (v < t::sb) want = std::string(1, '\0') + "k";
        for (std::size_t cut = 0; cut <= in.size(); ++cut)
            ASSERT_EQ(decode(in, cut).data, want) << "IAC " << v << ", cut at " << cut;
    }
    // An endless subnegotiation: nothing of it is data, however long.
    LineCodec codec;
    std::string flood(1 << 20, 'x');
    // Cut at 3, the first read ends inside the subnegotiation and the megabyte of x comes in the
    // second. The codec is passed in so that its window size can be checked.
    const Decoded inside = decode(bytes({t::iac, t::sb, t::naws}) + flood, 3, false, &codec);
    EXPECT_EQ(inside.data, "");
    EXPECT_EQ(codec.telnet().window_height(), 0) << "too long to be a window size";
    // A stream cut in the middle of a subnegotiation leaves nothing behind.
    EXPECT_EQ(decode(bytes({'a', t::iac, t::sb, t::naws, 0, 80}), 2).data, "a");
    // Ending after IAC, or after WILL with its option still to come, must not let the half command
    // out as data.
    EXPECT_EQ(decode(bytes({'a', t::iac}), 1).data, "a");
    EXPECT_EQ(decode(bytes({'a', t::iac, t::will}), 2).data, "a");
}

}  // namespace
}  // namespace dk::serial
