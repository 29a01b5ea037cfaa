// The kit's start (start.cpp): what it keeps of the call from dk::start to
// the end, and what the other modules ask of it.
#pragma once

#include <cstdint>
#include <string>

#include "kit/kit.h"
#include "kit/platform/seam.h"

namespace dk {

struct StartState {
    bool safety_net_registered = false;
    std::uint8_t critical_errorlevel = 0;
    char drop_file_path[120] = "";
    char drop_file_dir[120] = "";
    std::int64_t start_time = 0;                   // steady seconds (steady_seconds())
    std::int16_t minutes_at_start = 0;
    std::uint32_t saved_baud = 0;
    LineOptions line_options;                      // the program's command line: wins
    CallOptions call_options;                      // the program's command line: wins
    std::uint16_t caller_rows_seen = 0;            // the caller's window rows last acted on
};

extern StartState start_state;
void reset_start_state();

// What the start found, for the rest of the call.
std::int64_t start_time();                        // steady seconds
std::int16_t minutes_at_start();                  // the caller's minutes then
std::uint32_t drop_file_baud();                   // the speed before LockedBPS, written back
const char* drop_file_path();                     // the drop file read ("" none)
const char* drop_file_dir();                      // its directory, separator included
const CallOptions& call_options();                // what the BBS's command line gave

// The rest of dk::start once the configuration file is read (the reader
// calls it): the drop file, the caller's time, the line, the watches and
// the local screen.
void start_after_config();

// Sets the screen length from the caller's window (his telnet client's
// report, his pty's size) when it has changed since the last look, where
// the drop file gives none. Every background pass looks.
void watch_caller_window();

// The caller's terminal before a drop file says otherwise: no graphics,
// screens cleared, page pausing on, 23 lines, 15 rings a page.
void apply_caller_defaults();
// What a drop file that names few fields starts from (the custom drop file,
// DOOR32.SYS): the caller defaults with ANSI on, no minutes, "Unknown User"
// of "Unknown Location" at security level 1.
void apply_custom_file_defaults();
// The defaults of the kit's texts, keys and dialog colours.
void apply_kit_text_defaults();
// Looks for the named files in bbs_dir, the current directory and the RA,
// QUICK, PCB and BBS directories. Returns the index chosen (255 for none)
// with its path and, when dir is given, the directory it was found in,
// separator included.
std::uint8_t find_drop_file(const char* const* names, int count, std::string& path,
                            std::string* dir);
// What the POSIX pieces are set up with for this call: the CallerLine
// setting, port, buffers, local or not, and the line's layers (the
// program's command line winning over the configuration file).
platform::PosixSettings caller_line_settings();

}  // namespace dk
