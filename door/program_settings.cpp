#include "door/program_settings.h"

#include <cstdlib>

#include "kit/control.h"

namespace tavlen {

ProgramSettings settings;

namespace {

// Only a-z fold: the keywords are plain ASCII and other bytes must match exactly.
bool same_keyword(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

}  // namespace

void on_program_keyword(const char* keyword, const char* value) {
    if (keyword == nullptr) return;
    if (value == nullptr) value = "";
    if (same_keyword(keyword, "STRIPHEADER")) {
        // strtol's reading (blanks, sign, digits; it saturates on overflow),
        // then the low 16 bits as the DOS build's int kept them.
        long n = std::strtol(value, nullptr, 10);
        settings.strip_header = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<unsigned long>(n) & 0xFFFFu));
    }
    if (same_keyword(keyword, "BBSSFFAREA")) dk::set_text(settings.area_file_path, value);
    if (same_keyword(keyword, "BBSDISPLAY")) dk::set_text(settings.display_dir, value);
}

}  // namespace tavlen
