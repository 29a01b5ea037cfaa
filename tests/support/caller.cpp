#include "tests/support/caller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dk::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd has bytes to read (or has ended); false when the deadline
// passed first.
bool wait_readable(int fd, Clock::time_point deadline) {
    // The deadline is a fixed point in time, so a retry after a signal waits only for what is
    // left. A hangup or error also counts as readable; the recv that follows tells them apart.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms_left(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Follows the shell: death by signal 9 gives 137. The value -1 is kept for "no status", which
// callers test with status < 0.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The character after the name is looked at only once the name has matched, so it lies within the
// entry. The '=' keeps "RA" from matching "RANDOM=1", where that character is 'N'.
bool is_variable(const char* entry, std::string_view name) {
    return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// In a forked child: never returns.
[[noreturn]] void exec_child(const std::string& dir, int io_fd, const std::string& err_path,
                             char* const* argv, char* const* envp,
                             const std::function<void()>& before_exec = {}) {
    ::setpgid(0, 0);
    // The process group made above bears the child's own pid, which lets kill(-pid) reach the
    // child together with what it starts.
    int in = io_fd >= 0 ? io_fd : ::open("/dev/null", O_RDWR);
    // _exit, not exit: the forked copy must not run the test's exit handlers or flush its buffers
    // a second time. 126 stands for a failed setup, 127 for a failed exec.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(in, 1) < 0) ::_exit(126);
    // Opened before the chdir, so a relative path is taken from the test's directory, not from
    // dir. Appending keeps the output of earlier runs. If the open fails, the inherited standard
    // error stays.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    // Runs after the descriptors above 2 were closed, so one that the hook opens can be inherited
    // by the program. It works on the child's copy of memory: variables it sets do not change in
    // the test.
    if (before_exec) before_exec();
    // A program name without a slash is looked up on the test's own PATH, not on the one in envp.
    if (envp)
        ::execvpe(argv[0], argv, envp);
    else
        ::execvp(argv[0], argv);
    ::_exit(127);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The environment a door gets in a test: the test's own, less what would
// change which node or drop file it takes or how it runs children, with the
// shipped commands first on PATH.
std::vector<std::string> door_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    // PATH is dropped as well because it is rebuilt below; two entries would leave it to each
    // reader which one counts.
    static const char* const dropped[] = {"TASK", "RA", "QUICK", "PCB", "BBS", "COMSPEC",
                                          "DOOR_LINE_FD", "DOOR_LINE_IN", "DOOR_LINE_OUT", "PATH"};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool drop = false;
        for (const char* name : dropped) drop = drop || is_variable(*e, name);
        if (!drop) env.emplace_back(*e);
    }
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + TAVLEN_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin"));
    // Applied last, so a test can replace even PATH. Earlier entries of the same name are erased
    // first, so for a name given twice the later value stays.
    for (const auto& [name, value] : extra) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        env.push_back(prefix + value);
    }
    return env;
}

std::string runtime_dir_for(const std::string& node_dir) {
    std::string dir = node_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // "/tmp/x/node1/" gives "/tmp/x". A name without a parent to cut back to, such as "node1" or
    // "/node1", is returned as it is, not as an empty string.
    const std::size_t slash = dir.rfind('/');
    return slash == std::string::npos || slash == 0 ? dir : dir.substr(0, slash);
}

std::string dos_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Adds a CR before each LF without looking back, so text that already has CR LF would come
        // out as CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string area_file_bytes(const std::vector<AreaRecord>& areas) {
    std::string out;
    for (const AreaRecord& a : areas) {
        // Bytes that no field covers stay zero. The title has its length at 2 and its text from 3
        // to 42; the directory has its length at 43 and its text from 44 to 103.
        std::string r(256, '\0');
        // Low byte first whatever the host's order: 0x1234 is stored as 34 12.
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            r[at] = static_cast<char>(v & 0xFF);
            r[at + 1] = static_cast<char>(v >> 8);
        };
        auto put_text = [&](std::size_t at, std::size_t capacity, const std::string& s) {
            // Longer text is cut: a title of 45 characters is stored as 40 with length byte 40.
            // Exactly n bytes replace n bytes, so the record keeps its 256.
            std::size_t n = std::min(s.size(), capacity);
            r[at] = static_cast<char>(n);
            r.replace(at + 1, n, s.substr(0, n));
        };
        put16(0, a.access_level);
        put_text(2, 40, a.title);
        put_text(43, 60, a.directory);
        r[166] = static_cast<char>(a.exact_level_only);
        r[167] = static_cast<char>(a.listing_in_display_dir);
        // The five levels take bytes 170 to 179.
        for (int i = 0; i < 5; ++i) put16(170 + 2 * i, a.extra_access_levels[i]);
        out += r;
    }
    return out;
}

// temp_ is declared before node_ and bbs_ and so is built first; their initialisers depend on it.
NodeDir::NodeDir(int number)
    : node_(temp_.file("node" + std::to_string(number))), bbs_(temp_.file("bbs")) {
    std::filesystem::create_directories(node_);
    std::filesystem::create_directories(bbs_);
}

void NodeDir::write(const std::string& name, std::string_view bytes) const {
    // Opening truncates, so a second write replaces the whole file. Binary mode keeps the bytes as
    // given.
    std::ofstream out(file(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string NodeDir::read(const std::string& name) const { return read_file(file(name)); }

bool NodeDir::exists(const std::string& name) const {
    return std::filesystem::exists(file(name));
}

void NodeDir::install_sample_bbs() const {
    namespace fs = std::filesystem;
    // The sample's file base, with SFFAREA.DAT and the listings written by
    // tavlen-areas, as make demo lays it out.
    const std::string script = std::string(TAVLEN_SOURCE_DIR) + "/examples/sample-bbs.sh";
    const int status = run_program({script, bbs_, TAVLEN_BIN_DIR}, root(), -1, root() + "/sample-bbs.err", 60'000);
    if (status != 0)
        std::fprintf(stderr, "examples/sample-bbs.sh ended with %d: %s\n", status,
                     read_file(root() + "/sample-bbs.err").c_str());
    fs::copy(fs::path(TAVLEN_SOURCE_DIR) / "examples" / "bbs" / "HELP.ASC", fs::path(node_) / "HELP.ASC",
             fs::copy_options::overwrite_existing);
}

// The relative paths hold because the door runs in the node directory and bbs lies beside it.
// Lines are given without line ends.
void NodeDir::write_config(const std::vector<std::string>& lines) const {
    // The sample's paths first, so that a test's own lines win.
    std::string text = "BBSSFFAREA ..\\bbs\\SFFAREA.DAT\nBBSDISPLAY ..\\bbs\\display\\\n";
    for (const auto& l : lines) text += l + "\n";
    write("TAVLEN.CFG", dos_text(text));
}

std::vector<std::string> NodeDir::door_sys_lines() {
    return {
        "COM1:",           // 1 port
        "38400",           // 2 speed
        "8",               // 3 data bits
        "1",               // 4 node
        "N",               // 5 the speed is line 2's
        "Y",               // 6 screen display
        "Y",               // 7 printer
        "Y",               // 8 page bell
        "Y",               // 9 caller alarm
        "JOHN SMITH",      // 10 name
        "Oslo, Norway",    // 11 city
        "555-123-4567",    // 12 voice phone
        "555-123-4568",    // 13 data phone
        "SECRET",          // 14 password
        "50",              // 15 security level
        "12",              // 16 times called
        "03-07-95",        // 17 last call date
        "9999",            // 18 seconds left (rewritten from the minutes)
        "60",              // 19 minutes left
        "GR",              // 20 ANSI graphics
        "24",              // 21 screen length
        "N",               // 22 expert mode
        "ABCDEFG",         // 23 conferences
        "1",               // 24 conference exited to
        "12-31-99",        // 25 subscription date
        "42",              // 26 record number
        "Z",               // 27 default protocol
        "3",               // 28 uploads
        "7",               // 29 downloads
        "120",             // 30 kilobytes today
        "9999",            // 31 daily limit
        "01-01-70",        // 32 birth date
        "C:\\BBS\\MAIN\\", // 33 main directory
        "C:\\BBS\\GEN\\",  // 34 gen directory
        "Harald Berg",     // 35 sysop
        "JOHNNY",          // 36 alias
        "00:00",           // 37 event time
        "Y",               // 38 error-free connection
        "N",               // 39
        "Y",               // 40
        "7",               // 41
        "0",               // 42
        "02-28-95",        // 43
        "09:05",           // 44 login time
        "08:00",           // 45 last call time
        "32768",           // 46
        "0",               // 47
        "250",             // 48 kilobytes up
        "1000",            // 49 kilobytes down
        "Likes ZModem.",   // 50 comment
        "0",               // 51
        "17",              // 52 messages posted
    };
}

void NodeDir::write_door_sys(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    write("DOOR.SYS", text);
}

// If the socket pair or the fork fails, pid_ and fd_ stay -1: started() is false and the reading
// and sending methods return at once.
Caller::Caller(const Options& options) {
    std::string program = options.program.empty() ? std::string(TAVLEN_BIN_DIR) + "/tavlen"
                                                  : options.program;
    stderr_path_ = options.stderr_file.find('/') == std::string::npos
                       ? options.dir + "/" + options.stderr_file
                       : options.stderr_file;
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
    // Each scratch BBS keeps its node consoles to itself: several copies of
    // the suite may run node 1 at once.
    std::vector<std::pair<std::string, std::string>> extra = options.env;
    if (std::none_of(extra.begin(), extra.end(), [](const auto& e) { return e.first == "XDG_RUNTIME_DIR"; }))
        extra.emplace_back("XDG_RUNTIME_DIR", runtime_dir_for(options.dir));
    std::vector<std::string> env_s = door_environment(extra);
    // These pointers lead into argv_s and env_s, which must not change until the fork has given
    // the child its own copy.
    std::vector<char*> argv = argv_pointers(argv_s);
    std::vector<char*> envp = argv_pointers(env_s);

    int sv[2];
    // Close-on-exec keeps both ends out of other programs the test starts; a copy held there would
    // hide a hangup.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    pid_t pid = ::fork();
    // The parent then closes its copy of sv[1]. Were it kept, recv would not report the end after
    // the door has gone.
    if (pid == 0) exec_child(options.dir, sv[1], stderr_path_, argv.data(), envp.data(), options.before_exec);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return;
    }
    pid_ = pid;
    fd_ = sv[0];
}

Caller::~Caller() {
    // A negative status_ means the child has not been reaped, so the pid is still its own. The
    // group is killed first, then the pid by itself in case the child has not yet made its group.
    // Waiting afterwards leaves no zombie.
    if (pid_ > 0 && status_ < 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

// Keeps the plain text: ESC, then "[" and parameters up to a final byte, is
// left out, so is a lone ESC with the character after it.
void Caller::take(char c) {
    raw_ += c;
    unsigned char u = static_cast<unsigned char>(c);
    // The state outlives the call, so a sequence split between two reads is still left out. ESC
    // "[1;31mHi" adds only "Hi" to text_: digits and ';' lie below 0x40, and 'm' ends the
    // sequence.
    switch (esc_) {
    case Esc::none:
        if (u == 0x1B)
            esc_ = Esc::esc;
        else
            text_ += c;
        break;
    case Esc::esc:
        // '[' is itself within the range of final bytes, so it has to be used up here and not in
        // the csi state.
        esc_ = u == '[' ? Esc::csi : Esc::none;
        break;
    case Esc::csi:
        if (u >= 0x40 && u <= 0x7E) esc_ = Esc::none;
        break;
    }
}

bool Caller::read_until(std::string_view needle, int timeout_ms) {
    // Text already gathered by drain() or wait_exit() is searched first, so a match can succeed
    // after the line has ended and without reading from it.
    auto found = text_.find(needle, cursor_);
    if (found != std::string::npos) {
        cursor_ = found + needle.size();
        return true;
    }
    if (fd_ < 0 || ended_) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        if (!wait_readable(fd_, deadline)) return false;
        // Only peeked at, since where the match ends is not known yet. Bytes beyond it must stay
        // in the socket for whoever reads line_fd() next.
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        ssize_t used = n;
        bool matched = false;
        for (ssize_t i = 0; i < n; ++i) {
            take(buf[i]);
            // Compared at the tail after each byte, so a match may span several reads or have
            // escape sequences inside it. With cursor_ at 10 and a needle of 4, text_ must reach
            // 14: characters of the previous match are not used again.
            if (text_.size() >= cursor_ + needle.size() &&
                text_.compare(text_.size() - needle.size(), needle.size(), needle) == 0) {
                used = i + 1;
                matched = true;
                break;
            }
        }
        // The peeked bytes were taken; now remove exactly those from the line.
        ssize_t got = 0;
        // With 100 bytes peeked and the match ending at index 41, 42 are removed and 58 stay. A
        // short recv is repeated, as bytes left behind would go through take() twice.
        while (got < used) {
            ssize_t m = ::recv(fd_, buf, static_cast<std::size_t>(used - got), 0);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) break;
            got += m;
        }
        if (matched) {
            cursor_ = text_.size();
            return true;
        }
        // Needed besides the wait above, which succeeds whenever bytes are there: a door that
        // keeps sending would otherwise outrun the timeout.
        if (ms_left(deadline) == 0) return false;
    }
}

void Caller::drain(int timeout_ms) {
    if (fd_ < 0 || ended_) return;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        if (!wait_readable(fd_, deadline)) return;
        // Removes the bytes for good, unlike read_until(). They can still be matched in text_, but
        // a transfer started later on the line will not get them.
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) take(buf[i]);
    }
}

void Caller::send(std::string_view keys) {
    if (fd_ < 0) return;
    std::size_t off = 0;
    while (off < keys.size()) {
        // With MSG_NOSIGNAL a door that has gone gives an error here, not a SIGPIPE that would end
        // the test. The rest of the keys is then dropped without a report.
        ssize_t n = ::send(fd_, keys.data() + off, keys.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void Caller::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes later reads and sends do nothing and keeps the destructor from closing the number
    // again.
    fd_ = -1;
}

int Caller::wait_exit(int timeout_ms, bool keep_reading) {
    // waitpid gives a child's status only once, so later calls answer from the stored one.
    if (status_ >= 0) return status_;
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) return -1;
        // Looked at after waitpid, so even a timeout of 0 notices a child that has already ended.
        // Slices of at most 20 ms keep the exit check frequent; once the line has ended the loop
        // sleeps, as drain() would return at once and spin.
        int left = ms_left(deadline);
        if (left == 0) return -1;
        // Keep reading, so a door with output still to send is not held up.
        if (keep_reading && fd_ >= 0 && !ended_)
            drain(std::min(left, 20));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
    }
}

void Caller::kill(int signal) {
    // Signals the door alone, not its group as the destructor does.
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

std::string Caller::stderr_text() const { return read_file(stderr_path_); }

// The pointers hold only while the strings are neither changed nor moved, so the vector must
// outlive their use.
std::vector<char*> argv_pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, which poll would take as "wait for ever". Part of a millisecond is cut off,
    // so 0.4 ms left counts as passed.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int wait_pid(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        // A child that has not ended is left running and unreaped; the caller has to deal with it.
        if ((r < 0 && errno != EINTR) || ms_left(deadline) == 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms_left(deadline), 10)));
    }
}

int run_program(const std::vector<std::string>& args, const std::string& dir, int fd,
                const std::string& err_path, int timeout_ms) {
    std::vector<std::string> argv_s = args;
    std::vector<char*> argv = argv_pointers(argv_s);
    pid_t pid = ::fork();
    // The null environment makes the program inherit the test's own, without the changes of
    // door_environment().
    if (pid == 0) exec_child(dir, fd, err_path, argv.data(), nullptr);
    if (pid < 0) return -1;
    const int status = wait_pid(pid, timeout_ms);
    if (status < 0) {
        // Not ended in time: killed, with what it started.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Still -1 after the kill, so a timeout can be told from a program that died of SIGKILL by
    // itself, which gives 137.
    return status;
}

}  // namespace dk::testing
