// Tavlen: builds the BBS's file list for one caller and sends it to him.
#include "door/main_menu.h"
#include "door/startup.h"

int main(int argc, char** argv) {
    tavlen::start_door(argc, argv);
    tavlen::main_menu();
}
