#include "door/work_files.h"

#include "door/open_failure.h"
#include "kit/control.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"

namespace tavlen {

WorkFilesState work_files_state;

void reset_work_files_state() { work_files_state = WorkFilesState{}; }

void set_work_dir(std::string_view drop_file_option) {
    work_files_state.dir.clear();
    if (drop_file_option.empty()) return;
    // From the root: later changes of directory do not move it.
    std::string named = dk::local_path(drop_file_option);
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    const dk::dos_path::PathKind kind = dk::dos_path::local_facts(named).kind;
    if (kind == dk::dos_path::PathKind::directory) {
        work_files_state.dir = named;
        return;
    }
    const std::size_t slash = named.rfind('/');
    if (kind == dk::dos_path::PathKind::regular && slash != std::string::npos)
        work_files_state.dir = slash == 0 ? "/" : named.substr(0, slash);
}

std::string work_path(std::string_view name) {
    if (work_files_state.dir.empty()) return std::string(name);
    const std::string& dir = work_files_state.dir;
    return dir + (dir.back() == '/' ? "" : "/") + std::string(name);
}

const std::string& work_dir() { return work_files_state.dir; }

void remove_work_files() {
    // A local call's list is the sysop's own, told where it lies.
    if (dk::control.baud == 0) return;
    const std::string node = std::to_string(static_cast<unsigned>(dk::control.node_number));
    for (const char* extension : {".TXT", ".ARJ", ".ZIP"}) {
        const std::string path = work_path(node + extension);
        if (dk::dos_path::exists(path)) delete_door_file(path);
    }
}

}  // namespace tavlen
