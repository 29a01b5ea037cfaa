// pkzip: the archiver the door runs for its ZIP choice, on Linux.
//
//   pkzip ARCHIVE FILE
//
// Adds FILE to ARCHIVE with Info-ZIP's zip, run directly (no shell), so
// neither name can become an option or a command. zip replaces this
// process: the exit status is zip's own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || !*argv[1] || !*argv[2]) {
        std::fprintf(stderr, "usage: pkzip ARCHIVE FILE\n");
        return 2;
    }
    // zip takes "--" only after the archive name, so an archive name that
    // looks like an option is made a plain relative path instead.
    std::string archive = argv[1];
    if (archive[0] == '-') archive = "./" + archive;
    char* args[] = {const_cast<char*>("zip"), const_cast<char*>("-q"),
                    const_cast<char*>(archive.c_str()), const_cast<char*>("--"), argv[2],
                    nullptr};
    ::execvp("zip", args);
    std::fprintf(stderr, "pkzip: cannot run zip: %s (install zip)\n", std::strerror(errno));
    return errno == ENOENT ? 127 : 126;
}
