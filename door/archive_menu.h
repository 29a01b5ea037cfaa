// The archive menu: the finished list's size, ARJ, ZIP, plain or a look at
// it first. Leaves send_file_name for the protocol menu.
#pragma once

#include <string>

namespace tavlen {

// <node>.ARJ, .ZIP or .TXT; 30 characters at most.
extern char send_file_name[31];

// What came of an archiver's run: the archive made (its exit status 0 and a
// file of at least one byte at archive_path), or why not.
enum class ArchiveOutcome { made, not_run, failed, missing, empty };
ArchiveOutcome archive_outcome(bool started, int exit_status, const std::string& archive_path);

// 1: back to the main menu (Q). 0: go on to sending (A, Z, N). G ends the door.
int archive_menu();
void archive_menu_screen();

}  // namespace tavlen
