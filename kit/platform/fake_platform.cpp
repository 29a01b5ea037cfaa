#include "kit/platform/fake_platform.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace dk::platform {

// The calendar is broken down as UTC, so the machine's time zone has no effect on the result.
std::tm FakeClock::local_time() {
    std::time_t t = static_cast<std::time_t>(now());
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

void FakeClock::wait(int timeout_ms, bool) {
    ++waits;
    if (on_wait) on_wait();
    // A negative timeout counts as the longest wait, and 0 still moves time by 1 ms so that
    // polling loops reach their deadlines. With the default maximum of 1000, both -1 and 5000 give
    // 1000.
    std::int64_t step = timeout_ms < 0 ? max_wait_ms : timeout_ms;
    if (step > max_wait_ms) step = max_wait_ms;
    if (step < 1) step = 1;
    now_ms_ += step;
}

bool FakeLine::open(std::uint32_t baud) {
    open_ = true;
    opened_baud = baud;
    return true;
}

std::size_t FakeLine::send(const std::uint8_t* data, std::size_t n) {
    if (full) return 0;
    if (slow && !slow_refused_) {
        slow_refused_ = true;
        return 0;
    }
    slow_refused_ = false;
    sent.append(reinterpret_cast<const char*>(data), n);
    ++sends;
    if (sends == resize_at_send) rows = resize_rows;
    pending_ += pending_per_send;
    return n;
}

std::size_t FakeLine::bytes_waiting() { return input.size(); }

int FakeLine::read_byte() {
    if (input.empty()) return -1;
    int b = input.front();
    input.pop_front();
    return b;
}

bool FakeLine::carrier() {
    // The count moves only while a drop is planned. On a fresh line with 3, two polls still report
    // carrier and the third reports it lost.
    if (drop_carrier_after > 0 && ++carrier_calls_ >= drop_carrier_after) {
        has_carrier = false;
        drop_carrier_after = 0;
    }
    // Unsent bytes drain here, one for each poll of the carrier, so waiting for output_pending()
    // to clear relies on these polls.
    if (pending_ > 0 && pending_per_send > 0) --pending_;
    return has_carrier;
}

void FakeLine::set_dtr(bool up) {
    if (dtr && !up) ++dtr_drops;
    dtr = up;
}

std::uint16_t FakeKeyboard::read_key() {
    if (keys.empty()) return 0;
    std::uint16_t k = keys.front();
    keys.pop_front();
    return k;
}

bool FakeProcess::get_env(const char* name, std::string& value) {
    auto it = env.find(name);
    if (it == env.end()) return false;
    value = it->second;
    return true;
}

std::string FakeProcess::current_dir() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return ".";
    return buf;
}

bool FakeProcess::change_dir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

bool FakeProcess::run_child(const ChildSpec& child) {
    children.push_back(child);
    if (child.exit_status != nullptr) *child.exit_status = 0;
    return on_child ? on_child(child) : true;
}

// Throwing keeps the [[noreturn]] promise; the registered exit handlers are not run.
void FakeProcess::exit(int status) { throw ProcessExit{status}; }

// --- files ------------------------------------------------------------------

int FakeFiles::calls(FileCall call, const std::string& path_part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [key, count] : counts_)
        if (key.first == static_cast<int>(call) && key.second.find(path_part) != std::string::npos) n += count;
    return n;
}

// Each matching fault keeps its own count, so the loop goes on after a verdict. Failing outranks
// half, and of several failing faults the last one planned sets the error. Only write() acts on
// half; pass() lets such a call through whole.
FakeFiles::Verdict FakeFiles::decide(FileCall call, const std::string& path, int* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[{static_cast<int>(call), path}];
    Verdict verdict = Verdict::go;
    for (Planned& p : planned_) {
        const FileFault& f = p.fault;
        if (f.call != call || path.find(f.path_part) == std::string::npos) continue;
        if (p.fired && !f.for_good) continue;
        // With nth 2 and partial, the first matching write is whole, the second is cut in half and
        // the third fails.
        const int nth = f.partial ? f.nth + 1 : f.nth;
        ++p.seen;
        if (f.partial && p.seen == f.nth) {
            if (verdict == Verdict::go) verdict = Verdict::half;
            continue;
        }
        if (p.seen < nth) continue;
        p.fired = true;
        *error = f.error;
        verdict = Verdict::fail;
    }
    if (verdict == Verdict::fail) ++failures;
    return verdict;
}

// An unknown descriptor gives an empty path, which matches only faults planned without a
// path_part. Callers must not hold the mutex, as it is taken here.
std::string FakeFiles::path_of(int fd) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = open_paths_.find(fd);
    return it == open_paths_.end() ? std::string() : it->second;
}

FileResult FakeFiles::open(const std::string& path, unsigned flags, unsigned mode) {
    int error = 0;
    if (decide(FileCall::open, path, &error) == Verdict::fail) return {-1, error};
    FileResult r = posix_files().open(path, flags, mode);
    if (r.ok()) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_paths_[static_cast<int>(r.value)] = path;
    }
    return r;
}

FileResult FakeFiles::read(int fd, void* buf, std::size_t n) {
    return pass(FileCall::read, path_of(fd), [&] { return posix_files().read(fd, buf, n); });
}

FileResult FakeFiles::write(int fd, const WritePiece* pieces, int count) {
    int error = 0;
    const Verdict v = decide(FileCall::write, path_of(fd), &error);
    if (v == Verdict::fail) return {-1, error};
    if (v == Verdict::half) {
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) total += pieces[i].size;
        // Half of the bytes, as far as they go piece by piece.
        std::size_t left = total / 2;
        // Pieces of 6 and 10 bytes make 16, so 6 and then 2 are kept.
        std::vector<WritePiece> cut;
        for (int i = 0; i < count && left > 0; ++i) {
            const std::size_t n = pieces[i].size < left ? pieces[i].size : left;
            cut.push_back({pieces[i].data, n});
            left -= n;
        }
        // A total of 0 or 1 byte halves to nothing: a success of zero bytes, without a real call.
        if (cut.empty()) return {0, 0};
        return posix_files().write(fd, cut.data(), static_cast<int>(cut.size()));
    }
    return posix_files().write(fd, pieces, count);
}

FileResult FakeFiles::seek(int fd, std::int64_t offset, int whence) {
    return pass(FileCall::seek, path_of(fd), [&] { return posix_files().seek(fd, offset, whence); });
}

FileResult FakeFiles::truncate(int fd, std::int64_t length) {
    return pass(FileCall::truncate, path_of(fd), [&] { return posix_files().truncate(fd, length); });
}

FileResult FakeFiles::sync(int fd) {
    return pass(FileCall::sync, path_of(fd), [&] { return posix_files().sync(fd); });
}

FileResult FakeFiles::close(int fd) {
    int error = 0;
    const std::string path = path_of(fd);
    {
        // Forgotten before the real close, because another thread may be given the same number
        // right after it and its new path must stay.
        std::lock_guard<std::mutex> lock(mutex_);
        open_paths_.erase(fd);
    }
    // A failed close has closed the descriptor all the same, as on Linux.
    FileResult r = posix_files().close(fd);
    if (decide(FileCall::close, path, &error) == Verdict::fail) return {-1, error};
    return r;
}

FileResult FakeFiles::stat(int fd, FileInfo& info) {
    return pass(FileCall::stat, path_of(fd), [&] { return posix_files().stat(fd, info); });
}

FileResult FakeFiles::stat_path(const std::string& path, FileInfo& info, bool follow_links) {
    return pass(FileCall::stat, path, [&] { return posix_files().stat_path(path, info, follow_links); });
}

FileResult FakeFiles::set_mode(int fd, unsigned mode) {
    return pass(FileCall::set_mode, path_of(fd), [&] { return posix_files().set_mode(fd, mode); });
}

FileResult FakeFiles::lock(int fd) {
    return pass(FileCall::lock, path_of(fd), [&] { return posix_files().lock(fd); });
}

FileResult FakeFiles::rename(const std::string& from, const std::string& to) {
    // Both names form one key, so a path_part can match either of them.
    return pass(FileCall::rename, from + "\n" + to, [&] { return posix_files().rename(from, to); });
}

FileResult FakeFiles::unlink(const std::string& path) {
    return pass(FileCall::unlink, path, [&] { return posix_files().unlink(path); });
}

FileResult FakeFiles::scan_dir(const std::string& dir, const std::function<bool(std::string_view)>& each) {
    return pass(FileCall::scan_dir, dir, [&] { return posix_files().scan_dir(dir, each); });
}

// The old platform is saved before install() replaces it. Nested fakes must end in reverse order.
FakePlatform::FakePlatform() : previous_(current()) {
    install(Platform{&line, &clock, &keyboard, &console, &process, &files});
}

FakePlatform::~FakePlatform() { install(previous_); }

}  // namespace dk::platform
