// The PC's character set, CP437, and Unicode: the glyph each byte shows on
// the PC screen, as a code point and as UTF-8, and the way back.
#pragma once

#include <cstdint>
#include <string>

namespace dk {

// The Unicode character a CP437 byte shows on the PC screen (0x00 blank).
char32_t cp437_code_point(std::uint8_t c);
// The same as UTF-8, appended to out.
void append_cp437_utf8(std::string& out, std::uint8_t c);
// The CP437 byte at or above 0x80 that shows the code point, or -1 when
// none of them does. Code points below 0x80 are ASCII and not looked up.
int cp437_high_byte(char32_t code_point);

}  // namespace dk
