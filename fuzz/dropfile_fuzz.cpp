// One drop-file format on any bytes: the input is written as that file into
// a node directory, the kit starts on it, and when it could read the file
// the door ends at once so the file is written back too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/kit.h"
#include "kit/kit_state.h"

namespace {

#if defined(DROPFILE_DORINFO)
const char* const file_name = "DORINFO1.DEF";
#elif defined(DROPFILE_CHAIN_TXT)
const char* const file_name = "CHAIN.TXT";
#elif defined(DROPFILE_SFDOORS_DAT)
const char* const file_name = "SFDOORS.DAT";
#elif defined(DROPFILE_DOOR_SYS)
const char* const file_name = "DOOR.SYS";
#elif defined(DROPFILE_CALLINFO_BBS)
const char* const file_name = "CALLINFO.BBS";
#elif defined(DROPFILE_DOOR32_SYS)
const char* const file_name = "DOOR32.SYS";
#else
#error "choose a drop-file format"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dk::fuzz::write_file(file_name, std::string_view(reinterpret_cast<const char*>(data), size));
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform&) {
        dk::set_text(dk::control.bbs_dir, dk::fuzz::scratch_dir());
        dk::start();
        dk::leave(10, true);
    });
    dk::fuzz::remove_scratch_files();
    return 0;
}
