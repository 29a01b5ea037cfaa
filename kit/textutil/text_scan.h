// Finding where a run of DOS text stops: the CR, LF and Ctrl-Z that text
// mode reads specially, and the other control bytes a listing may hold.
// Sixteen bytes at a time where the machine has SSE2, a byte at a time
// elsewhere. Every search looks only inside the n bytes it is given.
#pragma once

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dk::text_scan {

constexpr char ctrl_z = 0x1A;

inline bool is_stop(char c) { return c == '\r' || c == '\n' || c == ctrl_z; }

#if defined(__SSE2__)
// One bit for each of the 16 bytes from 0x00 to 0x1A: the three stops and
// the control bytes below them. Compared unsigned, so bytes from 0x80 up
// do not count as small.
inline unsigned low_mask(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(ctrl_z)), v)));
}

// One bit for each of the 16 bytes that is a CR, LF or Ctrl-Z.
inline unsigned stop_mask(__m128i v) {
    // Most blocks hold no byte that low at all.
    if (low_mask(v) == 0) return 0;
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8(ctrl_z)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

inline bool is_low(char c) { return static_cast<unsigned char>(c) <= static_cast<unsigned char>(ctrl_z); }

// How many of the n bytes at p come before the first that `byte` picks out
// (n for none); `block` picks out the same in 16 bytes at once, one bit each.
template <typename Block, typename Byte>
inline std::size_t first_offset(const char* p, std::size_t n, [[maybe_unused]] Block block, Byte byte) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const unsigned mask = block(load16(p + i));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < n; ++i)
        if (byte(p[i])) return i;
    return n;
}

#if defined(__SSE2__)
// How many of the n bytes at p come before the first CR, LF or Ctrl-Z
// (n for none).
inline std::size_t stop_offset(const char* p, std::size_t n) { return first_offset(p, n, stop_mask, is_stop); }
// How many come before the first byte from 0x00 to 0x1A.
inline std::size_t low_offset(const char* p, std::size_t n) { return first_offset(p, n, low_mask, is_low); }
#else
inline std::size_t stop_offset(const char* p, std::size_t n) { return first_offset(p, n, nullptr, is_stop); }
inline std::size_t low_offset(const char* p, std::size_t n) { return first_offset(p, n, nullptr, is_low); }
#endif

}  // namespace dk::text_scan
