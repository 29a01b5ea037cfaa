// The local ANSI/AVATAR emulation on any bytes: nothing may be written
// outside the 80 x 25 screen and the cursor must stay on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/screen/emulator.h"
#include "kit/screen/local_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dk::screen::LocalScreen screen;
    dk::screen::Emulator emulator(screen);
    emulator.reset();
    for (std::size_t i = 0; i < size; ++i) {
        emulator.feed(data[i]);
        int row = screen.cursor_row(), col = screen.cursor_col();
        if (row < 1 || row > dk::screen::screen_height || col < 1 || col > dk::screen::screen_width + 1)
            std::abort();
    }
    return 0;
}
