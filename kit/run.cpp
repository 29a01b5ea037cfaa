// Child programs: the archiver and protocol runs of the program (dk::run)
// and the sysop's shell key. While a child runs it owns the sysop's
// terminal and the caller's line; the kit watches nothing. Afterwards the
// kit takes both back, puts the local screen, cursor and directory back as
// they were and throws away whatever was typed meanwhile.
//
// dk::run charges the whole minutes the child ran; the sysop's shell costs
// the caller nothing (the minute counter moves on by its running time).
//
// Before a command line runs, the program it names is looked for as the
// interpreter would look for it; one that cannot be run is told to the
// sysop and the command line is not started, so the caller never gets a
// shell's own complaint. A child with the caller's line learns from
// DOOR_LINE_ESCAPE whether it must escape control characters (1) because a
// BBS between may rewrite them, or may send them as they are (0), and the
// caller's hang-up while it runs ends it.
#include <string>
#include <string_view>
#include <vector>

#include "kit/run.h"

#include "kit/config.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

namespace {

constexpr std::uint32_t send_wait_ticks = 192;   // about 10.5 seconds
constexpr int most_drained_keys = 4096;
// After a child the line must have been quiet this long before the kit
// reads keys from it again (a transfer's receiver sends its last protocol
// bytes after the sender has ended), and no more than this is spent on it.
constexpr std::int64_t settle_quiet_ms = 250;
constexpr std::int64_t settle_most_ms = 3000;
const char* const fallback_shell = "/bin/sh";

std::string environment(const char* name) {
    std::string value;
    auto* process = platform::current().process;
    if (process == nullptr || !process->get_env(name, value)) return {};
    return value;
}

// Gives what was printed up to 192 ticks to leave before the line is
// handed on.
void wait_until_sent() {
    auto& p = platform::current();
    if (control.baud == 0 || p.line == nullptr || !p.line->is_open()) return;
    std::uint32_t start = p.clock->ticks();
    while (p.line->output_pending() && p.clock->ticks() - start < send_wait_ticks) {
        poll();
        idle_wait(false, 20);
    }
}

// Throws away what arrives from the caller until the line has been quiet
// for settle_quiet_ms (settle_most_ms at most in all).
void settle_line() {
    auto& p = platform::current();
    if (control.baud == 0 || p.line == nullptr || !p.line->is_open()) return;
    const std::int64_t began = p.clock->monotonic_ms();
    std::int64_t quiet_since = began;
    for (;;) {
        if (p.line->bytes_waiting() > 0) {
            p.line->discard_input();
            quiet_since = p.clock->monotonic_ms();
        }
        // The sysop's keys of this moment would end every wait at once.
        if (p.keyboard != nullptr)
            for (int n = 0; n < most_drained_keys && p.keyboard->key_waiting(); ++n)
                (void)p.keyboard->read_key();
        const std::int64_t now = p.clock->monotonic_ms();
        const std::int64_t quiet_left = quiet_since + settle_quiet_ms - now;
        const std::int64_t total_left = began + settle_most_ms - now;
        if (quiet_left <= 0 || total_left <= 0) return;
        p.clock->wait(static_cast<int>(quiet_left < total_left ? quiet_left : total_left), false);
    }
}

// How long a child may run before the caller's time is used up: up to the
// minute that takes his last one.
std::int64_t time_left_ms() {
    if (control.minutes_left <= 0) return 0;
    const std::int64_t to_next_minute = next_minute() - steady_seconds();
    const std::int64_t seconds = (to_next_minute > 0 ? to_next_minute : 0) +
                                 static_cast<std::int64_t>(control.minutes_left - 1) * 60;
    return seconds * 1000;
}

void discard_typed_keys() {
    auto& p = platform::current();
    if (control.baud != 0 && p.line != nullptr) p.line->discard_input();
    if (p.keyboard != nullptr)
        for (int n = 0; n < most_drained_keys && p.keyboard->key_waiting(); ++n)
            (void)p.keyboard->read_key();
    clear_key_queue();
}

// The program a command line names: its first word.
std::string first_word(std::string_view command_line) {
    const std::size_t begin = command_line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = command_line.find_first_of(" \t", begin);
    return std::string(command_line.substr(begin, end == std::string_view::npos ? end : end - begin));
}

// Whether a transfer on the caller's line must escape control characters:
// as EscapeControls says, else unless the line is known to be clean.
bool escape_controls(const platform::Line& line) {
    return config_escape_controls().value_or(!line.passes_bytes_unchanged());
}

// What a dk::run child gets beyond the sysop's shell: where it starts, and
// the line's needs.
struct RunSetting {
    std::string dir;
    bool program_run = false;
};

struct ChildRun {
    bool started = false;
    std::int64_t seconds = 0;
    int status = -1;   // the exit status, 128 + signal; -1 when not known
};

// Runs `program` (then /bin/sh when it cannot be started) with the line and
// the terminal handed over, and puts everything back afterwards. A child
// with a time limit is ended when it has run that long.
ChildRun run_child_program(const std::string& program, const std::vector<std::string>& args,
                           bool sysop_shell = false, std::int64_t time_limit_ms = -1,
                           const RunSetting& setting = {}) {
    auto& p = platform::current();
    auto& screen = screen::local_screen();

    wait_until_sent();
    // From here to the end the child has the line and the terminal: the
    // kit serves nothing until it has taken them back.
    PhaseScope child_phase(Phase::running_child);
    const screen::Snapshot saved_screen = screen.save();
    const std::string saved_dir = p.process->current_dir();

    screen.set_window(1, 1, 23, 80);
    screen.set_attribute(0x07);
    screen.fill(1, 1, screen::screen_height, screen::screen_width, screen::Cell{' ', 0x07});
    screen.go_to(1, 1);
    if (p.console != nullptr && p.console->present()) p.console->draw(screen);

    platform::ChildSpec child;
    child.program = program;
    child.args = args;
    child.on_console = true;
    child.sysop_shell = sysop_shell;
    child.time_limit_ms = time_limit_ms;
    ChildRun result;
    child.exit_status = &result.status;
    child.dir = setting.dir;
    bool released = false;
    if (control.baud != 0 && p.line != nullptr && p.line->is_open()) {
        if (setting.program_run) {
            child.hangup_watch_fd = p.line->input_descriptor();
            child.environment.push_back(std::string("DOOR_LINE_ESCAPE=") + (escape_controls(*p.line) ? "1" : "0"));
        }
        child.line = p.line->release();
        released = true;
    }
    if (p.console != nullptr) p.console->suspend();

    std::int64_t began = p.clock->monotonic_ms();
    result.started = p.process->run_child(child);
    if (!result.started && program != fallback_shell) {
        child.program = fallback_shell;
        result.started = p.process->run_child(child);
    }
    std::int64_t elapsed = p.clock->monotonic_ms() - began;
    result.seconds = elapsed > 0 ? elapsed / 1000 : 0;

    if (p.console != nullptr) p.console->resume();
    if (released) {
        p.line->reclaim();
        // A caller gone needs no quiet line: the next poll ends the door.
        if (p.line->carrier()) settle_line();
    }

    restart_inactivity_watch();
    screen.restore(saved_screen);
    if (!saved_dir.empty()) (void)p.process->change_dir(saved_dir);
    discard_typed_keys();
    mark_status_dirty();
    return result;
}

}  // namespace

RunState run_state;

void reset_run_state() { run_state = RunState{}; }

bool run(const char* command_line) { return run_in({}, command_line); }

bool run_in(const std::string& dir, const char* command_line) {
    if (!kit_started()) start();
    if (command_line == nullptr) {
        control.error_code = error_bad_argument;
        return false;
    }
    run_state.problem.clear();
    const std::string program = first_word(command_line);
    std::string problem = platform::current().process->command_problem(program, dir);
    if (!problem.empty()) {
        run_state.last_run_status = -1;
        run_state.problem = problem;
        control.error_code = error_file_not_found;
        sysop_message("Node " + std::to_string(control.node_number) + ": " + command_line +
                      " was not run: " + problem + ".\n");
        return false;
    }
    std::string interpreter = environment("COMSPEC");
    if (interpreter.empty()) interpreter = fallback_shell;
    // A child that runs past the caller's time is ended, and the minutes
    // it is charged with take his last one: the next poll ends the door
    // with errorlevel 3.
    ChildRun child = run_child_program(interpreter, {"-c", command_line}, false, time_left_ms(), {dir, true});
    run_state.last_run_status = child.started ? child.status : -1;

    std::int64_t minutes = child.seconds / 60;
    std::int64_t left = control.minutes_left - minutes;
    if (left < -32768) left = -32768;
    control.minutes_left = static_cast<std::int16_t>(left);
    // Those minutes are paid: the minute counter must not charge them again.
    move_next_minute(minutes * 60);
    return child.started;
}

int run_exit_status() { return run_state.last_run_status; }

const std::string& run_problem() { return run_state.problem; }

void run_sysop_shell() {
    auto* console = platform::current().console;
    if (console == nullptr || !console->present()) return;
    std::string shell = environment("COMSPEC");
    if (shell.empty()) shell = environment("SHELL");
    if (shell.empty()) shell = fallback_shell;

    if (control.shell_begin_text[0] != '\0') send_string(control.shell_begin_text);
    ChildRun child = run_child_program(shell, {}, true);
    move_next_minute(child.seconds);
    if (control.shell_end_text[0] != '\0') send_string(control.shell_end_text);
    if (control.after_shell != nullptr) {
        HookScope hook;
        control.after_shell();
    }
}

}  // namespace dk
