#include "door/open_failure.h"

#include <string>

#include "door/node_log.h"
#include "kit/kit.h"
#include "kit/screen/local_screen.h"

namespace tavlen {

void fail_to_open(std::string_view path, std::string_view event) {
    auto& screen = dk::screen::local_screen();
    screen.clear_window();
    screen.go_to(12, 1);
    std::string text = "\aError Opening ";
    text.append(path);
    text.append("!\a");
    dk::sysop_message(text);
    log_event(event);
    dk::leave(12, false);
}

}  // namespace tavlen
