// dk::print_coded on any text with colour codes. The first byte picks the
// caller's terminal and whether the codes are on; the rest is the text,
// formatted through "%s" so its colour codes are read after formatting,
// as they are for every argument the door prints.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/kit.h"
#include "kit/kit_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t mode = data[0];
    std::string format;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] != 0) format += static_cast<char>(data[i]);
    }
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform&) {
        dk::control.local_mode = 1;
        dk::start();
        dk::control.baud = 2400;
        dk::control.ansi_mode = mode & 1;
        dk::control.avatar_mode = (mode >> 1) & 1;
        if (mode & 4) dk::control.colour_char = 0;
        if (mode & 8) dk::control.colour_delimiter = 0;
        dk::print_coded("%s", format.c_str());
    });
    return 0;
}
