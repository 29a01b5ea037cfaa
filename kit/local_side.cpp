// What the program may ask of the sysop's side of the node, the clock and
// the configuration file's outcome without reaching the platform or a
// module's state: the local screen's cursor, the console's report, the
// local keyboard.
#include "kit/config.h"
#include "kit/kit.h"
#include "kit/output.h"
#include "kit/platform/seam.h"
#include "kit/screen/local_screen.h"

namespace dk {

std::tm local_time() { return platform::current().clock->local_time(); }

std::int64_t monotonic_ms() { return platform::current().clock->monotonic_ms(); }

void console_report(std::string_view text) {
    if (auto* console = platform::current().console) console->report(text);
}

void wait_local_key() {
    auto& platform = platform::current();
    if (platform.console == nullptr || !platform.console->present()) return;
    for (;;) {
        if (platform.keyboard->key_waiting()) return;
        poll();
        if (key_queued() || platform.keyboard->at_end()) return;
        idle_wait();
    }
}

ScreenPosition local_cursor() {
    const auto& screen = screen::local_screen();
    return {static_cast<std::int16_t>(screen.cursor_row()), static_cast<std::int16_t>(screen.cursor_col())};
}

void clear_local_window(std::int16_t row, std::int16_t col) {
    auto& screen = screen::local_screen();
    screen.clear_window();
    screen.go_to(row, col);
}

}  // namespace dk
