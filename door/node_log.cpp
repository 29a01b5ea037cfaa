// The node log is opened "w+t" so that a log left behind by a crashed run on
// the same node is emptied, and read back through the same stream at the
// merge. The merge runs from dk::leave; a poll inside its wait for the door
// log may end the door again and enter it a second time. The state below
// makes the second entry finish the job (delete the node log) without
// appending, and stops the first from appending after that.
#include "door/node_log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "kit/control.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/platform/seam.h"

namespace tavlen {

namespace {

enum class MergeState { not_started, waiting, done };

dk::DosFile node_log;
bool log_open = false;
MergeState merge_state = MergeState::not_started;

std::string node_log_name() {
    char name[16];
    std::snprintf(name, sizeof name, "TAVLEN.%u", static_cast<unsigned>(dk::control.node_number));
    return name;
}

// `what` carries its own blanks: one before "Entered", two before "Exited".
void write_banner(const char* what) {
    std::tm t = dk::platform::current().clock->local_time();
    node_log.printf("         TAVLEN - %s%s At %02d:%02d:%02d on %02d-%02d-%02d.\n",
                    dk::control.caller_name, what, t.tm_hour, t.tm_min, t.tm_sec, t.tm_mon + 1,
                    t.tm_mday, t.tm_year + 1900);
}

void close_and_delete() {
    node_log.close();
    log_open = false;
    dk::dos_path::remove_file(node_log_name());
    merge_state = MergeState::done;
}

}  // namespace

void open_node_log() {
    if (dk::control.logging_disabled) return;
    std::string name = node_log_name();
    if (!node_log.open(name, "w+t")) {
        dk::sysop_message("\aTemporary Logfile Open Error:  " + name + "\a");
        return;
    }
    log_open = true;
    merge_state = MergeState::not_started;
    write_banner(" Entered");
    node_log.flush();
}

bool node_log_open() { return log_open; }

void log_event(std::string_view text) {
    if (!log_open) return;
    node_log.write("               ");
    node_log.write(text);
    node_log.write(".\n");
    node_log.flush();   // a run that dies keeps its events on disk
}

dk::DosFile open_shared(const char* path, const char* mode, std::int32_t seconds) {
    auto& clock = *dk::platform::current().clock;
    std::int64_t started = clock.monotonic_ms() / 1000;
    for (;;) {
        dk::DosFile file;
        int error = 0;
        if (file.open(path, mode)) {
            if (file.try_lock_exclusive()) return file;
            error = file.error_number();
            file.close();
        } else {
            error = file.error_number();
        }
        if (error != EACCES) return dk::DosFile{};
        if (clock.monotonic_ms() / 1000 > started + seconds) return dk::DosFile{};
        dk::poll();
        // A real pause between tries: the other node needs time, not our CPU.
        dk::idle_wait(false, 100);
    }
}

void merge_node_log() {
    if (!log_open || merge_state == MergeState::done) return;
    if (merge_state == MergeState::waiting) {
        // Entered again from the wait below: give up the merge, keep the promise
        // that the node log goes away.
        close_and_delete();
        return;
    }
    merge_state = MergeState::waiting;
    write_banner("  Exited");
    const char* door_log = dk::control.log_file_name[0] ? dk::control.log_file_name : "DOOR.LOG";
    dk::DosFile shared = open_shared(door_log, "at", 25);
    if (merge_state == MergeState::done) return;  // a nested leave finished for us
    if (shared.is_open()) {
        node_log.rewind();
        char piece[257];
        std::size_t length = 0;
        while (node_log.gets(piece, sizeof piece, &length)) shared.write(piece, length);
        shared.close();
    }
    close_and_delete();
}

void reset_node_log_for_tests() {
    node_log.close();
    log_open = false;
    merge_state = MergeState::not_started;
}

}  // namespace tavlen
