// SFFAREA.DAT on any bytes: every record is read, tested for access and
// given its listing path, with BBSDISPLAY taken from the input too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/area_catalogue.h"
#include "door/program_settings.h"
#include "fuzz/fuzz_support.h"
#include "kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // The first line (up to 300 bytes) is BBSDISPLAY, the rest the file.
    std::size_t nl = in.find('\n');
    if (nl == std::string_view::npos || nl > 300) nl = 0;
    std::string display(in.substr(0, nl));
    dk::fuzz::write_file("SFFAREA.DAT", in.substr(nl ? nl + 1 : 0));
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform&) {
        dk::control.local_mode = 1;
        dk::start();
        tavlen::settings = {};
        dk::set_text(tavlen::settings.area_file_path, dk::fuzz::scratch_file("SFFAREA.DAT"));
        dk::set_text(tavlen::settings.display_dir, display);
        std::uint32_t count = tavlen::open_area_catalogue();
        for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
            if (!tavlen::read_area(i)) continue;
            const tavlen::AreaRecord& area = tavlen::current_area;
            (void)tavlen::area_visible(area, static_cast<std::uint16_t>(i * 7));
            std::string path = tavlen::listing_path(area, i);
            if (path.size() > 80) __builtin_trap();  // the path buffer holds 81 bytes
            (void)tavlen::area_title(area).size();
        }
        tavlen::close_area_catalogue();
    });
    dk::fuzz::remove_scratch_files();
    return 0;
}
