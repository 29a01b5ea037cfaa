/* The least a program can do for bench_startup: start, write the text the
   door ends its main menu with to the caller's line (standard output, or
   the descriptor its argument names, as a BBS hands a socket), and end.
   What any program started the way a BBS starts the door costs. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static const char text[] = "ENTER CHOICE [";
    const int fd = argc > 1 ? atoi(argv[1]) : 1;
    return write(fd, text, strlen(text)) < 0;
}
