// What the door's tests share: a fixture with the kit running on the fake
// platform in a fresh directory, and small builders for a BBS's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "door/archive_menu.h"
#include "door/area_catalogue.h"
#include "door/door_state.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/program_settings.h"
#include "kit/control.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace tavlen::testing {

using dk::testing::exit_status;

// "\n" as DOS text files store it.
inline std::string dos(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// What the caller saw, without the ANSI colour sequences and form feeds.
inline std::string plain(const std::string& sent) {
    std::string out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            i += 2;
            while (i < sent.size() && !((sent[i] >= 'A' && sent[i] <= 'Z') || (sent[i] >= 'a' && sent[i] <= 'z'))) ++i;
            continue;
        }
        if (sent[i] == '\x0c') continue;
        out.push_back(sent[i]);
    }
    return out;
}

inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

class DoorTest : public dk::testing::KitTest {
protected:
    DoorTest() : here_(dir.path()) {
        reset_door_for_tests();
        resume_kit();
        dk::control.node_number = 1;
        dk::control.baud = 38400;
        dk::control.port_number = 0;
        dk::control.ansi_mode = 1;
        dk::control.minutes_left = 60;
        dk::control.security_level = 100;
        dk::control.page_pausing = 0;
        dk::control.inactivity_timeout = 200;
        dk::set_text(dk::control.bbs_name, "Test BBS");
        dk::set_text(dk::control.caller_name, "John Smith");
        dk::set_text(dk::control.log_file_name, "DOOR.LOG");
        fake.line.open(38400);
        fake.console.has_terminal = false;
    }
    ~DoorTest() override { reset_door_for_tests(); }

    // Writes SFFAREA.DAT from the records and opens it as the door would.
    void catalogue(const std::vector<AreaFields>& areas, const std::string& name = "SFFAREA.DAT") {
        std::string bytes;
        for (const auto& a : areas) {
            AreaRecord r = make_area_record(a);
            bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        }
        dir.write(name, bytes);
        dk::set_text(settings.area_file_path, name);
        open_area_catalogue();
    }

    static AreaFields area(const std::string& title, const std::string& directory,
                           std::uint16_t level = 0) {
        AreaFields a;
        a.title = title;
        a.directory = directory;
        a.access_level = level;
        return a;
    }

    void mkdir(const std::string& name) const { std::system(("mkdir -p '" + dir.file(name) + "'").c_str()); }

    // Copies a fixture BBS from tests/fixtures into the test's directory.
    void copy_fixture(const std::string& name) const {
        std::string cmd = "cp -R '" TAVLEN_SOURCE_DIR "/tests/fixtures/" + name + "/.' '" + dir.path() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // The kit as dk::start leaves it for a remote caller at 38,400 bps; also
    // after a dk::leave, so one test can end the door more than once.
    void resume_kit() {
        dk::set_phase_for_tests(dk::Phase::running);
        dk::start_state.saved_baud = 38400;
        dk::start_background_timers(dk::steady_seconds());
    }

    // The caller types these keys one at a time, each when the door waits
    // for input (the menus discard keys typed ahead, and a scan takes any
    // key waiting as a request to abort).
    void script(const std::string& keys) {
        pending_keys_ = keys;
        fake.clock.on_wait = [this] {
            if (pending_keys_.empty()) return;
            fake.line.type(pending_keys_.substr(0, 1));
            pending_keys_.erase(0, 1);
        };
    }

    // Moves the fake clock and starts the kit's watches afresh from there,
    // as if the call began at that moment.
    void set_clock(std::int64_t calendar_seconds) {
        fake.clock.set(calendar_seconds);
        dk::start_background_timers(dk::steady_seconds());
    }

    std::string node_log() const { return dir.read("TAVLEN.1"); }
    bool exists(const std::string& name) const { return std::ifstream(dir.file(name)).good(); }
    std::string caller_saw() const { return plain(fake.line.sent); }

    dk::testing::TempDir dir;

private:
    dk::testing::ChangeDir here_;
    std::string pending_keys_;
};

}  // namespace tavlen::testing
