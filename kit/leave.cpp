// The door's end (dk::leave) and the exit safety net.
//
// The door ends once. While it ends (Phase::leaving) dk::poll serves
// nothing and output does not wait for room, so neither the program's
// on_leave hook nor the steps after it can end the door a second time. The
// safety net runs the same steps from the process's end and does not end
// the process itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/leave.h"

#include "kit/control.h"
#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

LeaveState leave_state;

namespace {

constexpr std::uint32_t send_wait_ticks = 192;  // about 10.5 seconds
constexpr std::int64_t carrier_wait_ms = 5000;
constexpr int hang_up_wait_step_ms = 50;
// Output that has found no room for this long when the door ends is not
// waited for: the caller has stopped reading.
constexpr std::int64_t stopped_reading_ms = 2000;

// Nothing the caller or the sysop types matters any more, and input left
// unread would end every wait at once.
void drop_input() {
    auto& p = platform::current();
    p.line->discard_input();
    if (p.keyboard)
        while (p.keyboard->key_waiting()) p.keyboard->read_key();
}

bool caller_stopped_reading() {
    const std::int64_t since = output_stalled_since_ms();
    return since >= 0 && platform::current().clock->monotonic_ms() - since >= stopped_reading_ms;
}

// The kit's timers are over, so the waits block on the clock alone.
void hang_up_line() {
    auto& p = platform::current();
    std::uint32_t since = p.clock->ticks();
    if (caller_stopped_reading()) p.line->discard_output();
    while (!caller_stopped_reading() && p.line->output_pending() &&
           p.clock->ticks() - since < send_wait_ticks) {
        drop_input();
        p.clock->wait(hang_up_wait_step_ms, false);
    }
    p.line->set_dtr(false);
    std::int64_t dropped = p.clock->monotonic_ms();
    while (p.line->carrier() && p.clock->monotonic_ms() - dropped < carrier_wait_ms) {
        drop_input();
        p.clock->wait(hang_up_wait_step_ms, false);
    }
    p.line->set_dtr(true);
}

void rewrite_drop_file() {
    const std::string path = drop_file_path();
    switch (control.drop_file_kind) {
    case kind_chain_txt: dropfile::write_chain_txt(path); break;
    case kind_sfdoors_dat: dropfile::write_sfdoors_dat(path); break;
    case kind_door_sys_long:
    case kind_door_sys_52:
    case kind_door_sys_short: dropfile::write_door_sys(path); break;
    default: break;
    }
}

// The second half of the exit: the hang-up box, the drop file written
// back, the line dropped, the local screen put back, the kit's end.
void finish_leave(std::uint8_t errorlevel, bool hang_up) {
    auto& p = platform::current();
    auto& screen = screen::local_screen();
    report_call_end(errorlevel);

    int box = -1;
    if (hang_up && control.terminating_call_text[0] != '\0') {
        const std::string_view text = control.terminating_call_text;
        int width = static_cast<int>(text.size()) + 4;
        int left = 40 - width / 2;
        box = screen.open_box(10, left, 14, left + width - 1, 0x19);
        if (box >= 0) screen.put_text(12, left + 2, text, 0x19);
        if (p.console) p.console->draw(screen);
    }

    leave_door_dir();

    if (control.extended_info) dropfile::write_exitinfo(drop_file_dir());
    rewrite_drop_file();

    dropfile::release_raw_lines();

    if (control.baud != 0 && hang_up && p.line) hang_up_line();

    if (box >= 0) screen.close_box(box);
    screen.set_window(1, 1, screen::screen_height, screen::screen_width);
    screen.set_attribute(0x07);
    if (control.clear_at_exit) screen.clear_window();
    else screen.go_to(1, 1);
    if (p.console) {
        p.console->draw(screen);
        p.console->restore();
    }

    if (p.line) p.line->close();
    enter_phase(Phase::ended);
}

void release_end_descriptors() {
    for (int& fd : leave_state.reserved) {
        if (fd >= 0) platform::current().files->close(fd);
        fd = -1;
    }
}

// The steps of dk::leave but the process's end, which the safety net
// leaves to the exit under way.
void leave_steps(std::uint8_t errorlevel, bool hang_up) {
    if (!kit_started()) start();
    enter_phase(Phase::leaving);
    release_end_descriptors();

    control.minutes_left = static_cast<std::int16_t>(control.minutes_left + control.held_back_minutes);
    control.held_back_minutes = 0;
    std::int64_t elapsed = (steady_seconds() - start_time()) / 60;
    control.caller_minutes_used = static_cast<std::int16_t>(
        control.caller_minutes_used + minutes_at_start() - control.minutes_left - elapsed);
    control.baud = drop_file_baud();

    if (control.on_leave) control.on_leave();

    finish_leave(errorlevel, hang_up);
}

}  // namespace

void reset_leave_state() {
    release_end_descriptors();
    leave_state = LeaveState{};
}

void reserve_end_descriptors() {
    platform::Files* files = platform::current().files;
    if (files == nullptr) return;
    for (int& fd : leave_state.reserved) {
        if (fd >= 0) continue;
        const platform::FileResult r = files->open("/dev/null", platform::open_read);
        if (r.ok()) fd = static_cast<int>(r.value);
    }
}

bool is_end_descriptor(int fd) {
    return fd >= 0 && (fd == leave_state.reserved[0] || fd == leave_state.reserved[1]);
}

void leave(std::uint8_t errorlevel, bool hang_up) {
    if (phase() == Phase::leaving) {
        // From inside the end (on_leave, which must not): the end does not
        // run inside itself. The refused move is told, the end's second
        // half runs once, with this errorlevel, and the process ends.
        (void)enter_phase(Phase::leaving);
        finish_leave(errorlevel, hang_up);
    } else {
        leave_steps(errorlevel, hang_up);
    }

    platform::current().process->exit(errorlevel);
    std::abort();  // not reached: the call above does not return
}

void exit_safety_net() {
    // Not started, already ended, or the end under way.
    if (!kit_started() || phase() == Phase::leaving) return;
    leave_steps(6, false);
}

}  // namespace dk
