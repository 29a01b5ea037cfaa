// The configuration reader on any bytes, with a custom drop file: the input
// up to its first 0x00 byte is the configuration file, the rest the custom
// drop file it names; a fixed block of CustomFileLine lines of every type
// follows the configuration so the custom lines are read too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/kit.h"

namespace {

void on_keyword(const char* keyword, const char* value) {
    // The hook must always get NUL-terminated texts it can read.
    volatile std::size_t n = std::string_view(keyword).size() + std::string_view(value).size();
    (void)n;
}

const char* const line_types[] = {
    "Ignore", "ComPort", "FossilPort", "ModemBPS", "LocalMode", "UserName",
    "UserFirstName", "UserLastName", "Alias", "HoursLeft", "MinutesLeft",
    "SecondsLeft", "ANSI", "AVATAR", "PagePausing", "ScreenLength",
    "ScreenClearing", "Security", "City", "Node", "SysopName",
    "SysopFirstName", "SysopLastName", "SystemName", "RIP", "Nonsense",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t split = in.find('\0');
    std::string_view config = in.substr(0, split);
    std::string_view custom = split == std::string_view::npos ? std::string_view{} : in.substr(split + 1);

    std::string text = "CustomFileName CUSTOM.DAT\n";
    text.append(config);
    text += "\n";
    for (const char* type : line_types) {
        text += "CustomFileLine ";
        text += type;
        text += "\n";
    }
    dk::fuzz::write_file("TAVLEN.CFG", text);
    dk::fuzz::write_file("CUSTOM.DAT", custom);

    static std::string path;
    path = dk::fuzz::scratch_file("TAVLEN.CFG");
    dk::fuzz::run_with_fake_platform([&](dk::platform::FakePlatform&) {
        dk::control.config_path = path.c_str();
        dk::control.config_reader = dk::read_config;
        dk::control.personality_module = dk::select_personality;
        dk::control.on_config_line = on_keyword;
        dk::start();
    });
    dk::fuzz::remove_scratch_files();
    return 0;
}
