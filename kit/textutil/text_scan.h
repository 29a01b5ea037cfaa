// Finding where a run of DOS text stops: the CR, LF and Ctrl-Z that text
// mode reads specially, and the other control bytes a listing may hold.
// Sixteen bytes at a time in the compiler's vector type (GCC and Clang make
// each operation one instruction where the machine has 16-byte registers,
// as every x86-64 and ARM64 has, and word operations elsewhere), or eight
// in a plain 64-bit word: the same code on every machine. Every search
// looks only inside the n bytes it is given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dk::text_scan {

constexpr char ctrl_z = 0x1A;

inline bool is_stop(char c) { return c == '\r' || c == '\n' || c == ctrl_z; }

namespace word {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// The eight bytes at p, the first in the low byte (one load where the
// machine is little-endian).
inline std::uint64_t load(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
           std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
           std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}

// The high bit of each byte of w that is below n (n at most 0x80), set
// exactly: the sum of a byte's low seven bits and 0x80 - n never carries
// into the next byte, so no byte is flagged for another.
inline std::uint64_t below(std::uint64_t w, unsigned n) {
    return ~(((w & ~highs) + ones * (0x80u - n)) | w) & highs;
}

// The high bit of each byte of w equal to c.
inline std::uint64_t equal(std::uint64_t w, char c) {
    return below(w ^ (ones * static_cast<unsigned char>(c)), 1);
}

// The high bits of the CRs, LFs and Ctrl-Zs of w.
inline std::uint64_t stops(std::uint64_t w) { return equal(w, '\r') | equal(w, '\n') | equal(w, ctrl_z); }

// A high bit in the first byte of w below n (n at most 0x80), and maybe
// in later ones: a borrow only runs towards them. Cheaper than below()
// where only the first such byte matters.
inline std::uint64_t first_below(std::uint64_t w, unsigned n) { return (w - ones * n) & ~w & highs; }

// Where in memory the first flagged byte stands.
inline std::size_t first(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }

// The flags of a word (high bits of its bytes) as eight bits, the first
// byte's in bit 0.
inline unsigned gather(std::uint64_t flags) {
    // Each byte's bit lands in the top byte at its own place; no two
    // products meet, so nothing carries.
    return static_cast<unsigned>(((flags >> 7) * 0x0102040810204080u) >> 56);
}

}  // namespace word

namespace block {

constexpr std::size_t size = 16;
using bytes = unsigned char __attribute__((vector_size(size)));
using words = std::uint64_t __attribute__((vector_size(size)));

inline bytes load(const char* p) {
    bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A flag (all ones) in each byte of v below n.
inline bytes below(bytes v, unsigned char n) { return reinterpret_cast<bytes>(v < n); }

// A flag in each byte of v equal to c.
inline bytes equal(bytes v, char c) { return reinterpret_cast<bytes>(v == static_cast<unsigned char>(c)); }

inline bool any(bytes flags) {
    const words w = reinterpret_cast<words>(flags);
    return (w[0] | w[1]) != 0;
}

// Where in memory the first flagged byte stands; flags holds one. The
// first eight bytes are the first word, each word holding them in memory
// order from its low end on a little-endian machine, from its high end on
// a big-endian one.
inline std::size_t first(bytes flags) {
    const words w = reinterpret_cast<words>(flags);
    // Which of the two words it is in is a toss-up, so it is picked
    // without a branch.
    const std::uint64_t in_second = w[0] == 0;
    const std::uint64_t x = w[0] | (w[1] & (0 - in_second));
    const int bit = std::endian::native == std::endian::big ? std::countl_zero(x) : std::countr_zero(x);
    return 8 * in_second + static_cast<std::size_t>(bit) / 8;
}

}  // namespace block

// How many of the n bytes at p come before the first byte that flags()
// marks in its block (n for none); is(c) says the same of one byte.
template <typename Flags, typename Is>
inline std::size_t first_flagged(const char* p, std::size_t n, Flags flags, Is is) {
    std::size_t i = 0;
    // A listing line is some 60 bytes: two blocks a step.
    for (; i + 2 * block::size <= n; i += 2 * block::size) {
        const block::bytes a = flags(block::load(p + i));
        const block::bytes b = flags(block::load(p + i + block::size));
        if (block::any(a | b)) return block::any(a) ? i + block::first(a) : i + block::size + block::first(b);
    }
    if (i + block::size <= n) {
        const block::bytes a = flags(block::load(p + i));
        if (block::any(a)) return i + block::first(a);
        i += block::size;
    }
    if (i < n && n >= block::size) {
        // The last block ends at the end; what it shares with the blocks
        // before holds no flagged byte.
        const block::bytes a = flags(block::load(p + n - block::size));
        return block::any(a) ? n - block::size + block::first(a) : n;
    }
    for (; i < n; ++i)
        if (is(static_cast<unsigned char>(p[i]))) return i;
    return n;
}

// How many of the n bytes at p come before the first control byte (below
// 0x20) that is neither CR nor LF (n for none): the end of a run of plain
// text lines.
inline std::size_t control_offset(const char* p, std::size_t n) {
    return first_flagged(
        p, n,
        [](block::bytes v) { return block::below(v, 0x20) & ~(block::equal(v, '\r') | block::equal(v, '\n')); },
        [](unsigned char c) { return c < 0x20 && c != '\r' && c != '\n'; });
}

// How many of the n bytes at p come before the first byte below `limit`
// (n for none).
inline std::size_t below_offset(const char* p, std::size_t n, unsigned char limit) {
    return first_flagged(
        p, n, [limit](block::bytes v) { return block::below(v, limit); },
        [limit](unsigned char c) { return c < limit; });
}

// How many of the n bytes at p come before the first byte from 0x00 to
// 0x1A (n for none).
inline std::size_t low_offset(const char* p, std::size_t n) { return below_offset(p, n, ctrl_z + 1); }

// How many of the n bytes at p come before the first CR, LF or Ctrl-Z
// (n for none).
inline std::size_t stop_offset(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = word::load(p + i);
        // Most words hold no byte that low at all.
        if (word::first_below(w, 0x1B) == 0) continue;
        const std::uint64_t hits = word::stops(w);
        if (hits != 0) return i + word::first(hits);
    }
    for (; i < n; ++i)
        if (is_stop(p[i])) return i;
    return n;
}

}  // namespace dk::text_scan
