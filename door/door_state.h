// The door's state, module by module, and the one reset the tests use.
//
//   module            header                   state
//   program settings  door/program_settings.h  settings (the configuration's own keywords)
//   list builder      door/list_builder.h      selection (what to build), list_build_state
//   area catalogue    door/area_catalogue.h    area_catalogue_state, current_area
//   node log          door/node_log.h          node_log_state
//   archive menu      door/archive_menu.h      send_file_name (for the protocol menu)
//   start-up          door/startup.h           config_path_buffer (control.config_path's text)
//   work files        door/work_files.h        work_files_state (the node directory)
#pragma once

namespace tavlen {

// Closes what the door has open (the list and the node log are kept on
// disk) and puts every door module's state, then the kit's
// (dk::reset_kit_for_tests), back to what it is before the first start.
void reset_door_for_tests();

}  // namespace tavlen
