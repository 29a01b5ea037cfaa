// The door's work files: the list <node>.TXT and its archive <node>.ARJ or
// <node>.ZIP. They lie in the node directory the BBS's command line names
// (-D: that directory, or the one holding the drop file it names),
// whatever directory the BBS started the door in; without -D in the
// current directory. The archivers and dsz run there, so their command
// lines name the files as the caller sees them. The files go when the
// call ends, however it ends.
#pragma once

#include <string>
#include <string_view>

namespace tavlen {

struct WorkFilesState {
    std::string dir;   // the node directory, from the root; empty: the current directory
};
extern WorkFilesState work_files_state;
void reset_work_files_state();

// Takes the node directory from the command line's -D value (a DOS or
// Linux path, relative to the current directory); a value that names
// neither a directory nor a file leaves the current directory.
void set_work_dir(std::string_view drop_file_option);
// Where a work file of that name lies.
std::string work_path(std::string_view name);
// The directory the archivers and dsz start in (empty: the current one).
const std::string& work_dir();
// Removes this node's work files that are there: at the end of a remote
// call (a local call's list stays for the sysop, who was told where).
void remove_work_files();

}  // namespace tavlen
