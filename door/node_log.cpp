// The node log is opened "w+t" so that a log left behind by a crashed run on
// the same node is emptied, and read back through the same stream at the
// merge. It is deleted only once the door log holds its lines and has been
// synced; a merge that cannot finish keeps it, tells the sysop, and leaves
// the door log as it was.
//
// A run of identical events is written as its first line and then one
// line "Last line repeated N times" (a single repeat is written as the
// line again), so a caller holding a key down cannot fill the disk.
//
// The merge runs once, from dk::leave's on_leave hook, where dk::poll
// serves nothing: its wait for the door log cannot end the door again.
#include "door/node_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kit/control.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/textutil/visible_text.h"

namespace tavlen {

NodeLogState node_log_state;

namespace {

std::string node_log_name() {
    char name[16];
    std::snprintf(name, sizeof name, "TAVLEN.%u", static_cast<unsigned>(dk::control.node_number));
    return name;
}

// `what` carries its own blanks: one before "Entered", two before "Exited".
// What came from the caller or the drop file is shown with its control
// bytes blanked, here and in write_event.
std::string banner(const char* what) {
    std::tm t = dk::local_time();
    char times[64];
    std::snprintf(times, sizeof times, " At %02d:%02d:%02d on %02d-%02d-%02d.\n", t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    const std::string name = dk::visible_text(
        std::string_view(dk::control.caller_name, ::strnlen(dk::control.caller_name, sizeof dk::control.caller_name)));
    return std::string("         TAVLEN - ") + name + what + times;
}

void write_event(std::string_view text) {
    node_log_state.file.write("               ");
    node_log_state.file.write(dk::visible_text(text));
    node_log_state.file.write(".\n");
}

// Ends a run of repeated events.
void write_repeats() {
    if (node_log_state.repeats == 1) write_event(node_log_state.last_event);
    if (node_log_state.repeats > 1)
        write_event("Last line repeated " + std::to_string(node_log_state.repeats) + " times");
    node_log_state.repeats = 0;
}

const char* door_log_name() { return dk::control.log_file_name[0] ? dk::control.log_file_name : "DOOR.LOG"; }

void tell_kept(const std::string& why) {
    dk::sysop_message("\aDoor Logfile Error:  " + std::string(door_log_name()) + " (" + why +
                      "), this call's log kept in " + node_log_name() + "\a\n");
}

void close_kept() {
    node_log_state.file.close();
    node_log_state.open = false;
}

void close_and_delete() {
    close_kept();
    const std::string name = node_log_name();
    if (!dk::dos_path::remove_file(name) && dk::dos_path::exists(name))
        dk::sysop_message("\aTemporary Logfile Delete Error:  " + name + "\a\n");
}

// Appends the node log to the open door log and makes it last; on any
// failure the door log is cut back to where it ended. The reason, or "".
// A node log that could not take all of its lines ends in a line cut where
// the write failed, and lacks the exit banner: only its whole lines go, and
// the banner after them, so the door log gets a whole block all the same.
std::string append_to(dk::DosFile& shared, const std::string& exit_banner) {
    const long before = shared.size();
    if (before < 0) return std::strerror(shared.error_number());
    const bool cut_short = node_log_state.file.write_failed();
    node_log_state.file.rewind();
    char piece[257];
    std::size_t length = 0;
    std::string line;
    while (node_log_state.file.gets(piece, sizeof piece, &length)) {
        line.append(piece, length);
        if (line.back() != '\n') continue;
        shared.write(line);
        line.clear();
    }
    if (node_log_state.file.error_number() != 0 && !cut_short)
        return std::string("reading ") + node_log_name() + ": " + std::strerror(node_log_state.file.error_number());
    if (cut_short) shared.write(exit_banner);
    if (shared.sync()) return {};
    std::string why = std::strerror(shared.error_number());
    if (!shared.truncate(before))
        why += std::string(", and cutting it back failed: ") + std::strerror(shared.error_number());
    return why;
}

}  // namespace

void open_node_log() {
    if (dk::control.logging_disabled) return;
    std::string name = node_log_name();
    if (!node_log_state.file.open(name, "w+t")) {
        // Any failure here is worth its reason: the file is made, not looked for.
        dk::sysop_message("\aTemporary Logfile Open Error:  " + name + " (" +
                          dk::dos_path::open_failure_reason(node_log_state.file.error_number()) + ")\a");
        return;
    }
    node_log_state.open = true;
    node_log_state.last_event.clear();
    node_log_state.repeats = 0;
    node_log_state.file.write(banner(" Entered"));
    node_log_state.file.flush();
}

bool node_log_open() { return node_log_state.open; }

void log_event(std::string_view text) {
    if (!node_log_state.open) return;
    if (!node_log_state.last_event.empty() && text == node_log_state.last_event) {
        ++node_log_state.repeats;
        return;
    }
    write_repeats();
    write_event(text);
    node_log_state.last_event.assign(text);
    node_log_state.file.flush();   // a run that dies keeps its events on disk
}

dk::DosFile open_shared(const char* path, const char* mode, std::int32_t seconds) {
    std::int64_t started = dk::monotonic_ms() / 1000;
    for (;;) {
        dk::DosFile file;
        if (!file.open(path, mode)) return file;
        if (file.try_lock_exclusive()) return file;
        const int error = file.error_number();
        file.close();
        // Only a lock held by another node is waited out; a refusal of the
        // system (EACCES among them) will not go away by waiting.
        if (error != EWOULDBLOCK || dk::monotonic_ms() / 1000 > started + seconds) return file;
        dk::poll();
        // A real pause between tries: the other node needs time, not our CPU.
        dk::idle_wait(false, 100);
    }
}

void merge_node_log() {
    if (!node_log_state.open) return;
    write_repeats();
    const std::string exit_banner = banner("  Exited");
    node_log_state.file.write(exit_banner);
    node_log_state.file.flush();
    dk::DosFile shared = open_shared(door_log_name(), "at", 25);
    if (!shared.is_open()) {
        const int error = shared.error_number();
        close_kept();
        tell_kept(error == EWOULDBLOCK ? "held by another node" : std::strerror(error));
        return;
    }
    const bool lost_events = node_log_state.file.write_failed();
    const int lost_error = node_log_state.file.error_number();
    const std::string why = append_to(shared, exit_banner);
    shared.close();
    if (lost_events)
        dk::sysop_message("\aTemporary Logfile Write Error:  " + node_log_name() + " (" +
                          std::strerror(lost_error) + "), some events were lost\a\n");
    if (!why.empty()) {
        close_kept();
        tell_kept(why);
        return;
    }
    close_and_delete();
}

void reset_node_log_state() {
    node_log_state.file.close();
    node_log_state = NodeLogState{};
}

}  // namespace tavlen
