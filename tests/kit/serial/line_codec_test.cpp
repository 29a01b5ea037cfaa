/*
 * Checks LineCodec in both directions by comparing exact bytes. Caller streams go through keys(),
 * which decodes them in two reads on one codec; the table tests repeat that for every cut, so a
 * sequence split between reads must give the same keys. Text for the caller goes through wire(),
 * which encodes it in a single call. What is expected of a byte depends on the layer flags.
 */
#include "kit/serial/line_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/textutil/cp437.h"

namespace dk::serial {
namespace {

// The stream in two reads, cut at `cut`: the key bytes the kit gets.
std::string keys(const LineLayers& layers, const std::string& stream, std::size_t cut) {
    LineCodec codec;
    codec.configure(layers);
    std::string out;
    for (const std::string& part : {stream.substr(0, cut), stream.substr(cut)}) {
        // decode works in place and returns how many bytes at the front of buf are keys, so the
        // part is copied and the rest of buf is ignored.
        std::string buf = part;
        out += buf.substr(0, codec.decode(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
    }
    return out;
}

std::string wire(const LineLayers& layers, const std::string& text) {
    LineCodec codec;
    codec.configure(layers);
    std::string out;
    codec.encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
    return out;
}

std::string utf8_of(std::uint8_t b) {
    std::string out;
    append_cp437_utf8(out, b);
    return out;
}

// By position the flags are telnet, UTF-8 translation, ANSI terminal and AVATAR.
const LineLayers plain{};
const LineLayers telnet{true, false, false, false};
const LineLayers utf8{false, true, true, false};

TEST(LineLayers, EveryEnterIsOneCarriageReturn) {
    const struct {
        std::string in, out;
        const LineLayers* layers;
    } cases[] = {
        {"n\r\n", "n\r", &plain},
        {std::string("n\r\0", 3) + "y", "n\ry", &plain},
        {"n\ny", "n\ry", &plain},
        {"\n\n", "\r\r", &plain},
        {"\r\r\n\n", "\r\r\r", &plain},
        {"\r", "\r", &plain},
        {std::string("\0a", 2), std::string("\0a", 2), &plain},  // NUL alone is the kit's to drop
        // Telnet commands between the halves of an Enter are taken out first.
        {"n\r\xff\xf1\n", "n\r", &telnet},
        {std::string("\r\0", 2), "\r", &telnet},
        {"\xc3\xa9\r\n", "\x82\r", &utf8},
    };
    // A lone \r gives its key with nothing after it, so a CR cannot be held back to see what
    // follows; a \n or NUL that comes in the next read has to be dropped then.
    for (const auto& c : cases)
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut)
            ASSERT_EQ(keys(*c.layers, c.in, cut), c.out) << ::testing::PrintToString(c.in) << " cut at " << cut;
}

TEST(LineLayers, Cp437BothWaysForAll256Bytes) {
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        const std::string text(1, static_cast<char>(b));
        const std::string sent = wire(utf8, text);
        if (b == 0x0C) {
            EXPECT_EQ(sent, "\x1b[2J\x1b[H") << "an ANSI terminal does not clear on form feed";
            continue;
        }
        if (b < 0x80) {
            EXPECT_EQ(sent, text) << "ASCII and the control bytes go as they are: " << i;
            // A lone line feed comes back as Enter, so in this branch it is the one byte that does
            // not survive the round trip.
            EXPECT_EQ(keys(utf8, text, 0), b == '\n' ? "\r" : text) << i;
            EXPECT_EQ(cp437_high_byte(b), -1);
            continue;
        }
        EXPECT_EQ(sent, utf8_of(b)) << i;
        EXPECT_EQ(cp437_high_byte(cp437_code_point(b)), b) << i;
        for (std::size_t cut = 0; cut <= sent.size(); ++cut)
            ASSERT_EQ(keys(utf8, sent, cut), text) << i << " cut at " << cut;
    }
    EXPECT_EQ(wire(LineLayers{false, true, false, false}, "\x0c"), "\x0c") << "form feed stays for a non-ANSI terminal";
    EXPECT_EQ(wire(plain, "\xc4\x0c"), "\xc4\x0c") << "CP437 callers get the bytes as they are";
}

TEST(LineLayers, Utf8FromTheCallerWithoutACp437FormIsDropped) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"the euro sign", "a\xe2\x82\xac" "b", "ab"},
        {"an emoji", "\xf0\x9f\x98\x80" "b", "b"},
        {"an overlong slash", "\xc0\xaf" "b", "b"},
        {"an overlong three-byte form", "\xe0\x80\xaf" "b", "b"},
        {"a surrogate", "\xed\xa0\x80" "b", "b"},
        {"past U+10FFFF", "\xf4\x90\x80\x80" "b", "b"},
        {"a stray continuation byte", "\x80\xbf" "b", "b"},
        {"a sequence cut short by a key", "\xe2\x94" "b", "b"},
        {"a sequence cut short by another", "\xe2\xc3\xa9", "\x82"},
        {"bytes that never start one", "\xf8\xfe\xff" "b", "b"},
    };
    // A byte that breaks a sequence is read afresh: in E2 C3 A9 the C3 ends the E2 and starts a
    // character of its own, 0x82.
    for (const auto& c : cases)
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut)
            ASSERT_EQ(keys(utf8, c.in, cut), c.out) << c.what << " cut at " << cut;
}

TEST(LineLayers, AvatarParametersAndTelnetOnTheWayOut) {
    const LineLayers avatar{false, true, true, true};
    // Attribute 0x8F, row 12 (a form feed's value), a repeated box line, a
    // repeated pattern: the parameters are raw, the text after them is not.
    const std::string codes = std::string("\x16\x01\x8f\x16\x08\x0c\x05\x19\xc4\x05\x16\x19\x02\xc4\xcd\x03", 16);
    // The codes take 3, 4, 3 and 6 bytes. In the last, 0x02 says how many pattern bytes follow, so
    // a miscount would translate C4 or CD, or leave the text byte behind them raw.
    EXPECT_EQ(wire(avatar, codes + "\xc4"), codes + "\xe2\x94\x80");
    EXPECT_EQ(wire(utf8, "\x16\x01\x8f"), "\x16\x01\xc3\x85") << "without AVATAR, ^V is text like any other";

    // Doubling works on the translated bytes. Done first, it would turn one 0xFF into two
    // characters, C2 A0 C2 A0, in the UTF-8 case below.
    EXPECT_EQ(wire(telnet, "a\xff"), "a\xff\xff");
    // UTF-8 never holds 0xFF; a raw AVATAR attribute 0xFF is doubled.
    EXPECT_EQ(wire(LineLayers{true, true, true, false}, "\xff"), "\xc2\xa0");
    EXPECT_EQ(wire(LineLayers{true, true, true, true}, "\x16\x01\xff"), "\x16\x01\xff\xff");
}

}  // namespace
}  // namespace dk::serial
