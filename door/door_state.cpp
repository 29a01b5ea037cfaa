#include "door/door_state.h"

#include "door/archive_menu.h"
#include "door/area_catalogue.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/program_settings.h"
#include "door/startup.h"
#include "door/work_files.h"
#include "kit/kit.h"

namespace tavlen {

void reset_door_for_tests() {
    settings = ProgramSettings{};
    reset_list_build_state();
    reset_area_catalogue_state();
    reset_node_log_state();
    send_file_name[0] = '\0';
    reset_work_files_state();
    config_path_buffer[0] = '\0';
    dk::reset_kit_for_tests();
}

}  // namespace tavlen
