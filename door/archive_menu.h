// The archive menu: the finished list's size, ARJ, ZIP, plain or a look at
// it first. Leaves send_file_name for the protocol menu.
#pragma once

namespace tavlen {

// <node>.ARJ, .ZIP or .TXT; 30 characters at most.
extern char send_file_name[31];

// 1: back to the main menu (Q). 0: go on to sending (A, Z, N). G ends the door.
int archive_menu();
void archive_menu_screen();

}  // namespace tavlen
