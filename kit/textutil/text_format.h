// printf-style formatting into a buffer, as vsnprintf does it, for the
// kit's texts: the conversions they use (%s, %c, %d, %i, %u with l, the -
// and 0 flags and a width) are done here in one pass; anything else (a
// precision, another flag or conversion) is left to vsnprintf, so every
// format gives exactly what the C library would.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace dk {

// Formats into buf (at most size - 1 bytes and a NUL, nothing when size is
// 0); returns the length of the whole text, which may be more than was
// stored, or a negative value where vsnprintf gives one.
int format_text(char* buf, std::size_t size, const char* format, std::va_list args);

}  // namespace dk
