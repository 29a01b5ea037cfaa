// The caller's side of a call, for end-to-end tests of the real door.
//
// A Caller starts build/bin/tavlen in a node directory with its standard
// input and output on one end of a socket pair; the test holds the other
// end, as the caller's terminal would. What the door sends is kept whole
// (raw()) and also as plain text with the ANSI escape sequences taken out,
// which is what read_until() matches against. A NodeDir is a scratch BBS:
// the node directory the door runs in, with the BBS's files beside it.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/kit_fixture.h"

namespace dk::testing {

// The XDG_RUNTIME_DIR a door started in node_dir gets in the tests: the
// scratch BBS's root, so its node consoles are its own.
std::string runtime_dir_for(const std::string& node_dir);

// Unix line ends turned into DOS ones (LF becomes CR LF).
std::string dos_text(std::string_view text);

// The environment a door gets in a test: the test's own, less what would
// change which node or drop file it takes or how it runs children, with the
// shipped commands first on PATH, and `extra` added or replaced.
std::vector<std::string> door_environment(
    const std::vector<std::pair<std::string, std::string>>& extra = {});

// One record of SFFAREA.DAT.
struct AreaRecord {
    std::uint16_t access_level = 0;
    std::string title;               // up to 40 characters
    std::string directory;           // up to 60 characters, with its trailing backslash
    std::uint8_t exact_level_only = 0;
    std::uint8_t listing_in_display_dir = 0;
    std::array<std::uint16_t, 5> extra_access_levels{};
};

// The bytes of SFFAREA.DAT for these areas (256 bytes each).
std::string area_file_bytes(const std::vector<AreaRecord>& areas);

// A scratch BBS in a temporary directory: root/node<N> is the node
// directory (node1 unless told otherwise), root/bbs the BBS's files.
class NodeDir {
public:
    explicit NodeDir(int number = 1);
    const std::string& root() const { return temp_.path(); }
    const std::string& path() const { return node_; }
    std::string file(const std::string& name) const { return node_ + "/" + name; }
    std::string bbs_file(const std::string& name) const { return bbs_ + "/" + name; }

    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Lays out the sample BBS (examples/sample-bbs.sh: its file base, with
    // SFFAREA.DAT and the listings from tavlen-areas) and copies HELP.ASC.
    // Its TAVLEN.CFG is left out: tests write their own.
    void install_sample_bbs() const;
    // TAVLEN.CFG from lines (stored with CR LF), pointing at the sample BBS.
    void write_config(const std::vector<std::string>& lines) const;
    // The lines of a 52-line DOOR.SYS for a remote caller on COM1; tests
    // change single lines before writing it with write_door_sys().
    static std::vector<std::string> door_sys_lines();
    void write_door_sys(const std::vector<std::string>& lines) const;

private:
    TempDir temp_;
    std::string node_;
    std::string bbs_;
};

class Caller {
public:
    struct Options {
        std::string dir;                       // node directory to start in
        std::vector<std::string> args;         // the door's arguments
        std::vector<std::pair<std::string, std::string>> env;  // added or replaced
        std::string stderr_file = "door.err";  // in dir, unless a path
        std::string program;                   // default: TAVLEN_BIN_DIR/tavlen
        std::function<void()> before_exec;     // run in the door's process just before exec
    };

    explicit Caller(const Options& options);
    // The door in dir with the default options.
    explicit Caller(const std::string& dir) : Caller(options_for(dir)) {}
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The test's end of the line (to hand to a receiver such as rz).
    int line_fd() const { return fd_; }

    // Reads until `text` appears in the plain text after the previous match,
    // and consumes the line exactly up to the end of it (so a transfer that
    // follows finds its bytes untouched). False on timeout or end of line.
    bool read_until(std::string_view text, int timeout_ms);
    // Reads whatever arrives within the time (or until the line ends).
    void drain(int timeout_ms);

    void send(std::string_view keys);
    // The caller hangs up: closes the test's end.
    void close();
    // The exit status (128 + signal for a signal), or -1 on timeout. While
    // it waits it reads what the door sends, unless told not to (a caller
    // who has stopped reading).
    int wait_exit(int timeout_ms, bool keep_reading = true);
    void kill(int signal);

    const std::string& raw() const { return raw_; }
    const std::string& text() const { return text_; }
    // The plain text that arrived after the last match.
    std::string unread() const { return text_.substr(cursor_); }
    // The door's standard error, as written so far.
    std::string stderr_text() const;
    // Marks everything received so far as read.
    void skip_all() { cursor_ = text_.size(); }

private:
    static Options options_for(const std::string& dir) {
        Options o;
        o.dir = dir;
        return o;
    }
    void take(char c);

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    bool ended_ = false;     // the line reached its end
    std::string stderr_path_;
    std::string raw_;
    std::string text_;
    std::size_t cursor_ = 0;
    enum class Esc { none, esc, csi } esc_ = Esc::none;
};

// Pointers to the strings' texts, ended by a null pointer, for execve.
std::vector<char*> argv_pointers(std::vector<std::string>& strings);

// Milliseconds from now to the deadline, 0 once it has passed.
int ms_left(std::chrono::steady_clock::time_point deadline);

// The exit status (128 + signal), or -1 when the child did not end in time.
int wait_pid(pid_t pid, int timeout_ms);

// Runs a program with argv in dir, its standard input and output on fd
// (when fd >= 0), standard error to err_path; waits up to timeout_ms.
// Returns the exit status, 128 + signal, or -1 on timeout (it is killed).
int run_program(const std::vector<std::string>& argv, const std::string& dir, int fd,
                const std::string& err_path, int timeout_ms);

}  // namespace dk::testing
