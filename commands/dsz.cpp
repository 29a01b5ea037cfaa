// dsz: the protocol driver the door runs for a download, on Linux.
//
//   dsz port N sx|sb|sz FILE
//
// Sends FILE over the caller's line with lrzsz (sx XModem, sb YModem batch,
// sz ZModem). The door hands the line over in DOOR_LINE_FD (one descriptor
// both ways) or DOOR_LINE_IN and DOOR_LINE_OUT; the port number is checked
// but not otherwise used, since the line is already open. lrzsz replaces
// this process, so the exit status is lrzsz's own. No shell is involved and
// FILE reaches lrzsz as one argument.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int usage_status = 2;
constexpr int cannot_run_status = 126;
constexpr int not_found_status = 127;

void complain(const std::string& text) {
    std::fprintf(stderr, "dsz: %s\n", text.c_str());
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: dsz port N sx|sb|sz FILE\n");
    std::exit(usage_status);
}

// A descriptor number from the environment: digits only, and open.
bool descriptor_from_env(const char* name, int& fd) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 1'000'000) return false;
    }
    if (::fcntl(static_cast<int>(value), F_GETFD) == -1) return false;
    fd = static_cast<int>(value);
    return true;
}

bool port_number_valid(std::string_view text) {
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 255;
}

// The door may have left the line non-blocking; the flag belongs to the open
// file, which lrzsz shares, and lrzsz expects blocking reads and writes.
void make_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Puts the line on standard input and output, whatever numbers it came in.
bool attach_line(int in_fd, int out_fd) {
    int in_copy = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 10);
    int out_copy = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 10);
    if (in_copy < 0 || out_copy < 0) return false;
    if (::dup2(in_copy, 0) < 0 || ::dup2(out_copy, 1) < 0) return false;
    ::close(in_copy);
    ::close(out_copy);
    if (in_fd > 2) ::close(in_fd);
    if (out_fd > 2 && out_fd != in_fd) ::close(out_fd);
    make_blocking(0);
    make_blocking(1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) usage();
    std::string_view port_word = argv[1];
    if (port_word != "port" && port_word != "PORT") usage();
    if (!port_number_valid(argv[2])) {
        complain(std::string("bad port number: ") + argv[2]);
        usage();
    }
    std::string_view protocol = argv[3];
    if (protocol != "sx" && protocol != "sb" && protocol != "sz") {
        complain(std::string("unknown protocol: ") + argv[3]);
        usage();
    }
    const char* file = argv[4];
    if (!*file) usage();

    int in_fd = -1;
    int out_fd = -1;
    if (descriptor_from_env("DOOR_LINE_FD", in_fd)) {
        out_fd = in_fd;
    } else if (!descriptor_from_env("DOOR_LINE_IN", in_fd) ||
               !descriptor_from_env("DOOR_LINE_OUT", out_fd)) {
        complain("no caller's line handed over (DOOR_LINE_FD, or DOOR_LINE_IN and DOOR_LINE_OUT)");
        return usage_status;
    }
    if (!attach_line(in_fd, out_fd)) {
        complain(std::string("cannot take over the line: ") + std::strerror(errno));
        return usage_status;
    }
    // An inherited "ignore" would turn a dropped line into endless EPIPEs.
    std::signal(SIGPIPE, SIG_DFL);

    // A ten-second wait for the receiver, the classic XModem timeout: a
    // receiver that never answers ends the send instead of hanging it.
    std::string plain(protocol);
    std::string prefixed = "l" + plain;
    for (const std::string& name : {plain, prefixed}) {
        char* args[] = {const_cast<char*>(name.c_str()), const_cast<char*>("-t"),
                        const_cast<char*>("100"), const_cast<char*>("--"),
                        const_cast<char*>(file), nullptr};
        ::execvp(name.c_str(), args);
        if (errno != ENOENT) {
            complain("cannot run " + name + ": " + std::strerror(errno));
            return cannot_run_status;
        }
    }
    complain("cannot find " + plain + " or " + prefixed + " along PATH (install lrzsz)");
    return not_found_status;
}
