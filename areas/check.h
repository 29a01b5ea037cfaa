// --check: reads an existing SFFAREA.DAT and its listings the way the door
// will and tells what it would get wrong. Writes nothing.
#pragma once

#include <cstdio>
#include <string>

namespace tavlen::areas {

// What one listing line would give the door, or "" when it reads right.
// `line` is one read of at most 256 bytes, without its CR.
std::string entry_problem(const std::string& line);

// `display_dir` is the door's BBSDISPLAY as it would be given (may be empty).
// Paths in the records are taken as the door takes them, from the current
// directory (the node directory). Returns 0 when nothing is wrong, 2 when
// something is, 1 when the area file cannot be read.
int check_area_file(const std::string& area_file, const std::string& display_dir, std::FILE* out);

}  // namespace tavlen::areas
