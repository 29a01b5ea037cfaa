// The node log: this run's events in TAVLEN.<node>, merged into the shared
// door log (LogFileName) when the door ends, then deleted; kept when the
// merge fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/files/dos_file.h"

namespace tavlen {

// Creates (or empties) TAVLEN.<node> and writes the entry banner; does
// nothing with DisableLogging. A failure is told to the sysop only.
void open_node_log();
bool node_log_open();
// One event line: fifteen blanks, the text, a full stop. The same event
// again is counted, and written when a different one comes or at the merge.
void log_event(std::string_view text);
// The on_leave hook: exit banner, append to the door log, delete the node
// log; when the door log cannot take it, the node log stays and the sysop
// is told. Once: a second call does nothing.
void merge_node_log();

// Opens a file that other nodes share, waiting out an exclusive lock held
// elsewhere for up to `seconds` whole seconds, with a dk::poll between
// tries (which serves nothing while the door ends, as at the merge).
// Any other failure gives up at once. When it gave up the result is not
// open and its error_number() says why (EWOULDBLOCK: still locked).
dk::DosFile open_shared(const char* path, const char* mode, std::int32_t seconds);

struct NodeLogState {
    dk::DosFile file;                              // TAVLEN.<node>
    bool open = false;
    std::string last_event;
    unsigned repeats = 0;                          // of last_event, not yet written
};

extern NodeLogState node_log_state;
// Closes the node log (kept on disk) and forgets its state.
void reset_node_log_state();

}  // namespace tavlen
