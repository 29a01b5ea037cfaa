// The door's failure screen, for a file it cannot go on without, and its
// word to the sysop about a file it could not remove.
#pragma once

#include <string_view>

namespace tavlen {

// Tells the sysop alone (local screen cleared, row 12) that `path` would not
// open, logs `event`, and ends the door with errorlevel 12 without hanging up.
[[noreturn]] void fail_to_open(std::string_view path, std::string_view event);
// The same for a file whose writing failed: "Error Writing" and the name.
[[noreturn]] void fail_to_write(std::string_view path, std::string_view event);
// Deletes a file the door made; one that is still there afterwards is told
// to the sysop alone ("Error Deleting" and the name). The call goes on.
void delete_door_file(std::string_view path);

}  // namespace tavlen
