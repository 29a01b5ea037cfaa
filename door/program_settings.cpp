#include "door/program_settings.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/textutil/letter_case.h"

namespace tavlen {

ProgramSettings settings;

namespace {

void set_strip_header(const char* value) {
    // strtol's reading (blanks, sign, digits; it saturates on overflow),
    // then the low 16 bits as the DOS build's int kept them.
    long n = std::strtol(value, nullptr, 10);
    settings.strip_header = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned long>(n) & 0xFFFFu));
}

void set_area_file_path(const char* value) { dk::set_text(settings.area_file_path, value); }
void set_display_dir(const char* value) { dk::set_text(settings.display_dir, value); }

struct ProgramKeyword {
    const char* name;
    void (*apply)(const char* value);
};

constexpr ProgramKeyword program_keywords[] = {
    {"STRIPHEADER", set_strip_header},
    {"BBSSFFAREA", set_area_file_path},
    {"BBSDISPLAY", set_display_dir},
};

}  // namespace

void on_program_keyword(const char* keyword, const char* value) {
    if (keyword == nullptr) return;
    if (value == nullptr) value = "";
    for (const ProgramKeyword& k : program_keywords)
        if (dk::same_but_case(keyword, k.name)) k.apply(value);
}

std::vector<std::string> program_keyword_names() {
    std::vector<std::string> names;
    for (const ProgramKeyword& k : program_keywords) names.emplace_back(k.name);
    return names;
}

}  // namespace tavlen
