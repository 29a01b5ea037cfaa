// Fakes of the platform seam for tests: a caller's line that records what
// the door sent and hands out scripted input, a clock that only moves when
// told or when the door waits, a keyboard with queued keys, a console that
// records the sysop's messages, and a process whose exit throws.
//
// The fakes fail on purpose: the line can lose carrier at its Nth send or
// poll, once or for good, so hang-ups at an exact point are testable; the
// files (real ones, in whatever directory the test uses) can fail the Nth
// call of a kind, once or for good, so a full disk or a failed rename is.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/platform/seam.h"

namespace dk::platform {

// Thrown by FakeProcess::exit; carries the exit status.
struct ProcessExit {
    int status;
};

// The steady clock and the calendar start equal; set() and step_calendar()
// move the calendar alone, as NTP or a sysop setting the date would.
class FakeClock : public Clock {
public:
    std::int64_t now() override { return (now_ms_ + calendar_offset_ms_) / 1000; }
    std::int64_t monotonic_ms() override { return now_ms_; }
    std::uint32_t ticks() override { return static_cast<std::uint32_t>(now_ms_ * 182 / 10000); }
    std::tm local_time() override;
    // A wait moves the clock on by the timeout (at most max_wait_ms), and
    // runs on_wait first so a test can feed input "while the door waits".
    void wait(int timeout_ms, bool for_output) override;
    // Every pass looks, unless steady_stamp: then the stamp changes only
    // when the clock moves or waits, as a real clock's does.
    std::uint64_t pass_stamp() override {
        if (!steady_stamp) return Clock::pass_stamp();
        return static_cast<std::uint64_t>(now_ms_) ^ (static_cast<std::uint64_t>(waits) << 40);
    }
    bool steady_stamp = false;

    void set(std::int64_t calendar_seconds) { calendar_offset_ms_ = calendar_seconds * 1000 - now_ms_; }
    void step_calendar(std::int64_t seconds) { calendar_offset_ms_ += seconds * 1000; }
    void advance_ms(std::int64_t ms) { now_ms_ += ms; }
    void advance(std::int64_t seconds) { now_ms_ += seconds * 1000; }
    int waits = 0;
    std::int64_t max_wait_ms = 1000;
    std::function<void()> on_wait;

private:
    std::int64_t now_ms_ = 800000000LL * 1000;  // some day in 1995
    std::int64_t calendar_offset_ms_ = 0;
};

class FakeLine : public Line {
public:
    bool open(std::uint32_t baud) override;
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    std::size_t send(const std::uint8_t* data, std::size_t n) override;
    std::size_t bytes_waiting() override;
    int read_byte() override;
    bool carrier() override;
    void set_dtr(bool up) override;
    bool output_pending() override { return full || pending_ > 0; }
    void discard_output() override { pending_ = 0; ++discards; }
    void discard_input() override { input.clear(); }
    LineHandoff release() override { released = true; return {100, 101}; }
    void reclaim() override { released = false; }
    int input_descriptor() const override { return open_ ? 100 : -1; }
    bool passes_bytes_unchanged() const override { return clean; }
    bool clean = false;   // what passes_bytes_unchanged() says

    // Caller's input, served byte by byte.
    std::deque<std::uint8_t> input;
    void type(const std::string& s) { for (char c : s) input.push_back(static_cast<std::uint8_t>(c)); }
    // Everything the door sent, and in how many sends.
    std::string sent;
    int sends = 0;
    bool has_carrier = true;
    // Carrier drops at the Nth call of carrier() from now (0: never).
    int drop_carrier_after = 0;
    // With pending_per_send, each send leaves that many "unsent" bytes that
    // drain one per output_pending() call.
    int pending_per_send = 0;
    // A caller who has stopped reading: send() takes nothing.
    bool full = false;
    // A slow caller: each send() takes nothing the first time it is tried.
    bool slow = false;
    bool open_ = false;
    std::uint32_t opened_baud = 0;
    bool dtr = true;
    int dtr_drops = 0;
    int discards = 0;
    bool released = false;

    // --- what the line learns of the caller's terminal -------------------
    std::uint16_t caller_rows() const override { return rows; }
    std::uint16_t rows = 0;
    // The caller's window becomes resize_rows high at the Nth send (0: never).
    int resize_at_send = 0;
    std::uint16_t resize_rows = 0;

private:
    int pending_ = 0;
    int carrier_calls_ = 0;
    bool slow_refused_ = false;
};

class FakeKeyboard : public Keyboard {
public:
    bool key_waiting() override { return !keys.empty(); }
    std::uint16_t read_key() override;
    void press(std::uint16_t key) { keys.push_back(key); }
    void type(const std::string& s) { for (char c : s) keys.push_back(static_cast<std::uint8_t>(c)); }
    bool at_end() const override { return ended && keys.empty(); }
    std::deque<std::uint16_t> keys;
    bool ended = false;   // the terminal is gone once the keys are read
    // An attached console that went away (once).
    bool console_left() override { return std::exchange(left, false); }
    bool left = false;
};

class FakeConsole : public Console {
public:
    bool present() const override { return has_terminal; }
    void draw(const screen::LocalScreen&) override { ++draws; }
    void report(std::string_view text) override { reports.append(text); }
    void suspend() override { ++suspends; }
    void resume() override { ++resumes; }
    void restore() override { ++restores; }
    void set_status(const NodeStatus& s) override { statuses.push_back(s); }
    bool has_terminal = false;
    std::vector<NodeStatus> statuses;
    std::string reports;
    int draws = 0, suspends = 0, resumes = 0, restores = 0;
};

class FakeProcess : public Process {
public:
    bool get_env(const char* name, std::string& value) override;
    std::string current_dir() override;
    bool change_dir(const std::string& path) override;
    bool run_child(const ChildSpec& child) override;
    [[noreturn]] void exit(int status) override;
    void at_exit(void (*fn)()) override { exit_handlers.push_back(fn); }
    bool take_hangup_signal() override { bool s = hangup; hangup = false; return s; }
    bool take_terminate_signal() override { bool s = terminate; terminate = false; return s; }
    HandleKind handle_kind(int fd) override {
        auto it = handles.find(fd);
        return it == handles.end() ? HandleKind::closed : it->second;
    }
    std::string command_problem(const std::string& name, const std::string&) override {
        auto it = command_problems.find(name);
        return it == command_problems.end() ? std::string() : it->second;
    }

    std::map<std::string, std::string> env;
    std::map<int, HandleKind> handles;   // the descriptors the door "inherited"; others are closed
    std::map<std::string, std::string> command_problems;  // programs that cannot be run, and why
    std::vector<ChildSpec> children;
    // What a child run does (on the fake clock, say); its result is
    // returned. The child's exit status is 0 unless it sets another.
    std::function<bool(const ChildSpec&)> on_child;
    std::vector<void (*)()> exit_handlers;
    bool hangup = false, terminate = false;
    // change_dir and current_dir work on the real process's directory.
};

// --- files ------------------------------------------------------------------

enum class FileCall : std::uint8_t {
    open, read, write, seek, truncate, sync, close, stat, set_mode, lock, rename, unlink, scan_dir,
};
constexpr int file_call_kinds = 13;

// A failure on purpose: the nth call of a kind from when it was planned
// (counting only calls on a path that holds path_part, when one is given;
// a call on a descriptor has the path it was opened with, a rename both of
// its paths) fails with `error`; with for_good, so does every later one.
// With partial, the nth write instead writes half of its bytes and says
// so, as a disk that fills up does, and the write after it is the one that
// fails.
struct FileFault {
    FileCall call = FileCall::write;
    int nth = 1;
    int error = EIO;
    bool for_good = false;
    std::string path_part;
    bool partial = false;
};

// Real files through the POSIX backend, with the failures planned.
class FakeFiles : public Files {
public:
    void fail(FileFault fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        planned_.push_back({std::move(fault)});
    }
    void clear_faults() {
        std::lock_guard<std::mutex> lock(mutex_);
        planned_.clear();
    }
    // Calls of a kind made so far, or only those on paths holding path_part.
    int calls(FileCall call, const std::string& path_part = "") const;
    // Calls failed on purpose so far.
    int failures = 0;

    FileResult open(const std::string& path, unsigned flags, unsigned mode) override;
    FileResult read(int fd, void* buf, std::size_t n) override;
    FileResult write(int fd, const WritePiece* pieces, int count) override;
    FileResult seek(int fd, std::int64_t offset, int whence) override;
    FileResult truncate(int fd, std::int64_t length) override;
    FileResult sync(int fd) override;
    FileResult close(int fd) override;
    FileResult stat(int fd, FileInfo& info) override;
    FileResult stat_path(const std::string& path, FileInfo& info, bool follow_links) override;
    FileResult set_mode(int fd, unsigned mode) override;
    FileResult lock(int fd) override;
    FileResult rename(const std::string& from, const std::string& to) override;
    FileResult unlink(const std::string& path) override;
    FileResult scan_dir(const std::string& dir, const std::function<bool(std::string_view)>& each) override;

private:
    struct Planned {
        FileFault fault;
        int seen = 0;
        bool fired = false;
    };
    enum class Verdict { go, fail, half };
    // Counts the call and says whether a planned failure takes it.
    Verdict decide(FileCall call, const std::string& path, int* error);
    // The call made for real, unless a planned failure takes it.
    template <typename Real>
    FileResult pass(FileCall call, const std::string& path, Real real) {
        int error = 0;
        if (decide(call, path, &error) == Verdict::fail) return {-1, error};
        return real();
    }
    std::string path_of(int fd) const;

    // A file written behind (DosFile::write_behind) is written from a
    // thread of its own: the bookkeeping is shared under this lock.
    mutable std::mutex mutex_;
    std::vector<Planned> planned_;
    std::map<int, std::string> open_paths_;
    std::map<std::pair<int, std::string>, int> counts_;
};

// All six fakes, installed as the current platform while it lives; the
// previous platform comes back when it goes.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakeLine line;
    FakeClock clock;
    FakeKeyboard keyboard;
    FakeConsole console;
    FakeProcess process;
    FakeFiles files;

private:
    Platform previous_;
};

}  // namespace dk::platform
