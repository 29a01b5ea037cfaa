// Child programs and the sysop's shell (run.cpp).
#pragma once

#include <string>

namespace dk {

struct RunState {
    int last_run_status = -1;                      // of the last dk::run's child; -1 not started
    std::string problem;                           // why its program could not be run; empty: it could
};

extern RunState run_state;
void reset_run_state();

// The sysop's shell key: runs the shell on the sysop's terminal, its time
// not charged to the caller. Does nothing without a terminal.
void run_sysop_shell();

}  // namespace dk
