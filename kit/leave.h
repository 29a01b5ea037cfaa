// The door's end (leave.cpp).
#pragma once

namespace dk {

struct LeaveState {
    bool in_progress = false;                      // dk::leave runs: the duties serve nothing
};

extern LeaveState leave_state;
void reset_leave_state();

// Registered with the process's end: ends the door with errorlevel 6 when
// the program did not, and lets the process end as it was.
void exit_safety_net();

}  // namespace dk
