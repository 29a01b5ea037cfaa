// Text for the sysop's eyes: the caller's line may be standard output, so
// nothing of this goes there.
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

void sysop_message(std::string_view text) {
    auto& screen = screen::local_screen();
    // Such text was written for a console that starts a line feed at the
    // left edge, so a bare "\n" is "\r\n" on the local screen.
    std::uint8_t previous = 0;
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == '\n' && previous != '\r') screen.put_char('\r');
        screen.put_char(byte);
        previous = byte;
    }
    auto& platform = platform::current();
    if (platform.console != nullptr) {
        platform.console->report(text);
        // Drawn now: such a message often comes right before the end.
        if (platform.console->present()) platform.console->draw(screen);
    }
}

std::string local_path(std::string_view path) {
    std::string local = dos_path::resolve(path);
    while (local.compare(0, 2, "./") == 0) local.erase(0, 2);
    if (local == ".") local.clear();
    if (!local.empty() && local[0] == '/') return local;
    std::string here = platform::current().process->current_dir();
    if (local.empty()) return here;
    if (here.empty() || here.back() != '/') here += '/';
    return here + local;
}

}  // namespace dk
