// The caller's terminal program for end-to-end tests on real connections:
// a pty whose master the test holds (it shows what arrives, types keys,
// and hands the byte stream to lrzsz's receiver when a download starts),
// with inetutils `telnet` on the slave when the caller comes over telnet.
// Programs (the door, the client) are started with the descriptors the test
// names, as a BBS or a listener would start them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller.h"

namespace dk::testing {

// A descriptor of the test's, given to a started program under a number.
struct Handed {
    int fd;   // the test's; -1: /dev/null
    int as;
};

// Starts argv in dir, in a session of its own, with the handed descriptors
// (standard input and output among them) and nothing else open but
// standard error, to err_path. With controlling, the descriptor handed as
// standard input becomes its controlling terminal.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<Handed>& handed,
            const std::string& err_path, bool controlling, const std::vector<std::string>& env);

// Kills what it started when it goes.
struct Started {
    std::vector<pid_t> pids;
    ~Started();
};

// The caller's terminal program on a pty master (80 x 25). What arrives is
// kept whole until it is shown; shown text has the ANSI sequences taken out.
class Terminal {
public:
    Terminal();
    // The terminal program on a connection of its own instead (a raw TCP
    // caller), which it takes over.
    explicit Terminal(int connection);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int slave() const { return slave_; }
    // Once the program on the slave has it, the terminal keeps only the master.
    void close_slave();

    // Shows what arrives until `needle` is shown; what came after it stays
    // unshown (the start of a download, say).
    bool read_until(std::string_view needle, int timeout_ms);
    void type(std::string_view keys);
    // The window resized, as the caller drags it (the pty's program gets
    // SIGWINCH).
    void resize(int rows, int cols);
    // Runs the receiver in dir with the line's byte stream as its standard
    // input and output until it ends (at most timeout_ms); its exit status
    // (-1 on timeout).
    int receive(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
                int timeout_ms);

    std::string unread() const { return text_.substr(cursor_); }
    const std::string& raw() const { return raw_; }

private:
    bool take(int timeout_ms);
    void show(char c);

    int master_ = -1, slave_ = -1;
    std::string pending_, raw_, text_;
    std::size_t cursor_ = 0;
    int esc_ = 0;
};

// A loopback TCP connection to the port, or -1.
int connect_to(int port);

// A loopback TCP listener on a port of the system's choosing.
class Listener {
public:
    Listener();
    ~Listener();
    int port() const { return port_; }
    // The next connection (close-on-exec), or -1 after timeout_ms.
    int accept_one(int timeout_ms);

private:
    int fd_ = -1;
    int port_ = 0;
};

// inetutils `telnet -8 -E` on the terminal's slave, connecting to
// host:port, run from dir (its HOME, so no .telnetrc of the user's).
pid_t start_telnet_client(Terminal& term, const std::string& dir, const std::string& host, int port);

}  // namespace dk::testing
