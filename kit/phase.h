// The call's phase: where the kit is between the program's first call and
// the process's end. One value for the whole kit, moved only by
// enter_phase() along the table below:
//
//   not_started ─► starting ◄─► reading_config     (the reader hands back to
//                     │                              dk::start once read)
//                     ▼
//                  running
//                     │
//                     ▼
//                  leaving ───► ended ─► starting   (a kit call after the end
//                                                    starts it as at first)
//
// in_chat and running_child break into a phase and hand back to it: the
// chat into starting, reading_config or running (a pass of the duties may
// run in each); a child into those, into the chat, and into leaving (a
// child of the program's on_leave). dk::leave may come in every phase in
// which kit code runs but a child's, once; start-up's critical errors end
// the door from starting or reading_config.
//
// Two things nest inside a phase and are not phases: a pass of the
// background duties (poll.h: a pass does not run inside itself, and the
// chat stands it aside so that its own waits run passes), and a program
// hook called from the duties (poll.h's HookScope).
#pragma once

#include <cstdint>

namespace dk {

enum class Phase : std::uint8_t {
    not_started,      // before dk::start, or after reset_kit_for_tests()
    starting,         // dk::start: before the configuration file, and after it up to the menu
    reading_config,   // the configuration reader runs; dk::start waits for it
    running,          // the program has the caller; the duties serve every wait
    in_chat,          // the sysop's chat; its end moves back to the phase before
    running_child,    // a child program (dk::run, the sysop's shell) has the line and the terminal
    leaving,          // dk::leave: the duties serve nothing, output does not wait for room
    ended,            // the door has ended (or start-up ended it)
};

struct PhaseMove {
    Phase from;
    Phase to;
};

// Every move the kit makes; any other is a mistake in the kit.
inline constexpr PhaseMove phase_moves[] = {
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

// Whether the table allows the move.
constexpr bool phase_move_allowed(Phase from, Phase to) {
    for (const PhaseMove& move : phase_moves)
        if (move.from == from && move.to == to) return true;
    return false;
}

namespace detail {
extern Phase current_phase;
}  // namespace detail

inline Phase phase() { return detail::current_phase; }

// From dk::start to the end of dk::leave. A kit operation outside it
// starts the kit first.
inline bool kit_started() { return phase() != Phase::not_started && phase() != Phase::ended; }
// Whether the background duties serve a wait: started, and not ending.
inline bool duties_serve() { return kit_started() && phase() != Phase::leaving; }

// Moves to `to`. A move the table refuses is the kit's own mistake: a debug
// build stops on it (assert); a release build tells the sysop's console and
// stays in the phase it is in. False when refused.
bool enter_phase(Phase to);
const char* phase_name(Phase phase);

// Enters a phase for the life of the object and moves back to the one it
// found, unless something moved on meanwhile (dk::leave from inside).
class PhaseScope {
public:
    explicit PhaseScope(Phase to);
    ~PhaseScope();
    bool entered() const { return entered_; }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    Phase previous_;
    Phase to_;
    bool entered_;
};

// Back to not_started; part of reset_kit_for_tests().
void reset_phase();
// A fixture that sets up a running kit without dk::start puts it in the
// phase it needs, whatever the table says.
void set_phase_for_tests(Phase phase);

}  // namespace dk
