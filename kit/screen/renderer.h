// Turns the local screen into the bytes that show it on a real terminal:
// ANSI cursor moves and colours, CP437 mapped to UTF-8. The first frame
// draws every cell; later frames send only the cells that changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kit/screen/local_screen.h"

namespace dk::screen {

class Renderer {
public:
    // What to send so that the terminal shows the screen as it is now.
    std::string frame(const LocalScreen& screen);
    // The terminal's contents are unknown (new, or another program wrote
    // to it): the next frame is full.
    void invalidate() { valid_ = false; }

private:
    void move_to(std::string& out, const LocalScreen& screen, int row, int col);
    void set_attr(std::string& out, std::uint8_t attr);

    std::array<Cell, screen_width * screen_height> shown_{};
    bool valid_ = false;
    bool cursor_shown_ = true;
    int term_row_ = 0, term_col_ = 0;  // where the terminal's cursor is; 0: not known
    int term_attr_ = -1;               // the terminal's colours; -1: not known
    // The screen's bell count at the last frame: a frame after new bells
    // rings the terminal's once. The first frame rings for none before it.
    std::uint64_t bells_seen_ = 0;
    bool bells_known_ = false;
};

}  // namespace dk::screen
