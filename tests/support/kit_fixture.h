// A test fixture with the kit reset and the fake platform installed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/control.h"
#include "kit/kit_state.h"
#include "kit/platform/fake_platform.h"
#include "kit/screen/local_screen.h"

namespace dk::testing {

// Runs f and gives the exit status the door ended with (the fake process's
// exit throws it), or -1 when the door did not end.
inline int exit_status(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::ProcessExit& e) {
        return e.status;
    }
    return -1;
}

class KitTest : public ::testing::Test {
protected:
    KitTest() {
        dk::control.reset();
        dk::reset_kit_for_tests();
    }
    // The kit as if started for a remote caller at 2400 bps with an hour
    // left (terminal flags left to the test), its watches quiet: no minute
    // ticks, no status refresh, no inactivity watch.
    void start_quiet_kit() {
        dk::set_phase_for_tests(dk::Phase::running);
        dk::control.baud = 2400;
        dk::control.minutes_left = 60;
        dk::control.inactivity_timeout = 0;
        dk::poll_state.seen_inactivity_timeout = 0;
        std::int64_t now = dk::steady_seconds();
        dk::poll_state.last_key_time = now;
        dk::poll_state.next_minute = now + 100000;
        dk::poll_state.next_status_refresh = now + 100000;
        dk::status_line_state.dirty = false;
        dk::output_state.keys.allocate(256);
    }
    platform::FakePlatform fake;
};

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// A whole file's bytes, or "<missing>" when it cannot be opened.
std::string read_path(const std::string& path);

// Changes the current directory for the life of the object.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& path);
    ~ChangeDir();

private:
    std::string previous_;
};

}  // namespace dk::testing
