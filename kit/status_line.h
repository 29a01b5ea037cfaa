// The status-line styles (status_line.cpp): which line shows, in which
// style, and whether it must be drawn again.
#pragma once

namespace dk {

struct StatusLineState {
    bool dirty = true;                             // to be drawn again at the next pass
    int current = 0;                               // the line shown, 0 to 8
    int requested = -1;                            // a sysop key chose this one; -1 none
    bool shown = true;
    bool toggled = false;
    bool personality_selected = false;             // the program enabled the styles
    int personality_style = 0;                     // 0 STANDARD, 1 RA, 2 WILDCAT, 3 PCBOARD
};

extern StatusLineState status_line_state;
void reset_status_line_state();

// Applies the Personality name: the status-line style and its sysop key
// table (STANDARD when the name is empty or unknown, or when the program
// did not enable the styles).
void apply_personality_style();
// Draws status line `line` (0 to 7) of the style in force on rows 24 and 25
// of the local screen; line 8 blanks them.
void draw_status_line(int line);

}  // namespace dk
