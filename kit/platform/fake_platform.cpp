#include "kit/platform/fake_platform.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace dk::platform {

std::tm FakeClock::local_time() {
    std::time_t t = static_cast<std::time_t>(now());
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

void FakeClock::wait(int timeout_ms, bool) {
    ++waits;
    if (on_wait) on_wait();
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
    sent.append(reinterpret_cast<const char*>(data), n);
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
    if (drop_carrier_after > 0 && ++carrier_calls_ >= drop_carrier_after) {
        has_carrier = false;
        drop_carrier_after = 0;
    }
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
    return on_child ? on_child(child) : true;
}

void FakeProcess::exit(int status) { throw ProcessExit{status}; }

FakePlatform::FakePlatform() : previous_(current()) {
    install(Platform{&line, &clock, &keyboard, &console, &process});
}

FakePlatform::~FakePlatform() { install(previous_); }

}  // namespace dk::platform
