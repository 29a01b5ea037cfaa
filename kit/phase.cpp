#include "kit/phase.h"

#include <cassert>
#include <string>

#include "kit/kit.h"

namespace dk {

namespace detail {
Phase current_phase = Phase::not_started;
}  // namespace detail

namespace {

struct Move {
    Phase from;
    Phase to;
};

// Every move the kit makes; any other is a mistake in the kit.
constexpr Move allowed_moves[] = {
    {Phase::not_started, Phase::starting},        // the program's first kit call
    {Phase::starting, Phase::reading_config},     // dk::start hands over to the reader
    {Phase::reading_config, Phase::starting},     // ... which hands back once the file is read
    {Phase::starting, Phase::running},            // the start is done
    {Phase::running, Phase::in_chat},             // the chat key, dk::chat
    {Phase::in_chat, Phase::running},             // ... the chat key again, Escape
    {Phase::starting, Phase::in_chat},            // the chat key in a pass inside dk::start
    {Phase::in_chat, Phase::starting},
    {Phase::reading_config, Phase::in_chat},
    {Phase::in_chat, Phase::reading_config},
    {Phase::running, Phase::running_child},       // dk::run, the sysop's shell
    {Phase::running_child, Phase::running},       // ... the child has ended
    {Phase::in_chat, Phase::running_child},       // the sysop's shell key in a chat
    {Phase::running_child, Phase::in_chat},
    {Phase::starting, Phase::running_child},      // a child run inside dk::start
    {Phase::running_child, Phase::starting},
    {Phase::reading_config, Phase::running_child},
    {Phase::running_child, Phase::reading_config},
    {Phase::leaving, Phase::running_child},       // a child of the program's on_leave
    {Phase::running_child, Phase::leaving},
    {Phase::starting, Phase::leaving},            // dk::leave, the exit safety net
    {Phase::reading_config, Phase::leaving},
    {Phase::running, Phase::leaving},
    {Phase::in_chat, Phase::leaving},
    {Phase::starting, Phase::ended},              // a critical start-up error
    {Phase::reading_config, Phase::ended},
    {Phase::leaving, Phase::ended},               // the door's end
    {Phase::ended, Phase::starting},              // a kit call after the end
};

}  // namespace

bool phase_move_allowed(Phase from, Phase to) {
    for (const Move& move : allowed_moves)
        if (move.from == from && move.to == to) return true;
    return false;
}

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
