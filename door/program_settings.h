// The program's own configuration keywords. The kit hands every keyword it
// does not know to on_program_keyword while it reads TAVLEN.CFG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavlen {

struct ProgramSettings {
    std::int16_t strip_header = 0;     // STRIPHEADER: 1 header blocks, 0 raw copy, other: filter only
    char area_file_path[257] = "";     // BBSSFFAREA: full path of SFFAREA.DAT
    char display_dir[257] = "";        // BBSDISPLAY: prefix of SFFIlES.<n>, ends in a backslash
};

extern ProgramSettings settings;

// The kit's on_config_line hook: keyword upper-cased by the kit, value as
// the rest of the line. Unknown keywords are ignored; the last line wins.
void on_program_keyword(const char* keyword, const char* value);
// The keywords on_program_keyword knows.
std::vector<std::string> program_keyword_names();

}  // namespace tavlen
