#include "door/program_settings.h"

#include <cstdlib>

#include "kit/control.h"
#include "kit/textutil/letter_case.h"

namespace tavlen {

ProgramSettings settings;

void on_program_keyword(const char* keyword, const char* value) {
    if (keyword == nullptr) return;
    if (value == nullptr) value = "";
    if (dk::same_but_case(keyword, "STRIPHEADER")) {
        // strtol's reading (blanks, sign, digits; it saturates on overflow),
        // then the low 16 bits as the DOS build's int kept them.
        long n = std::strtol(value, nullptr, 10);
        settings.strip_header = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<unsigned long>(n) & 0xFFFFu));
    }
    if (dk::same_but_case(keyword, "BBSSFFAREA")) dk::set_text(settings.area_file_path, value);
    if (dk::same_but_case(keyword, "BBSDISPLAY")) dk::set_text(settings.display_dir, value);
}

}  // namespace tavlen
