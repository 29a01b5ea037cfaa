/*
 * Feeds terminal input bytes to a KeyDecoder and compares the 16-bit key codes it hands out with
 * PC-style codes. Plain characters keep their byte value, while cursor, function and Alt keys
 * carry their code in the high byte. Bytes go in through feed(), time is reported through
 * elapsed(), and finished keys come out of next(). The clock matters because ESC is both a key and
 * the start of longer sequences, so a lone ESC becomes a key only after a pause.
 */
#include "kit/screen/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dk::screen {
namespace {

using Keys = std::vector<std::uint16_t>;

// Collects keys until next() reports none. A sequence that is still waiting for more bytes stays
// in the decoder and is not part of the result.
Keys drain(KeyDecoder& d) {
    Keys keys;
    std::uint16_t k = 0;
    while (d.next(k)) keys.push_back(k);
    return keys;
}

// Both routes must give the same keys, because how the bytes are split between reads should not
// change their meaning. With split set, keys are taken after each byte.
Keys decode(const std::string& bytes, bool split) {
    KeyDecoder d;
    Keys keys;
    if (split) {
        for (char c : bytes) {
            d.feed(static_cast<std::uint8_t>(c));
            d.elapsed(1);  // well inside the escape timeout
            for (auto k : drain(d)) keys.push_back(k);
        }
    } else {
        for (char c : bytes) d.feed(static_cast<std::uint8_t>(c));
    }
    // Reaches the default timeout, so an ESC at the end of the input comes out as 0x011B instead
    // of staying held.
    d.elapsed(50);
    for (auto k : drain(d)) keys.push_back(k);
    return keys;
}

TEST(KeyDecoder, SequencesToPcKeys) {
    const struct {
        const char* bytes;
        Keys keys;
    } cases[] = {
        {"a", {'a'}}, {"Z", {'Z'}}, {"\r", {0x1C0D}}, {"\n", {'\n'}},
        {"\x7f", {0x0E08}}, {"\x08", {0x0E08}}, {"\x03", {0x03}}, {"\xe9", {0xE9}},
        {"\x1bh", {0x2300}}, {"\x1bH", {0x2300}}, {"\x1b" "c", {0x2E00}}, {"\x1bq", {0x1000}},
        {"\x1bz", {0x2C00}}, {"\x1bm", {0x3200}}, {"\x1bj", {0x2400}}, {"\x1bo", {0x1800}},
        {"\x1b[A", {0x4800}}, {"\x1b[B", {0x5000}}, {"\x1b[C", {0x4D00}}, {"\x1b[D", {0x4B00}},
        {"\x1bOA", {0x4800}}, {"\x1bOB", {0x5000}}, {"\x1bOC", {0x4D00}}, {"\x1bOD", {0x4B00}},
        {"\x1b[H", {0x4700}}, {"\x1b[1~", {0x4700}}, {"\x1b[F", {0x4F00}}, {"\x1b[4~", {0x4F00}},
        {"\x1b[2~", {0x5200}}, {"\x1b[3~", {0x5300}}, {"\x1b[5~", {0x4900}}, {"\x1b[6~", {0x5100}},
        {"\x1bOP", {0x3B00}}, {"\x1bOQ", {0x3C00}}, {"\x1bOR", {0x3D00}}, {"\x1bOS", {0x3E00}},
        {"\x1b[11~", {0x3B00}}, {"\x1b[14~", {0x3E00}}, {"\x1b[15~", {0x3F00}},
        {"\x1b[17~", {0x4000}}, {"\x1b[18~", {0x4100}}, {"\x1b[19~", {0x4200}},
        {"\x1b[20~", {0x4300}}, {"\x1b[21~", {0x4400}},
        {"\x1b[[A", {0x3B00}}, {"\x1b[[C", {0x3D00}}, {"\x1b[[E", {0x3F00}},
        {"\x1b", {0x011B}},
        {"\x1b\x1b", {0x011B, 0x011B}},
        {"\x1bO", {0x1800}},  // Alt-O once nothing follows
        {"x\x1b[Ay", {'x', 0x4800, 'y'}},
        {"\x1b[A\x1b[B\x1bh", {0x4800, 0x5000, 0x2300}},
        // Unknown and broken sequences give nothing, and what follows still works.
        {"\x1b[1;5A" "a", {'a'}}, {"\x1b[99~b", {'b'}}, {"\x1b[200~c", {'c'}},
        {"\x1bOZd", {'d'}}, {"\x1b[[Ze", {'e'}}, {"\x1b" "1f", {'f'}},
        {"\x1b[12\rg", {0x1C0D, 'g'}},
        {"\x1b[1\x1b[B", {0x5000}},
        {"\x1b[111111111111111111111111111111111111~h", {'h'}},
        {"\x1b[<0;12;5Mi", {'i'}},  // a mouse report
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes, false), c.keys) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(decode(c.bytes, true), c.keys) << testing::PrintToString(std::string(c.bytes));
    }
    // The explicit length is needed because a plain C string would end at the NUL. The NUL gives
    // no key and the j after it still does.
    EXPECT_EQ(decode(std::string("\0j", 2), false), Keys{'j'});
}

TEST(KeyDecoder, EscapeWaitsForItsTimeout) {
    KeyDecoder d(50);
    std::uint16_t k = 0;
    d.feed(0x1B);
    d.elapsed(10);
    EXPECT_FALSE(d.next(k));
    EXPECT_TRUE(d.pending());
    // elapsed() takes the time since the last byte, not a step to add up: 10 and 49 would make 59,
    // past the limit of 50, yet the ESC is still held.
    d.elapsed(49);
    EXPECT_FALSE(d.next(k));
    d.elapsed(50);
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, 0x011B);
    EXPECT_FALSE(d.pending());

    // A sequence that arrives in two reads inside the timeout is one key.
    d.feed(0x1B);
    d.elapsed(30);
    d.feed('[');
    // The two pauses of 30 exceed 50 together, but each new byte restarts the wait.
    d.elapsed(30);
    d.feed('B');
    EXPECT_EQ(drain(d), Keys{0x5000});

    KeyDecoder slow(200);  // the timeout is the caller's to choose
    slow.feed(0x1B);
    slow.elapsed(150);
    EXPECT_FALSE(slow.next(k));
    slow.feed('x');
    EXPECT_EQ(drain(slow), Keys{0x2D00});
}

TEST(KeyDecoder, RandomBytesNeverStickOrInventExtendedKeys) {
    std::mt19937 rng(99);
    KeyDecoder d;
    // These bytes start, extend or end sequences, so long and broken ones turn up far more often
    // than with evenly spread bytes.
    const std::uint8_t hot[] = {0x1B, '[', 'O', '1', '~', ';', 'A', '[', 0x7F};
    for (int i = 0; i < 100000; ++i) {
        d.feed(rng() % 2 ? hot[rng() % std::size(hot)] : static_cast<std::uint8_t>(rng()));
        if (rng() % 8 == 0) d.elapsed(static_cast<int>(rng() % 100));
        std::uint16_t k = 0;
        while (d.next(k)) EXPECT_NE(k, 0);
    }
    // Whatever state it was left in, a pause and a plain key come through.
    d.elapsed(1000);
    // Throws away what the pause released, such as a held ESC, so the last check sees the q alone.
    drain(d);
    d.feed('q');
    EXPECT_EQ(drain(d), Keys{'q'});
}

}  // namespace
}  // namespace dk::screen
