// Display files (show_file.cpp).
#pragma once

#include <optional>

#include "kit/screen/emulator.h"

namespace dk {

struct ShowFileState {
    // What a display file draws on the local screen goes through it; made
    // at the first use.
    std::optional<screen::Emulator> local_emulator;
};

extern ShowFileState show_file_state;
void reset_show_file_state();

}  // namespace dk
