// The listing scanner on any bytes as an SFFILES.BBS. The first byte picks
// STRIPHEADER 0 or 1 and whether only new files are wanted (from a start
// date taken from the next bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/list_builder.h"
#include "door/program_settings.h"
#include "fuzz/fuzz_support.h"
#include "kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint8_t mode = data[0];
    auto two_digits = [](std::uint8_t b, char (&out)[3]) {
        out[0] = static_cast<char>('0' + (b / 10) % 10);
        out[1] = static_cast<char>('0' + b % 10);
        out[2] = '\0';
    };
    dk::fuzz::write_file("SFFILES.BBS",
                         std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform&) {
        dk::control.local_mode = 1;
        dk::start();
        dk::control.node_number = 1;
        tavlen::settings = {};
        tavlen::settings.strip_header = mode & 1;
        tavlen::selection = {};
        tavlen::selection.new_files_only = (mode & 2) != 0;
        two_digits(data[1], tavlen::selection.start_month);
        two_digits(data[2], tavlen::selection.start_day);
        two_digits(data[3], tavlen::selection.start_year);
        tavlen::open_list_file();
        tavlen::scan_area_listing(dk::fuzz::scratch_file("SFFILES.BBS"), 1);
        tavlen::close_list_file();
    });
    dk::fuzz::remove_scratch_files();
    return 0;
}
