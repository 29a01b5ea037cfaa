#include "door/startup.h"

#include "door/area_catalogue.h"
#include "door/list_builder.h"
#include "door/node_log.h"
#include "door/program_settings.h"
#include "door/work_files.h"
#include "kit/control.h"
#include "kit/kit.h"

namespace tavlen {

char config_path_buffer[258] = "";

namespace {

void set_config_path(const char* config) {
    // Only null picks the default name; an empty string is copied as it is.
    dk::set_text(config_path_buffer, config != nullptr ? config : "TAVLEN.CFG");
    dk::control.config_path = config_path_buffer;
}

}  // namespace

void start_door(const CommandLine& command_line) {
    dk::set_text(dk::control.door_title, "Tavlen v1.21");
    set_config_path(command_line.config_path.c_str());
    dk::set_line_options(command_line.line);
    dk::set_call_options(command_line.call);
    dk::control.config_reader = dk::read_config;
    dk::control.personality_module = dk::select_personality;
    dk::control.on_config_line = on_program_keyword;
    dk::start();

    // dk::start put the kit's own defaults in these; ours win.
    dk::set_text(dk::control.more_prompt, "MORE: <S>top, <N>onstop, < ENTER > to continue?");
    dk::control.more_continue_key = '\n';
    dk::control.more_stop_key = 'S';
    dk::control.more_nonstop_key = 'N';
    dk::set_text(dk::control.status_help_line,
                 "    [\x18/\x19] +/- Minutes, [F1] Status ON, [F10] Status OFF, [Alt-N] Sysop Next    ");
    // The node directory is looked for as the drop file was.
    set_work_dir(command_line.call.drop_file);
    dk::control.on_leave = leave_door;
    dk::set_errorlevel_meaning(10, "back to the BBS");
    dk::set_errorlevel_meaning(11, "caller logged off");
    dk::set_errorlevel_meaning(12, "area file or list file could not be opened");

    open_node_log();
    open_area_catalogue();
}

int attach_to_node(int node, const char* config) {
    set_config_path(config);
    return dk::attach_console(node);
}

int list_running_nodes(const char* config) {
    set_config_path(config);
    return dk::list_nodes();
}

void leave_door() {
    keep_scanned_lines();
    // A list or archive left behind would be another caller's to find.
    remove_work_files();
    merge_node_log();
}

}  // namespace tavlen
