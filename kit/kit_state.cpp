#include "kit/kit_state.h"

#include "kit/screen/local_screen.h"

namespace dk {

ControlRecord control;

void reset_kit_for_tests() {
    reset_phase();
    reset_start_state();
    reset_config_state();
    reset_dropfile_state();
    reset_output_state();
    reset_poll_state();
    reset_status_line_state();
    reset_chat_state();
    reset_console_state();
    reset_line_choice_state();
    reset_run_state();
    reset_show_file_state();
    reset_leave_state();
    // The sysop's screen as the kit drew it.
    screen::local_screen().reset();
}

}  // namespace dk
