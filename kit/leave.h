// The door's end (leave.cpp).
#pragma once

namespace dk {

struct LeaveState {
    int reserved[2] = {-1, -1};                    // descriptors kept for the end
};

extern LeaveState leave_state;
void reset_leave_state();

// Holds two descriptors from the start of the call until its end, which
// gives them back before it writes: the door log and the drop file's
// write-back then open even when the call has used up every descriptor
// the BBS allowed it.
void reserve_end_descriptors();
// Whether fd is one of them.
bool is_end_descriptor(int fd);

// Registered with the process's end: ends the door with errorlevel 6 when
// the program did not, and lets the process end as it was.
void exit_safety_net();

}  // namespace dk
