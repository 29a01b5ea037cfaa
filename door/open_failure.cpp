#include "door/open_failure.h"

#include <string>

#include "door/node_log.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"

namespace tavlen {

namespace {

[[noreturn]] void fail_on(const char* what, std::string_view path, std::string_view event) {
    dk::clear_local_window(12, 1);
    std::string text = "\aError ";
    text.append(what);
    text.append(" ");
    text.append(path);
    text.append("!\a");
    dk::sysop_message(text);
    log_event(event);
    dk::leave(12, false);
}

}  // namespace

void fail_to_open(std::string_view path, std::string_view event) { fail_on("Opening", path, event); }

void fail_to_write(std::string_view path, std::string_view event) { fail_on("Writing", path, event); }

void delete_door_file(std::string_view path) {
    // A file already gone counts as deleted: removal fails, but nothing exists to report.
    if (dk::dos_path::remove_file(path) || !dk::dos_path::exists(path)) return;
    dk::sysop_message("\aError Deleting " + std::string(path) + "!\a\n");
}

}  // namespace tavlen
