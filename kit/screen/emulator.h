// The local ANSI X3.64 and AVATAR/0+ emulation used for display files:
// a byte-at-a-time state machine that draws on a LocalScreen. Garbage and
// unknown sequences return it to the ground state; it never moves the
// cursor off the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kit/screen/local_screen.h"

namespace dk::screen {

class Emulator {
public:
    explicit Emulator(LocalScreen& screen) : screen_(screen) {}
    void reset();                                 // attribute 7, ground state
    void feed(std::uint8_t byte);
    void feed(std::string_view bytes);

private:
    friend struct EmulatorTables;
    LocalScreen& screen_;
    int state_ = 0;
    std::array<int, 16> params_{};
    int param_count_ = 0;
    int saved_row_ = 1, saved_col_ = 1;
    bool insert_mode_ = false;
    std::array<std::uint8_t, 256> avt_buf_{};
    int avt_len_ = 0;
    int avt_need_ = 0;
    std::uint8_t avt_cmd_ = 0;     // the Ctrl-V command whose bytes are collected
    bool csi_private_ = false;     // a ? = < > marker: only h and l then count
};

}  // namespace dk::screen
