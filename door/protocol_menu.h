// The protocol menu: X, Y or ZModem through DSZ, with the caller's choice of
// what follows the transfer asked before it starts.
#pragma once

namespace tavlen {

// Returns when the caller goes back to the main menu; ends the door
// otherwise. The list and its archive are deleted on every way out.
void protocol_menu();
void protocol_menu_screen();

}  // namespace tavlen
