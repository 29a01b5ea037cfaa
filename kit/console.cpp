// The kit's side of the node's console: what the call is doing for
// `tavlen --who`, the sysop's line at the end of the call, and the entry
// points of `tavlen --attach N` and `tavlen --who`.
#include <array>
#include <cstring>
#include <string>

#include "kit/console.h"

#include "kit/config.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/platform/seam.h"
#include "kit/textutil/visible_text.h"

namespace dk {

namespace {

// What the kit's own errorlevels mean.
const char* kit_meaning(std::uint8_t errorlevel) {
    switch (errorlevel) {
    case 1: return "carrier lost";
    case 2: return "sysop hung up";
    case 3: return "time used up";
    case 4: return "inactivity";
    case 5: return "sysop dropped the caller to the BBS";
    case 6: return "ended without leaving the door";
    default: return nullptr;
    }
}

std::string caller_name() {
    return std::string(control.caller_name, ::strnlen(control.caller_name, sizeof control.caller_name));
}

// The caller's name as the sysop's line shows it: its control bytes blanked.
std::string visible_caller_name() { return visible_text(caller_name()); }

}  // namespace

ConsoleState console_state;

void reset_console_state() { console_state = ConsoleState{}; }

ActivityScope::ActivityScope(const char* activity) : previous(console_state.activity) { set_activity(activity); }

ActivityScope::~ActivityScope() { set_activity(previous.c_str()); }

void set_activity(const char* activity) {
    if (activity == nullptr || console_state.activity == activity) return;
    console_state.activity = activity;
    ++console_state.activity_version;
}

void set_errorlevel_meaning(std::uint8_t errorlevel, const char* meaning) {
    console_state.program_meanings[errorlevel] = meaning != nullptr ? meaning : "";
}

void note_leave_reason(const char* reason, std::uint8_t errorlevel) {
    console_state.leave_reason = reason;
    console_state.leave_reason_level = errorlevel;
}

void publish_status() {
    auto& c = console_state;
    if (c.published_activity == c.activity_version && c.published_minutes == control.minutes_left) return;
    auto* console = platform::current().console;
    if (console == nullptr) return;
    c.published_activity = c.activity_version;
    c.published_minutes = control.minutes_left;
    platform::NodeStatus status;
    status.node = control.node_number;
    status.caller = caller_name();
    status.activity = c.activity;
    status.minutes_left = control.minutes_left;
    // The start on the calendar, as `--who` reckons from its own calendar
    // clock: now less the steady time the door has run.
    status.started = platform::current().clock->now() - (steady_seconds() - start_time());
    console->set_status(status);
}

void report_call_end(std::uint8_t errorlevel) {
    std::string meaning;
    const auto& c = console_state;
    if (c.leave_reason != nullptr && c.leave_reason_level == errorlevel) meaning = c.leave_reason;
    else if (!c.program_meanings[errorlevel].empty()) meaning = c.program_meanings[errorlevel];
    else if (const char* text = kit_meaning(errorlevel)) meaning = text;
    std::string line = "Node " + std::to_string(control.node_number) + ": " + visible_caller_name() + ", errorlevel " +
                       std::to_string(errorlevel);
    if (!meaning.empty()) line += " (" + meaning + ")";
    sysop_message(line + "\n");
}

int attach_console(int node) {
    return platform::attach_console(runtime_dir_setting(control.config_path),
                                    config_directory(platform::current().process->current_dir()), node);
}

int list_nodes() {
    return platform::list_nodes(runtime_dir_setting(control.config_path),
                                config_directory(platform::current().process->current_dir()));
}

}  // namespace dk
