// The door's one failure screen, for a file it cannot go on without.
#pragma once

#include <string_view>

namespace tavlen {

// Tells the sysop alone (local screen cleared, row 12) that `path` would not
// open, logs `event`, and ends the door with errorlevel 12 without hanging up.
[[noreturn]] void fail_to_open(std::string_view path, std::string_view event);
// The same for a file whose writing failed: "Error Writing" and the name.
[[noreturn]] void fail_to_write(std::string_view path, std::string_view event);

}  // namespace tavlen
