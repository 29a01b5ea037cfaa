// The main menu: the three kinds of list, help, page, and the two ways out.
#pragma once

namespace tavlen {

// Runs until Q (errorlevel 10) or G (errorlevel 11, hang-up); does not return.
[[noreturn]] void main_menu();
void main_menu_screen();

}  // namespace tavlen
