// A kit that is running for a caller, without dk::start's drop-file work:
// the background duties' tests drive it on the fake clock, line and keys.
#pragma once

#include <functional>
#include <string>

#include "kit/kit.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {

class BackgroundTest : public KitTest {
protected:
    // A caller on the line at 2400 bps (remote) or at the local keyboard.
    void begin(bool remote, std::int16_t minutes = 30) {
        control.baud = remote ? 2400 : 0;
        start_state.saved_baud = control.baud;
        if (remote) fake.line.open(2400);
        control.minutes_left = minutes;
        control.node_number = 1;
        apply_kit_text_defaults();
        apply_personality_style();
        output_state.keys.allocate(256);
        start_state.start_time = steady_seconds();
        start_state.minutes_at_start = minutes;
        set_phase_for_tests(Phase::running);
        start_background_timers(steady_seconds());
    }

    static int count(const std::string& haystack, const std::string& needle) {
        int n = 0;
        for (auto at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + needle.size()))
            ++n;
        return n;
    }

    // The keys waiting in the kit's queue, taken out.
    static std::string queued() {
        std::string keys;
        while (const auto key = output_state.keys.pop()) keys += static_cast<char>(*key);
        return keys;
    }

    // The row of the local screen holding `text`, or 0.
    static int row_with(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (std::string(screen::local_screen().row_text(r)).find(text) != std::string::npos) return r;
        return 0;
    }

    static constexpr std::uint16_t alt_c = 0x2E00, alt_d = 0x2000, alt_h = 0x2300, alt_j = 0x2400,
                                   alt_k = 0x2500, alt_l = 0x2600, alt_n = 0x3100, up = 0x4800,
                                   down = 0x5000, f1 = 0x3B00, f9 = 0x4300, f10 = 0x4400;
};

}  // namespace dk::testing
