/* The least a program can do for bench_startup: start, write the text the
   door ends its main menu with, and end. What any program started the way
   a BBS starts the door costs. */
#include <stdio.h>

int main(void) {
    fputs("ENTER CHOICE [", stdout);
    return 0;
}
