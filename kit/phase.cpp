#include "kit/phase.h"

#include <cassert>
#include <string>

#include "kit/kit.h"

namespace dk {

namespace detail {
Phase current_phase = Phase::not_started;
}  // namespace detail

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::not_started: return "not started";
    case Phase::starting: return "starting";
    case Phase::reading_config: return "reading the configuration";
    case Phase::running: return "running";
    case Phase::in_chat: return "in chat";
    case Phase::running_child: return "running a child";
    case Phase::leaving: return "leaving";
    case Phase::ended: return "ended";
    }
    return "unknown";
}

bool enter_phase(Phase to) {
    const Phase from = detail::current_phase;
    if (phase_move_allowed(from, to)) {
        detail::current_phase = to;
        return true;
    }
    assert(!"a move between phases the table does not allow");
    console_report(std::string("Door kit: a move from ") + phase_name(from) + " to " + phase_name(to) +
                   " was refused; the kit stays " + phase_name(from) + ".");
    return false;
}

PhaseScope::PhaseScope(Phase to) : previous_(phase()), to_(to), entered_(enter_phase(to)) {}

PhaseScope::~PhaseScope() {
    if (entered_ && phase() == to_) enter_phase(previous_);
}

void reset_phase() { detail::current_phase = Phase::not_started; }

void set_phase_for_tests(Phase phase) { detail::current_phase = phase; }

}  // namespace dk
