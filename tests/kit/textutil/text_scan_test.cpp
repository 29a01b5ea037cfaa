#include "kit/textutil/text_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace dk::text_scan {
namespace {

template <typename Is>
std::size_t byte_by_byte(const std::string& text, std::size_t from, std::size_t n, Is is) {
    for (std::size_t i = 0; i < n; ++i)
        if (is(static_cast<unsigned char>(text[from + i]))) return i;
    return n;
}

// Every search against a byte-at-a-time loop, at every start and length
// up to a few blocks, over text where the bytes it looks for are rare,
// common or next to one another, and high bytes stand among them.
TEST(TextScan, FindsWhatAByteAtATimeLoopFinds) {
    std::mt19937 rng(7);
    const std::string alphabet = std::string("abcdefghij 0123456789.,\x80\xE9\xFF\x7F", 25) +
                                 std::string("\r\n\x1A\x02\t\x1B\x1F\x00\x19\x20", 10);
    for (int round = 0; round < 300; ++round) {
        std::string text(120, ' ');
        const unsigned rare = 1 + rng() % 40;
        for (char& c : text) c = alphabet[rng() % rare == 0 ? 25 + rng() % 10 : rng() % 25];
        for (std::size_t from = 0; from < 24; ++from) {
            for (std::size_t n = 0; from + n <= text.size(); ++n) {
                const char* p = text.data() + from;
                ASSERT_EQ(low_offset(p, n), byte_by_byte(text, from, n, [](unsigned char c) { return c <= 0x1A; }))
                    << round << " " << from << " " << n;
                ASSERT_EQ(below_offset(p, n, 0x20),
                          byte_by_byte(text, from, n, [](unsigned char c) { return c < 0x20; }));
                ASSERT_EQ(control_offset(p, n), byte_by_byte(text, from, n, [](unsigned char c) {
                              return c < 0x20 && c != '\r' && c != '\n';
                          }));
                ASSERT_EQ(stop_offset(p, n), byte_by_byte(text, from, n, [](unsigned char c) {
                              return c == '\r' || c == '\n' || c == 0x1A;
                          }));
            }
        }
    }
}

}  // namespace
}  // namespace dk::text_scan
