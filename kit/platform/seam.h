// The one seam between the kit and the operating system.
//
// The kit reaches the caller's line, the clock and its waits, the sysop's
// keyboard and terminal, child programs, the environment, the current
// directory, files and the end of the process only through these
// interfaces.
// The Linux implementation is the posix_*.cpp files beside this one and
// the lines of kit/serial, the only code that makes system calls; tests
// install the fakes of fake_platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dk::screen { class LocalScreen; }

namespace dk::platform {

// Descriptors a child program gets for the caller's line.
struct LineHandoff {
    int in_fd = -1;
    int out_fd = -1;
};

// The caller's line: the serial driver's contract.
class Line {
public:
    virtual ~Line() = default;
    // Opens the line at a speed (the nearest the device has). False on failure.
    virtual bool open(std::uint32_t baud) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Queues bytes for sending; returns how many were taken, fewer than n
    // (maybe 0) while the transmit buffer is full. Never blocks.
    virtual std::size_t send(const std::uint8_t* data, std::size_t n) = 0;
    // Bytes received and not yet read.
    virtual std::size_t bytes_waiting() = 0;
    // The next received byte, or -1 when none waits.
    virtual int read_byte() = 0;
    virtual bool carrier() = 0;
    virtual void set_dtr(bool up) = 0;
    // True while queued output has not left.
    virtual bool output_pending() = 0;
    virtual void discard_output() = 0;
    virtual void discard_input() = 0;
    // The kit stops using the line so that a child program may; the
    // descriptors stay open. reclaim() takes the line back.
    virtual LineHandoff release() = 0;
    virtual void reclaim() = 0;
    // A descriptor that becomes readable when bytes arrive (-1: none).
    virtual int input_descriptor() const { return -1; }
    // A descriptor that becomes writable when output can go on (-1: none).
    virtual int output_descriptor() const { return -1; }

    // True when the door knows that what it sends reaches the caller's
    // program byte for byte (a serial device, or a telnet peer that agreed
    // to BINARY both ways); false where a BBS between may rewrite bytes.
    virtual bool passes_bytes_unchanged() const { return false; }

    // --- what the line learns of the caller's terminal -------------------
    // The rows of the caller's window as his telnet client reported them,
    // or as the pty the line is on has them; 0 when neither tells.
    virtual std::uint16_t caller_rows() const { return 0; }
};

// The sysop's local keyboard, decoded into PC key codes (scan code in the
// high byte, character in the low byte).
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual bool key_waiting() = 0;
    // The next key; 0 when none waits.
    virtual std::uint16_t read_key() = 0;
    virtual int input_descriptor() const { return -1; }
    // While a key is still being decoded (a lone Escape waiting out its
    // timeout), how long a wait may last before the key must be looked at
    // again; -1 when nothing is pending.
    virtual int pending_key_ms() const { return -1; }
    // True once when the console whose key was read last has gone away
    // (an attached console that closed): a chat it held ends.
    virtual bool console_left() { return false; }
    // True once the keyboard has reached its end (its terminal hung up or
    // closed): no key will come again.
    virtual bool at_end() const { return false; }
};

// What the node's console tells `tavlen --who` about the call.
struct NodeStatus {
    int node = 0;
    std::string caller;
    std::string activity;          // where the caller is in the door
    int minutes_left = 0;
    std::int64_t started = 0;      // calendar seconds when the door started
};

// The sysop's terminal, on which the local screen is drawn.
class Console {
public:
    virtual ~Console() = default;
    // True when there is a terminal for the sysop to watch.
    virtual bool present() const = 0;
    // Draws what changed on the local screen since the last call.
    virtual void draw(const screen::LocalScreen& screen) = 0;
    // Text for the sysop only: standard error, unless standard error is the
    // very terminal the local screen is drawn on.
    virtual void report(std::string_view text) = 0;
    // Hands the terminal to a child program (normal mode) and takes it back
    // (raw mode, full redraw at the next draw).
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Puts the terminal back as it was found; called once at the end.
    virtual void restore() = 0;
    // The node's status changed.
    virtual void set_status(const NodeStatus&) {}
};

// Calendar time, the BIOS tick and the waits.
class Clock {
public:
    virtual ~Clock() = default;
    // Calendar seconds, as time() gives them.
    virtual std::int64_t now() = 0;
    // Milliseconds of a steady clock.
    virtual std::int64_t monotonic_ms() = 0;
    // The BIOS tick, 18.2 per second, from the steady clock.
    virtual std::uint32_t ticks() = 0;
    // Broken-down local time of now().
    virtual std::tm local_time() = 0;
    // Blocks until the line or the keyboard has input (or the line can take
    // output, with for_output), a signal arrives, or timeout_ms have passed.
    virtual void wait(int timeout_ms, bool for_output = false) = 0;
    // Changes whenever a pass of the background duties may find something
    // new: a step of the steady clock, the end of a wait, a signal. A pass
    // that sees the value of the last full pass has nothing to look at; this
    // one never repeats, so every pass looks.
    virtual std::uint64_t pass_stamp() { return ++passes_; }

private:
    std::uint64_t passes_ = 0;
};

// How a child program is started.
struct ChildSpec {
    std::string program;             // path or name found along PATH
    std::vector<std::string> args;   // argv[1..]
    LineHandoff line;                // handed on through DOOR_LINE_FD / _IN / _OUT
    bool on_console = true;          // stdin/out/err on the sysop's terminal if any
    // The sysop's shell: on the terminal of the console whose key asked
    // for it (an attached console gets a pty of its own).
    bool sysop_shell = false;
    int* exit_status = nullptr;      // gets the exit status (128 + signal) when set
    std::string dir{};               // the directory it starts in; empty: the door's
    std::vector<std::string> environment{};  // NAME=VALUE added to what it inherits
    // The caller's own descriptor, watched (never read) while the child
    // runs: when it reports the caller gone, the child's group is ended as
    // on a hang-up and the door's next poll sees carrier lost. -1: none.
    int hangup_watch_fd = -1;
    // --- bounds -----------------------------------------------------------
    // The child (its whole process group) is ended as on a hang-up once it
    // has run this long; -1: no limit.
    std::int64_t time_limit_ms = -1;
};

// --- descriptors the door inherited ------------------------------------------

// What a descriptor the BBS may have let the door inherit is, as far as
// the caller's line cares.
enum class HandleKind : std::uint8_t {
    closed,    // no open descriptor of that number
    own,       // one the door opened itself (all of them are close-on-exec)
    socket,    // a connected stream socket
    terminal,
    other,     // a file, a pipe, a device that is no terminal
    listening_socket,    // sockets with nobody on the other end
    unconnected_socket,
    datagram_socket,     // (or any other kind of socket that is not a stream)
};

// The process: environment, directories, children, its end.
class Process {
public:
    virtual ~Process() = default;
    virtual bool get_env(const char* name, std::string& value) = 0;
    virtual std::string current_dir() = 0;
    virtual bool change_dir(const std::string& path) = 0;
    // Runs a child and waits for it. False when it could not be started.
    virtual bool run_child(const ChildSpec& child) = 0;
    // Ends the process with the status. Does not return.
    [[noreturn]] virtual void exit(int status) = 0;
    // Registers fn to run at the normal end of the process (once).
    virtual void at_exit(void (*fn)()) = 0;
    // Signals seen since the last call: SIGHUP counts as carrier lost,
    // SIGTERM and SIGINT ask the door to end.
    virtual bool take_hangup_signal() = 0;
    virtual bool take_terminate_signal() = 0;
    // What descriptor fd is (looked at, never read or written).
    virtual HandleKind handle_kind(int fd) { (void)fd; return HandleKind::closed; }
    // Why the program `name` cannot be run by a child starting in `dir`
    // (looked for along the PATH children get, as a shell would): empty
    // when it can be.
    virtual std::string command_problem(const std::string& name, const std::string& dir) {
        (void)name;
        (void)dir;
        return {};
    }
};

// --- files ------------------------------------------------------------------

// What a file operation gave: a value (a descriptor, a byte count, an
// offset) or the errno it failed with.
struct FileResult {
    std::int64_t value = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

// How a file is opened: the access and what may happen to the name.
enum OpenFlags : unsigned {
    open_read = 1u << 0,
    open_write = 1u << 1,
    open_create = 1u << 2,       // create the file when it is missing
    open_exclusive = 1u << 3,    // with open_create: fail (EEXIST) when it is there
    open_append = 1u << 4,       // every write goes to the end
    open_no_follow = 1u << 5,    // a symbolic link as the last name fails (ELOOP)
    open_non_blocking = 1u << 6, // a pipe or a device does not hold the open
    open_directory = 1u << 7,    // the name must be a directory (opened to be synced)
};

struct FileInfo {
    enum class Type : std::uint8_t { regular, directory, link, other };
    Type type = Type::other;
    std::int64_t size = 0;
    std::int64_t modified = 0;   // calendar seconds
    unsigned mode = 0;           // the permission bits
};

// One piece of a gathered write.
struct WritePiece {
    const void* data;
    std::size_t size;
};

// The file system. Paths are Linux paths (DOS paths are resolved before
// they get here); descriptors are the system's. The POSIX backend retries
// an interrupted call itself.
class Files {
public:
    virtual ~Files() = default;
    // A descriptor (close-on-exec), created with `mode` where open_create
    // makes the file.
    virtual FileResult open(const std::string& path, unsigned flags, unsigned mode = 0666) = 0;
    // Bytes read, 0 at the end of the file.
    virtual FileResult read(int fd, void* buf, std::size_t n) = 0;
    // Writes the pieces in order; the bytes written, which may be fewer
    // than all of them (a short write).
    virtual FileResult write(int fd, const WritePiece* pieces, int count) = 0;
    // The new offset; whence as for fseek (SEEK_SET, SEEK_CUR, SEEK_END).
    virtual FileResult seek(int fd, std::int64_t offset, int whence) = 0;
    virtual FileResult truncate(int fd, std::int64_t length) = 0;
    // Puts what was written on the disk.
    virtual FileResult sync(int fd) = 0;
    virtual FileResult close(int fd) = 0;
    virtual FileResult stat(int fd, FileInfo& info) = 0;
    // With follow_links false a symbolic link is described itself.
    virtual FileResult stat_path(const std::string& path, FileInfo& info, bool follow_links = true) = 0;
    virtual FileResult set_mode(int fd, unsigned mode) = 0;
    // An exclusive advisory lock, taken without waiting: EWOULDBLOCK while
    // another process holds one.
    virtual FileResult lock(int fd) = 0;
    // Puts `from` in the place of `to` in one step.
    virtual FileResult rename(const std::string& from, const std::string& to) = 0;
    virtual FileResult unlink(const std::string& path) = 0;
    // Calls `each` with the name of every entry of the directory but "."
    // and "..", until it returns false.
    virtual FileResult scan_dir(const std::string& dir, const std::function<bool(std::string_view)>& each) = 0;
};

// The POSIX file system (kit/platform/posix_files.cpp).
Files& posix_files();

struct Platform {
    Line* line = nullptr;
    Clock* clock = nullptr;
    Keyboard* keyboard = nullptr;
    Console* console = nullptr;
    Process* process = nullptr;
    Files* files = nullptr;   // none given: the POSIX file system
};

// The platform in force. Starts as the POSIX one; tests replace it.
Platform& current();
void install(const Platform& p);

// The POSIX implementation, with the caller on standard input and output
// and no sysop's terminal until configure_posix says otherwise.
void install_posix();
// What the kit has learned by the end of its start that decides the POSIX
// pieces: the CallerLine setting, the port, the buffer sizes, local or not.
struct PosixSettings {
    std::string caller_line = "stdio";  // "stdio", "serial" or a device path
    int port_number = 0;              // ttyS<port_number> for "serial"
    std::uint16_t receive_buffer = 0;   // 0: 256
    std::uint16_t transmit_buffer = 0;  // 0: 1024
    bool local = false;               // a local call: stdin/stdout is the sysop's
    // The node's console socket (0: none), the RuntimeDir setting and the
    // directory of the configuration file, which tells installations apart.
    int node = 0;
    std::string runtime_dir;
    std::string installation_dir;
    // --- the caller's line: its layers ------------------------------------
    bool telnet = false;              // the line speaks telnet
    bool utf8 = false;                // the caller's terminal shows UTF-8
    bool ansi = false;                // the caller's terminal understands ANSI
    bool avatar = false;              // ... AVATAR codes
    // --- the caller's line on a descriptor the BBS handed over ------------
    // That descriptor, both ways, instead of stdin/stdout (-1: none); the
    // door's stdin/stdout are then the sysop's terminal if they are one.
    int line_handle = -1;
    // --- the sysop's lines --------------------------------------------------
    // Where they go when standard error is the caller's line (a path from
    // the root).
    std::string sysop_log;
};
// Sets up the line, the sysop's terminal and keyboard and the node's
// console for the call; does nothing while another platform is installed.
void configure_posix(const PosixSettings& settings);
// Sends the sysop's lines to the sysop log when standard error is the
// caller's line as the settings name it, before the call is configured
// (the BBS's command line named the line); the same guard.
void route_sysop_lines(const PosixSettings& settings);

// The sysop's side of the node consoles, for `tavlen --attach N` and
// `tavlen --who`; runtime_dir is the RuntimeDir setting, installation_dir
// the configuration file's directory. Each returns the process's exit
// status.
int attach_console(const std::string& runtime_dir, const std::string& installation_dir, int node);
int list_nodes(const std::string& runtime_dir, const std::string& installation_dir);

}  // namespace dk::platform
