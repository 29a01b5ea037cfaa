// The hang-up matrix: the caller leaves at every moment of a call where the
// door waits on him or works for him, in three ways: he hangs up (the test
// closes its end of the line), the BBS sends SIGHUP (carrier lost, 1), or
// SIGTERM (ended as the safety net would, 6). Whatever the moment, the
// door must be gone within two seconds, its log block complete and merged
// once, its drop file written back and its node log deleted.
//
// The cut in the middle of a scan must not race the scan: there the test
// stops the door (SIGSTOP) as soon as its list file has grown, well before
// the end of a long listing, makes the cut, and lets the door go on
// (SIGCONT). (The door does not write its list into a named pipe, which
// could hold it for good.)
//
// The chat case needs a sysop terminal, which a call on the stdio line has
// not: there the caller's line is a pty named by CallerLine and the door's
// own terminal (its controlling terminal) is a second pty, where the test
// types the sysop's chat key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/proof_support.h"
#include "tests/support/caller.h"

extern char** environ;

namespace dk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace proof;

constexpr int reach_ms = 15000;     // generous: reaching a moment
constexpr int exit_bound_ms = 2000; // the behaviour bound
constexpr int exit_wait_ms = 8000;  // how long we look before calling it a hang
const char* const caller_name = "John Smith";

enum class Way { hang_up, sighup, sigterm };

const char* way_name(Way w) {
    switch (w) {
    case Way::hang_up: return "hang_up";
    case Way::sighup: return "SIGHUP";
    case Way::sigterm: return "SIGTERM";
    }
    return "?";
}

int expected_status(Way w) { return w == Way::sigterm ? 6 : 1; }

struct Step {
    std::string send;   // keys the caller types
    std::string wait;   // then the text to wait for ("" for none)
};

enum class Extra { none, mid_scan, transfer };

struct Moment {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;  // the node log's events, in order
    Extra extra = Extra::none;
};

const char* const menu_prompt = "ENTER CHOICE [1 2 3 ? Q P G] (";
const char* const archive_prompt = "ENTER ARCHIVE TYPE [A N Z V G P Q] (";
const char* const protocol_prompt = "ENTER PROTOCOL [X Y Z G P Q ] (";
const char* const entire = "Creating entire list of files";
const char* const not_archived = "Choose not to archive file";
const char* const selecting = "Selecting file areas to create file list";

const std::vector<Moment>& moments() {
    static const std::vector<Moment> table = {
        {"main_menu", {{"", menu_prompt}, {"", "mins)? "}}, {}},
        {"date_field",
         {{"", "mins)? "}, {"2", "Enter Date to Start Check ["}, {"", "]:  "}, {"06", "6-"}},
         {"Creating list of New files"}},
        {"area_number_field",
         {{"", "mins)? "}, {"3", "ONLY files from a Certain Date [y/n/q]?"}, {"n", "Enter Starting Area [0-6] "},
          {"1", "1"}},
         {selecting}},
        // The scan's own progress is read off the list file (below): what the
        // door printed last may still wait in its output for the next pass.
        {"mid_scan", {{"", "mins)? "}, {"1", ""}}, {entire}, Extra::mid_scan},
        {"area_by_area_question",
         {{"", "mins)? "}, {"3", "[y/n/q]?"}, {"n", "Enter Starting Area [0-6] "},
          {"0\r", "Select this Conference [y/n/q]?  "}},
         {selecting}},
        {"archive_menu", {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}}, {entire}},
        {"viewing_list",
         {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}, {"V", "MORE: "}, {"N", "entry 002000 of"}},
         {entire}},
        {"page_pause_prompt",
         {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}, {"V", "< ENTER > to continue?"}},
         {entire}},
        {"protocol_menu",
         {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}, {"N", protocol_prompt}, {"", "mins)? "}},
         {entire, not_archived}},
        {"transfer",
         {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}, {"N", protocol_prompt}, {"", "mins)? "},
          {"Z", "[A M Q]? "}, {"Q", "to Abort Download"}},
         // How the cut send ended (a signal of the door's, or sz's own
         // failure on the closed line) varies; that it is told does not.
         {entire, not_archived, "ZModem download requested", "ZModem send of 1.TXT ..."},
         Extra::transfer},
        {"after_download_question",
         {{"", "mins)? "}, {"1", archive_prompt}, {"", "mins)? "}, {"N", protocol_prompt}, {"", "mins)? "},
          {"Z", "[A M Q]? "}},
         {entire, not_archived}},
        {"page_reason_field",
         {{"", "mins)? "}, {"P", "Why would you like to chat? (Blank line to cancel)"}, {"", "]\n\r "},
          {"Need help", "Need help"}},
         {}},
        {"page_rings",
         {{"", "mins)? "}, {"P", "(Blank line to cancel)"}, {"", "]\n\r "}, {"Need help\r", "Paging system operator for chat"},
          {"", "."}},
         {}},
    };
    return table;
}

std::vector<std::string> config_lines(const std::string& extra = {}) {
    std::vector<std::string> lines = {
        "LogFileName DOOR.LOG",
        "InactivityTimeout 120",
        "STRIPHEADER 1",
        "MaximumDoorTime 30",   // minutes held back, which the end must give back
    };
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        lines.push_back(std::string(day) + "PagingHours 00:00 00:00");
    if (!extra.empty()) lines.push_back(extra);
    return lines;
}

// A scratch BBS whose first area holds a long listing, so that scans,
// views and transfers last long enough to be cut. The door writes its list
// a megabyte at a time: to be stopped in the middle of a scan once the list
// has grown, the list must take many times that (tens of milliseconds).
void prepare(const NodeDir& node, const std::string& extra_config = {}, bool very_long = false) {
    node.install_sample_bbs();
    static const std::string listing = large_listing(8000);
    static const std::string very_long_listing = large_listing(400000);
    std::ofstream(node.bbs_file("files/utils/SFFILES.BBS"), std::ios::binary)
        << (very_long ? very_long_listing : listing);
    node.write_config(config_lines(extra_config));
    node.write_door_sys(NodeDir::door_sys_lines());
}

// What every way of ending leaves behind; `status` and `took_ms` are the
// door's exit.
void check_aftermath(const NodeDir& node, const Moment& m, Way way, int status, long took_ms) {
    EXPECT_EQ(status, expected_status(way)) << m.name << " / " << way_name(way);
    EXPECT_LT(took_ms, exit_bound_ms) << m.name << " / " << way_name(way);
    EXPECT_EQ(check_one_block(node.read("DOOR.LOG"), caller_name, m.events), "")
        << m.name << " / " << way_name(way);
    EXPECT_EQ(check_door_sys_rewritten(node.read("DOOR.SYS")), "") << m.name << " / " << way_name(way);
    EXPECT_FALSE(node.exists("TAVLEN.1")) << m.name << " / " << way_name(way);
    for (const char* work_file : {"1.TXT", "1.ARJ", "1.ZIP"})
        EXPECT_FALSE(node.exists(work_file)) << work_file << " after " << m.name << " / " << way_name(way);
    const std::string err = node.exists("door.err") ? node.read("door.err") : "";
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    std::vector<int> strays = processes_in(node.root());
    EXPECT_TRUE(strays.empty()) << m.name << " / " << way_name(way) << ": left behind:" << describe(strays);
    kill_all(strays);
    std::printf("[matrix] %-24s %-8s -> status %d in %ld ms\n", m.name, way_name(way), status, took_ms);
}

// ------------------------------------------------------------ transfer

// Stands between the door's line and a real rz, and lets the door's bytes
// through at about 100 KB/s, so that a transfer of the list is surely
// under way, and not over, when the call is cut.
class SlowRelay {
public:
    SlowRelay(int door_fd, const std::string& dir) : door_fd_(door_fd) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        rz_fd_ = sv[0];
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int err = ::open((dir + "/rz.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) ::dup2(err, 2);
            ::close_range(3, ~0U, 0);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execlp("rz", "rz", "-y", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(sv[1]);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowRelay() { stop(); }

    std::size_t forwarded() const { return forwarded_.load(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (rz_fd_ >= 0) ::close(rz_fd_);
        rz_fd_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t rz_pid() const { return pid_; }

private:
    void run() {
        char buf[2048];
        while (!stop_) {
            pollfd p[2] = {{door_fd_, POLLIN, 0}, {rz_fd_, POLLIN, 0}};
            int r = ::poll(p, 2, 20);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return;
            if (p[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(rz_fd_, buf, sizeof buf);
                if (n <= 0) return;
                if (!write_all(door_fd_, buf, static_cast<std::size_t>(n))) return;
            }
            if (p[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(door_fd_, buf, sizeof buf);
                if (n <= 0) return;
                if (!write_all(rz_fd_, buf, static_cast<std::size_t>(n))) return;
                forwarded_ += static_cast<std::size_t>(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    static bool write_all(int fd, const char* data, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    int door_fd_;
    int rz_fd_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> forwarded_{0};
    std::thread thread_;
};

// ------------------------------------------------------------ mid scan

// Stops the door in the middle of its scan: once the list file holds
// `hold` bytes, the door gets SIGSTOP; release() sends SIGCONT.
class ScanHold {
public:
    ScanHold(std::string path, std::size_t hold) : path_(std::move(path)), hold_(hold) {}
    ~ScanHold() { release(); }

    // Watches the list file grow and stops the door at once; false when
    // the door never got that far.
    bool stop_when_grown(pid_t door, int timeout_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            struct stat st{};
            if (::stat(path_.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= hold_) {
                ::kill(door, SIGSTOP);
                door_ = door;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    void release() {
        if (door_ > 0) ::kill(door_, SIGCONT);
        door_ = -1;
    }

private:
    std::string path_;
    std::size_t hold_;
    pid_t door_ = -1;
};


bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// ---------------------------------------------------------- the matrix

class HangupMatrix : public ::testing::TestWithParam<std::tuple<std::size_t, Way>> {};

TEST_P(HangupMatrix, DoorEndsCleanly) {
    const Moment& m = moments()[std::get<0>(GetParam())];
    const Way way = std::get<1>(GetParam());
    NodeDir node;
    prepare(node, {}, m.extra == Extra::mid_scan);
    Caller::Options options;
    options.dir = node.path();
    // Well into the long listing of the first area, and far from its end.
    std::unique_ptr<ScanHold> hold;
    if (m.extra == Extra::mid_scan) hold = std::make_unique<ScanHold>(node.path() + "/1.TXT", 128 * 1024);
    Caller door(options);
    ASSERT_TRUE(door.started());
    for (const Step& s : m.steps) {
        door.send(s.send);
        if (!s.wait.empty()) {
            ASSERT_TRUE(door.read_until(s.wait, reach_ms))
                << m.name << ": no '" << s.wait << "'; got:\n" << door.unread();
        }
    }

    std::unique_ptr<SlowRelay> relay;
    std::string rz_dir = node.root() + "/received";
    if (m.extra == Extra::transfer) {
        std::filesystem::create_directories(rz_dir);
        relay = std::make_unique<SlowRelay>(door.line_fd(), rz_dir);
        // Well into the data: the file header and 40 KB of the list.
        ASSERT_TRUE(wait_for([&] { return relay->forwarded() > 40 * 1024; }, reach_ms))
            << "the transfer did not get going";
    }

    if (hold) {
        ASSERT_TRUE(hold->stop_when_grown(door.pid(), reach_ms)) << "the scan did not get going";
    }

    auto cut = Clock::now();
    switch (way) {
    case Way::hang_up:
        if (relay) relay->stop();
        door.close();
        break;
    case Way::sighup: door.kill(SIGHUP); break;
    case Way::sigterm: door.kill(SIGTERM); break;
    }
    // The stopped door goes on after the cut, in the middle of its scan.
    if (hold) hold->release();
    int status = door.wait_exit(exit_wait_ms);
    long took = ms_since(cut);
    if (relay) relay->stop();
    check_aftermath(node, m, way, status, took);
}

std::string case_name(const ::testing::TestParamInfo<HangupMatrix::ParamType>& info) {
    return std::string(moments()[std::get<0>(info.param)].name) + "_" + way_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Moments, HangupMatrix,
                         ::testing::Combine(::testing::Range<std::size_t>(0, moments().size()),
                                            ::testing::Values(Way::hang_up, Way::sighup, Way::sigterm)),
                         case_name);

// ------------------------------------------------------------- chat

// A pty master with everything the door writes to it kept, read on a
// thread so that the door never blocks on a full terminal.
class PtyEnd {
public:
    PtyEnd() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[64];
        if (::ptsname_r(master_, name, sizeof name) == 0) slave_name_ = name;
        // Raw, so the test's bytes reach the door as typed.
        int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
            ::close(slave);
        }
        reader_ = std::thread([this] { read_loop(); });
    }
    ~PtyEnd() { close(); }

    const std::string& slave_name() const { return slave_name_; }

    bool wait_text(const std::string& text, int timeout_ms) {
        return wait_for(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                auto at = seen_.find(text, cursor_);
                if (at == std::string::npos) return false;
                cursor_ = at + text.size();
                return true;
            },
            timeout_ms);
    }

    void send(const std::string& bytes) {
        if (master_ < 0) return;
        [[maybe_unused]] ssize_t w = ::write(master_, bytes.data(), bytes.size());
    }

    // The far end goes away: the slave side sees a hang-up.
    void close() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    std::string seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.substr(cursor_);
    }

private:
    void read_loop() {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            int r = ::poll(&p, 1, 20);
            if (r <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                // No slave open yet, or it was closed: look again soon.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(buf[i]));
        }
    }

    // Plain text: ESC "[" ... final byte is left out, as the caller harness does.
    void take(unsigned char c) {
        if (esc_ == 0) {
            if (c == 0x1B) esc_ = 1;
            else seen_ += static_cast<char>(c);
        } else if (esc_ == 1) {
            esc_ = c == '[' ? 2 : 0;
        } else if (c >= 0x40 && c <= 0x7E) {
            esc_ = 0;
        }
    }

    int esc_ = 0;
    int master_ = -1;
    std::string slave_name_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string seen_;
    std::size_t cursor_ = 0;
};

// The door in a session of its own with the sysop pty as its controlling
// terminal and its standard input, output and error.
pid_t start_door_on_terminal(const std::string& dir, const std::string& tty) {
    std::vector<std::string> env_s;
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        bool drop = false;
        for (const char* n : {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "COMSPEC=", "DOOR_LINE_", "PATH="})
            drop = drop || v.rfind(n, 0) == 0;
        if (!drop) env_s.push_back(v);
    }
    const char* path = std::getenv("PATH");
    env_s.push_back(std::string("PATH=") + TAVLEN_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin"));
    env_s.push_back("TERM=xterm");
    std::erase_if(env_s, [](const std::string& v) { return v.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    env_s.push_back("XDG_RUNTIME_DIR=" + runtime_dir_for(dir));
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = std::string(TAVLEN_BIN_DIR) + "/tavlen";

    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    int fd = ::open(tty.c_str(), O_RDWR);
    if (fd < 0) ::_exit(126);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    char* argv[] = {program.data(), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
}

int wait_status(pid_t pid, int timeout_ms) {
    int status = 0;
    bool done = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

class ChatHangup : public ::testing::TestWithParam<Way> {};

TEST_P(ChatHangup, DoorEndsCleanly) {
    const Way way = GetParam();
    const Moment chat{"chat", {}, {}};
    PtyEnd caller_line;
    PtyEnd sysop;
    ASSERT_FALSE(caller_line.slave_name().empty());
    ASSERT_FALSE(sysop.slave_name().empty());
    NodeDir node;
    prepare(node, "CallerLine " + caller_line.slave_name());

    pid_t pid = start_door_on_terminal(node.path(), sysop.slave_name());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(caller_line.wait_text("mins)? ", reach_ms)) << caller_line.seen() << "\nsysop:\n" << sysop.seen();
    sysop.send("\x1b" "c");   // Alt-C, the chat key
    ASSERT_TRUE(caller_line.wait_text("placed you in chat mode", reach_ms)) << caller_line.seen();
    caller_line.send("hello");
    ASSERT_TRUE(caller_line.wait_text("hello", reach_ms)) << caller_line.seen();

    auto cut = Clock::now();
    switch (way) {
    case Way::hang_up: caller_line.close(); break;
    case Way::sighup: ::kill(pid, SIGHUP); break;
    case Way::sigterm: ::kill(pid, SIGTERM); break;
    }
    int status = wait_status(pid, exit_wait_ms);
    long took = ms_since(cut);
    check_aftermath(node, chat, way, status, took);
}

INSTANTIATE_TEST_SUITE_P(Chat, ChatHangup, ::testing::Values(Way::hang_up, Way::sighup, Way::sigterm),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(way_name(info.param));
                         });

}  // namespace
}  // namespace dk::testing
