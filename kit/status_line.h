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

// The status line that shows nothing: its rows blanked once.
constexpr int status_line_off = 8;

extern StatusLineState status_line_state;
void reset_status_line_state();

// The status line shown, 0 to 8.
int current_status_line();
// Whether the program enabled the styles (dk::select_personality).
bool personality_selected();
// Draws the status line again at the next pass.
void mark_status_dirty();
// A status-line key: line (0 to 8) is shown at the next pass, unless it is
// the one shown or the status line is off altogether.
void request_status_line(int line);
// Whether the next pass must look at the status line before its time:
// marked, switched on or off, or another line asked for.
bool status_line_news();
// A pass's look at the status line: switched or another line asked for,
// it is drawn at once; marked or `due` (its refresh time came), it is drawn
// unless none is shown. False when there was nothing to look at, and its
// refresh time stays.
bool refresh_status_line(bool due);

// Applies the Personality name: the status-line style and its sysop key
// table (STANDARD when the name is empty or unknown, or when the program
// did not enable the styles).
void apply_personality_style();
// Draws status line `line` (0 to 7) of the style in force on rows 24 and 25
// of the local screen; line 8 blanks them.
void draw_status_line(int line);

}  // namespace dk
