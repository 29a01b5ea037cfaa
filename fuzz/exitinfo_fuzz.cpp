// EXITINFO.BBS on any bytes, read with a sound DORINFO1.DEF beside it and
// written back when the door ends at once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dk::fuzz::write_file("EXITINFO.BBS", std::string_view(reinterpret_cast<const char*>(data), size));
    dk::fuzz::write_file("DORINFO1.DEF",
                         "THE BBS\r\nJOHN\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\n"
                         "SOMEWHERE\r\n1\r\n50\r\n45\r\n");
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform& fake) {
        dk::set_text(dk::control.bbs_dir, dk::fuzz::scratch_dir());
        fake.clock.advance(0);
        dk::start();
        fake.clock.advance(90);
        dk::leave(10, false);
    });
    dk::fuzz::remove_scratch_files();
    return 0;
}
